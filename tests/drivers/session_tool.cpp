// session_tool: plants IAM identities into a stopped server's data directory, through the same
// sealed IAM catalog and session store the server uses, so that end-to-end tests can sign
// requests as an IAM user or a role session before the APIs that issue them exist.
//   session_tool role DATA ACCOUNT NAME              creates the role; prints its id
//   session_tool delete-role DATA ACCOUNT NAME
//   session_tool user DATA ACCOUNT NAME              creates the user and an access key; prints
//                                                    {"id", "arn", "key", "secret"}
//   session_tool session DATA ACCOUNT ROLE NAME SECONDS
//                                                    stores a session of the role expiring in
//                                                    SECONDS (may be negative); prints
//                                                    {"key", "secret", "token", "arn", "user_id"}
//   session_tool copy DATA ACCOUNT FROM TO           copies the sealed entry FROM under TO
//   session_tool workload DATA ACCOUNT ROLE_ARN KIND SESSION WORKLOAD_ARN SECONDS
//                                                    issues workload credentials (KIND "lambda"
//                                                    or "ecs-task") as Lambda and ECS do; prints
//                                                    {"key", "secret", "token", "role_arn",
//                                                    "role_id", "expiration"}
//   session_tool revoke DATA ACCOUNT KEY             revokes the workload credentials of KEY
#include <iostream>
#include <string>
#include <vector>

#include "clients/catalog/protection.hpp"
#include "main/catalogs.hpp"
#include "main/services.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/ids/id_source.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
using services::iam::catalog::IamState;
using services::iam::directory::Iam;

// The prefix and 16 characters of the IAM identifier alphabet, one from each random byte.
std::string identifier(const Iam& iam, const char* prefix) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out = prefix;
    for (unsigned char byte : iam.secrets()->bytes(16)) out += alphabet[byte % 32];
    return out;
}

int run(const std::vector<std::string>& args, Iam& iam) {
    const auto& command = args[0];
    const auto& account = iam.account();
    const auto role_arn = [&](const std::string& name) {
        return "arn:aws:iam::" + account + ":role/" + name;
    };
    if (command == "role" && args.size() == 2) {
        models::iam::Role role;
        role.name = args[1];
        role.id = identifier(iam, "AROA");
        role.arn = role_arn(role.name);
        role.path = "/";
        role.assume_role_policy = R"({"Version":"2012-10-17","Statement":[]})";
        role.created = iam.clock()->now();
        iam.catalog().transact([&](IamState& state) { state.roles.put(role.name, role); });
        std::cout << role.id << '\n';
        return 0;
    }
    if (command == "delete-role" && args.size() == 2) {
        iam.catalog().transact([&](IamState& state) { state.roles.erase(args[1]); });
        return 0;
    }
    if (command == "user" && args.size() == 2) {
        const auto user = iam.principals().create_principal("user", args[1], "/", {}, std::nullopt);
        const auto key = identifier(iam, "AKIA");
        const auto secret = models::base64::encode(iam.secrets()->bytes(30));
        models::iam::Credential record;
        record.kind = "access";
        record.id = key;
        record.user_name = args[1];
        record.user_id = user["id"].get<std::string>();
        record.status = "Active";
        record.secret =
            iam.protector()->protect(secret, services::iam::credentials::credential_label + key);
        iam.catalog().transact([&](IamState& state) { state.credentials.put(key, record); });
        std::cout << json{{"id", user["id"]},
                          {"arn", user["arn"]},
                          {"key", key},
                          {"secret", secret}}
                  << '\n';
        return 0;
    }
    if (command == "session" && args.size() == 4) {
        const auto role = iam.catalog().read(
            [&](const IamState& state) { return services::iam::catalog::role(state, args[1]); });
        services::iam::sessions::RoleSession session;
        session.key = identifier(iam, "ASIA");
        session.secret = models::base64::encode(iam.secrets()->bytes(30));
        session.token = models::base64::encode(iam.secrets()->bytes(96));
        session.arn = "arn:aws:sts::" + account + ":assumed-role/" + role.name + "/" + args[2];
        session.role_arn = role.arn;
        session.role_id = role.id;
        session.user_id = role.id + ":" + args[2];
        session.issued = iam.clock()->now();
        session.expires = *session.issued + std::chrono::seconds(std::stoll(args[3]));
        const auto sealed = services::iam::sessions::seal(*iam.protector(), session);
        iam.catalog().transact([&](IamState& state) {
            // Planting an expired session: the store would sweep it at once, so it goes in as is.
            if (session.expires <= *session.issued) {
                state.sessions.put(sealed.key,
                                   json{{"encrypted", sealed.encrypted},
                                        {"expires", models::date_time::rfc3339(sealed.expires)}});
                return;
            }
            services::iam::sessions::store(state, *iam.clock(), sealed,
                                           {"Session limit exceeded", "Session key collision"});
        });
        std::cout << json{{"key", session.key},
                          {"secret", session.secret},
                          {"token", session.token},
                          {"arn", session.arn},
                          {"user_id", session.user_id}}
                  << '\n';
        return 0;
    }
    if (command == "copy" && args.size() == 3) {
        iam.catalog().transact([&](IamState& state) {
            const auto* entry = state.sessions.find(args[1]);
            if (entry == nullptr) throw AwsError::internal("no session " + args[1]);
            state.sessions.put(args[2], *entry);
        });
        return 0;
    }
    if (command == "workload" && args.size() == 6) {
        namespace workload = models::workload;
        services::workload_identity::WorkloadSessions& sessions = iam.sessions();
        workload::WorkloadGrant grant;
        grant.role_arn = args[1];
        grant.kind = json(args[2]).get<workload::WorkloadKind>();
        grant.session_name = args[3];
        grant.workload_arn = args[4];
        grant.duration_seconds = std::stoll(args[5]);
        const auto issued = sessions.issue(grant);
        std::cout << json{{"key", issued.access_key_id},
                          {"secret", issued.secret_access_key},
                          {"token", issued.session_token},
                          {"role_arn", issued.role_arn},
                          {"role_id", issued.role_id},
                          {"expiration", models::date_time::rfc3339(issued.expiration)}}
                  << '\n';
        return 0;
    }
    if (command == "revoke" && args.size() == 2) {
        services::workload_identity::WorkloadSessions& sessions = iam.sessions();
        sessions.revoke(args[1]);
        return 0;
    }
    std::cerr << "unknown command or arguments: " << command << '\n';
    return 2;
}

}  // namespace

int session_tool_main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: session_tool COMMAND DATA ACCOUNT ARGS...\n";
        return 2;
    }
    try {
        const quoravin::Catalogs catalogs(argv[3], argv[2], quoravin::service_rules());
        auto iam =
            Iam::with_store(argv[3], std::make_shared<services::ids::RandomIds>(),
                            std::make_shared<services::clock::SystemClock>(), catalogs.store("iam"),
                            catalogs.change_log("iam"), catalogs.protector(),
                            std::make_shared<services::iam::credentials::OsSecrets>());
        std::vector<std::string> args{argv[1]};
        args.insert(args.end(), argv + 4, argv + argc);
        return run(args, *iam);
    } catch (const quoravin::AwsError& error) {
        std::cerr << error.to_string() << '\n';
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    }
    return 1;
}
