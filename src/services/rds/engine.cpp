#include "services/rds/engine.hpp"

namespace quoravin::services::rds::engine {

namespace {

void append_big_endian(std::string& to, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) to += static_cast<char>((value >> shift) & 0xFF);
}

// `text` between `quote`s, every `quote` inside doubled.
std::string quoted(const std::string& text, char quote) {
    std::string result(1, quote);
    for (const char c : text) {
        if (c == quote) result += quote;
        result += c;
    }
    result += quote;
    return result;
}

// A mysql string literal: backslashes and single quotes doubled.
std::string mysql_literal(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') result += c;
        result += c;
    }
    result += '\'';
    return result;
}

}  // namespace

std::string_view data_directory(DbEngine engine) {
    return engine == DbEngine::mysql ? "/var/lib/mysql" : "/var/lib/postgresql/data";
}

Readiness readiness(const DbInstance& instance) {
    if (instance.engine == DbEngine::mysql) return {};
    std::string body;
    append_big_endian(body, 3U << 16);  // protocol 3.0
    for (const auto* text : {"user", instance.master_username.c_str(), "database", "postgres"}) {
        body += text;
        body += '\0';
    }
    body += '\0';
    std::string request;
    append_big_endian(request, static_cast<std::uint32_t>(body.size() + 4));
    return {request + body, "R"};
}

clients::containers::ContainerSpec spec(const DbInstance& instance, std::uint16_t port,
                                        const std::string& owner) {
    auto spec = clients::containers::ContainerSpec::make(instance.container_name, instance.image);
    spec.labels.emplace_back(instance_label, instance.arn);
    if (!owner.empty()) spec.labels.emplace_back(owner_label, owner);
    spec.network = "host";
    spec.volumes.push_back({instance.volume_name, std::string(data_directory(instance.engine))});
    const auto listen = std::to_string(port);
    if (instance.engine == DbEngine::postgres) {
        spec.env.emplace_back("POSTGRES_USER", instance.master_username);
        spec.env.emplace_back("POSTGRES_PASSWORD", instance.master_password);
        if (instance.db_name) spec.env.emplace_back("POSTGRES_DB", *instance.db_name);
        // psql inside the container finds the server's socket by it.
        spec.env.emplace_back("PGPORT", listen);
        spec.command = {"-c", "listen_addresses=127.0.0.1", "-c", "port=" + listen};
    } else {
        // The master account alone gets the password: root stays the socket's.
        spec.env.emplace_back("MYSQL_USER", instance.master_username);
        spec.env.emplace_back("MYSQL_PASSWORD", instance.master_password);
        if (instance.db_name) spec.env.emplace_back("MYSQL_DATABASE", *instance.db_name);
        spec.command = {"--bind-address=127.0.0.1", "--port=" + listen};
    }
    return spec;
}

Command password_command(const DbInstance& instance, const std::string& password) {
    if (instance.engine == DbEngine::postgres) {
        // The server logs the text of a failing statement unless the session says otherwise:
        // a failing ALTER USER would put the new password into the container's log.
        return {{"psql", "-v", "ON_ERROR_STOP=1", "-U", instance.master_username, "-d", "postgres"},
                "SET log_min_error_statement = panic;\nALTER USER " +
                    quoted(instance.master_username, '"') + " WITH PASSWORD " +
                    quoted(password, '\'') + ";\n"};
    }
    // The container's root logs in through the server's socket without a password; the
    // statements come on standard input. A master user named root has its password at
    // localhost too (where a client at 127.0.0.1 lands), beside the socket.
    const auto literal = mysql_literal(password);
    std::string statements =
        "ALTER USER " + quoted(instance.master_username, '\'') + "@'%' IDENTIFIED BY " + literal + ";";
    if (instance.master_username == "root") {
        statements += " ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR "
                      "mysql_native_password USING PASSWORD(" + literal + ");";
    }
    return {{"mysql", "-uroot"}, statements + "\n"};
}

}  // namespace quoravin::services::rds::engine
