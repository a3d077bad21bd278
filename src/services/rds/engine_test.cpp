/*
 * Checks the pure functions that turn an instance record into a container specification, a
 * readiness probe and a password command, for both engines. An instance comes from one helper with
 * fixed names and password, and the results are compared field by field or byte by byte. No
 * container or database is started, so what is fixed here is the exact text handed to them,
 * including its order and quoting.
 */
#include "services/rds/engine.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::rds::engine {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// What the tests vary is a parameter; the rest is constant, so expected labels, names and volumes
// can be written out literally. The current password differs from the new ones used below, which
// lets a test tell which of them leaked.
DbInstance instance(DbEngine engine, std::string user, std::optional<std::string> db_name) {
    DbInstance made;
    made.identifier = "orders";
    made.arn = "arn:aws:rds:us-east-1:000000000000:db:orders";
    made.engine = engine;
    made.image =
        engine == DbEngine::postgres ? "quoravin/rds-postgres:15" : "quoravin/rds-mariadb:10.11";
    made.master_username = std::move(user);
    made.master_password = "S3cret-pw";
    made.db_name = std::move(db_name);
    made.container_name = "quoravin-rds-us-east-1-orders";
    made.volume_name = "quoravin-rds-db-0123456789abcdef0";
    return made;
}

TEST(RdsEngineSpec, EachEngineGetsItsEnvironmentArgumentsAndVolume) {
    struct Case {
        const char* what;
        DbInstance instance;
        // Compared as a list, so the order of the variables counts too, not just their values.
        Pairs env;
        Args command;
        std::string mount;
    };
    // The rows cover a database name that is given, absent and empty. Absent leaves the variable
    // out; empty still sets it.
    const std::vector<Case> cases = {
        {"postgres with a database",
         instance(DbEngine::postgres, "admin1", "shop"),
         {{"POSTGRES_USER", "admin1"},
          {"POSTGRES_PASSWORD", "S3cret-pw"},
          {"POSTGRES_DB", "shop"},
          {"PGPORT", "15432"}},
         {"-c", "listen_addresses=127.0.0.1", "-c", "port=15432"},
         "/var/lib/postgresql/data"},
        {"postgres without",
         instance(DbEngine::postgres, "admin1", std::nullopt),
         {{"POSTGRES_USER", "admin1"}, {"POSTGRES_PASSWORD", "S3cret-pw"}, {"PGPORT", "15432"}},
         {"-c", "listen_addresses=127.0.0.1", "-c", "port=15432"},
         "/var/lib/postgresql/data"},
        // An empty DBName is passed as sent.
        {"postgres with an empty one",
         instance(DbEngine::postgres, "admin1", ""),
         {{"POSTGRES_USER", "admin1"},
          {"POSTGRES_PASSWORD", "S3cret-pw"},
          {"POSTGRES_DB", ""},
          {"PGPORT", "15432"}},
         {"-c", "listen_addresses=127.0.0.1", "-c", "port=15432"},
         "/var/lib/postgresql/data"},
        {"mysql with a user",
         instance(DbEngine::mysql, "admin1", "shop"),
         {{"MYSQL_USER", "admin1"}, {"MYSQL_PASSWORD", "S3cret-pw"}, {"MYSQL_DATABASE", "shop"}},
         {"--bind-address=127.0.0.1", "--port=15432"},
         "/var/lib/mysql"},
        // A master user named root is the master account like any other: no variable gives
        // the socket's root a password.
        {"mysql as root",
         instance(DbEngine::mysql, "root", std::nullopt),
         {{"MYSQL_USER", "root"}, {"MYSQL_PASSWORD", "S3cret-pw"}},
         {"--bind-address=127.0.0.1", "--port=15432"},
         "/var/lib/mysql"},
    };
    for (const auto& row : cases) {
        // The port is not the default of either engine, so a server argument that ignored it would
        // fail the comparison.
        const auto made = spec(row.instance, 15432, "0123456789abcdef");
        EXPECT_EQ(made.name, "quoravin-rds-us-east-1-orders") << row.what;
        EXPECT_EQ(made.image, row.instance.image) << row.what;
        EXPECT_EQ(made.env, row.env) << row.what;
        EXPECT_EQ(made.command, row.command) << row.what;
        EXPECT_EQ(made.network, std::optional<std::string>("host")) << row.what;
        // On the host's network the server's own port argument decides where it listens, so no
        // port mapping is expected.
        EXPECT_TRUE(made.ports.empty() && made.published.empty()) << row.what;
        EXPECT_TRUE(made.entrypoint.empty() && made.mounts.empty() && !made.user) << row.what;
        // Asserted, because the next lines index the first volume and would read past the end of
        // an empty list.
        ASSERT_EQ(made.volumes.size(), 1U) << row.what;
        EXPECT_EQ(made.volumes[0].name, "quoravin-rds-db-0123456789abcdef0") << row.what;
        EXPECT_EQ(made.volumes[0].target, row.mount) << row.what;
        // spec adds the instance and owner labels itself; "managed-by" is already there from
        // ContainerSpec::make, hence its place at the front.
        EXPECT_EQ(made.labels,
                  (Pairs{{"managed-by", "quoravin"},
                         {"quoravin.rds.instance", "arn:aws:rds:us-east-1:000000000000:db:orders"},
                         {"quoravin.rds.owner", "0123456789abcdef"}}))
            << row.what;
    }
}

TEST(RdsEngineSpec, NoOwnerNoOwnerLabel) {
    const auto made = spec(instance(DbEngine::postgres, "admin1", std::nullopt), 5432, "");
    // The two left are "managed-by" and the instance's ARN. An empty owner adds no label instead
    // of one with an empty value.
    EXPECT_EQ(made.labels.size(), 2U);
}

TEST(RdsEngineReadiness, PostgresAsksToStartASessionAndMysqlWaitsForTheGreeting) {
    // Length 39, protocol 3.0, the master user on "postgres"; ready once authentication begins.
    const auto postgres = readiness(instance(DbEngine::postgres, "admin1", "shop"));
    // The length counts itself: 4 bytes of length, 4 of protocol, 5 + 7 for the user pair, 9 + 9
    // for the database pair and 1 closing zero make 39, or 0x27. The size is passed to the string
    // explicitly because the text starts with a zero byte and would otherwise end there. The
    // instance's own database "shop" plays no part.
    EXPECT_EQ(postgres.request,
              std::string("\x00\x00\x00\x27\x00\x03\x00\x00"
                          "user\0admin1\0database\0postgres\0\0",
                          39));
    EXPECT_EQ(postgres.expected, "R");
    const auto mysql = readiness(instance(DbEngine::mysql, "admin1", "shop"));
    // Nothing is sent and any first byte counts as ready.
    EXPECT_TRUE(mysql.request.empty());
    EXPECT_TRUE(mysql.expected.empty());
}

TEST(RdsEnginePasswordCommand, SecretsGoOnStandardInputQuotedForEachEngine) {
    // Holds a single quote, a backslash, a semicolon and a comment marker: the text is a'b\c;--x
    // once the C++ escape is undone.
    const std::string hostile = "a'b\\c;--x";
    auto postgres = instance(DbEngine::postgres, "admin1", std::nullopt);
    const auto pg = password_command(postgres, hostile);
    EXPECT_EQ(pg.argv, (Args{"psql", "-v", "ON_ERROR_STOP=1", "-U", "admin1", "-d", "postgres"}));
    // The session first keeps a failing statement, and the password in it, out of the log.
    EXPECT_EQ(pg.input,
              "SET log_min_error_statement = panic;\n"
              "ALTER USER \"admin1\" WITH PASSWORD 'a''b\\c;--x';\n");

    auto mysql = instance(DbEngine::mysql, "admin1", std::nullopt);
    const auto my = password_command(mysql, hostile);
    // The socket's root changes the master account alone; no current password is needed.
    EXPECT_EQ(my.argv, (Args{"mysql", "-uroot"}));
    // For mysql both the quote and the backslash are doubled, so the four backslashes in this C++
    // literal stand for two in the statement.
    EXPECT_EQ(my.input, "ALTER USER 'admin1'@'%' IDENTIFIED BY 'a''b\\\\c;--x';\n");

    // With root as master user a second statement is needed for 'root'@'localhost', which keeps
    // the socket login beside the password. Both statements carry the same new password and share
    // one line.
    mysql.master_username = "root";
    EXPECT_EQ(password_command(mysql, "n3w-secret").input,
              "ALTER USER 'root'@'%' IDENTIFIED BY 'n3w-secret'; ALTER USER 'root'@'localhost' "
              "IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD('n3w-secret');\n");
    // Neither password is on the command line.
    for (const auto& argument : my.argv) {
        // Looks for the current password, then for the start of the new one.
        EXPECT_EQ(argument.find("S3cret"), std::string::npos);
        EXPECT_EQ(argument.find("a'b"), std::string::npos);
    }
}

}  // namespace
}  // namespace quoravin::services::rds::engine
