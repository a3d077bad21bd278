#include "services/iam/sessions/role_session.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/sigv4/primitives.hpp"

namespace quoravin::services::iam::sessions {

namespace {

using models::date_time::parse_rfc3339;
using models::date_time::rfc3339;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::array<std::string_view, 13> members{
    "directory_binding", "key",     "secret",   "token",         "arn",      "role_arn", "role_id",
    "user_id",           "expires", "policies", "grant_binding", "workload", "issued"};
constexpr std::array<std::string_view, 9> required{
    "key", "secret", "token", "arn", "role_arn", "role_id", "user_id", "expires", "policies"};

[[noreturn]] void unreadable(std::string_view what) {
    throw UnreadableSession("invalid role session: " + std::string(what));
}

std::string text(const json& value, std::string_view name) {
    if (!value.is_string()) unreadable(std::string(name) + " is not a string");
    return value.get<std::string>();
}

Instant instant(const json& value, std::string_view name) {
    auto parsed = parse_rfc3339(text(value, name));
    if (!parsed) unreadable(std::string(name) + " is not an RFC 3339 time");
    return *parsed;
}

std::optional<json> optional_value(const std::map<std::string_view, json>& found,
                                   std::string_view name) {
    auto it = found.find(name);
    if (it == found.end() || it->second.is_null()) return std::nullopt;
    return it->second;
}

}  // namespace

void RoleSession::verify_token(const std::optional<std::string>& presented, Instant now) const {
    if (!models::sigv4::same_text(presented.value_or(std::string()), token)) {
        throw AwsError("InvalidClientTokenId", "Invalid session token", 403);
    }
    if (now >= expires) {
        throw AwsError("ExpiredToken", "The security token included in the request is expired",
                       403);
    }
}

std::string to_json_text(const RoleSession& session) {
    ordered_json out;
    out["directory_binding"] = session.directory_binding ? *session.directory_binding : json();
    out["key"] = session.key;
    out["secret"] = session.secret;
    out["token"] = session.token;
    out["arn"] = session.arn;
    out["role_arn"] = session.role_arn;
    out["role_id"] = session.role_id;
    out["user_id"] = session.user_id;
    out["expires"] = rfc3339(session.expires);
    out["policies"] = session.policies;
    out["grant_binding"] = session.grant_binding ? *session.grant_binding : json();
    out["workload"] = session.workload ? ordered_json{{"kind", json(session.workload->kind)},
                                                      {"arn", session.workload->arn}}
                                       : ordered_json();
    out["issued"] = session.issued ? json(rfc3339(*session.issued)) : json();
    return out.dump();
}

RoleSession from_json_text(std::string_view input) {
    std::map<std::string_view, json> found;
    try {
        models::json::Cursor cursor(input);
        if (cursor.peek_kind() != models::json::Kind::Object) unreadable("not an object");
        cursor.begin_object();
        bool first = true;
        while (cursor.next_member(first)) {
            const std::string key(cursor.read_string());
            cursor.expect_colon();
            const auto* known = std::find(members.begin(), members.end(), key);
            if (known == members.end()) {
                cursor.skip_value();
                continue;
            }
            if (found.contains(*known)) unreadable("duplicate field " + key);
            found.emplace(*known, models::json::read_value(cursor));
        }
        cursor.end_object();
        cursor.finish();
    } catch (const models::json::SyntaxError& error) {
        unreadable(error.what());
    }
    for (auto name : required) {
        if (!found.contains(name)) unreadable("missing field " + std::string(name));
    }

    RoleSession session;
    session.directory_binding = optional_value(found, "directory_binding");
    session.key = text(found["key"], "key");
    session.secret = text(found["secret"], "secret");
    session.token = text(found["token"], "token");
    session.arn = text(found["arn"], "arn");
    session.role_arn = text(found["role_arn"], "role_arn");
    session.role_id = text(found["role_id"], "role_id");
    session.user_id = text(found["user_id"], "user_id");
    session.expires = instant(found["expires"], "expires");
    const auto& policies = found["policies"];
    if (!policies.is_array()) unreadable("policies is not a list");
    for (const auto& policy : policies) session.policies.push_back(text(policy, "policies"));
    session.grant_binding = optional_value(found, "grant_binding");
    if (auto workload = optional_value(found, "workload")) {
        try {
            session.workload = workload->get<models::workload::WorkloadBinding>();
        } catch (const std::exception& error) {
            unreadable(error.what());
        }
    }
    if (auto issued = optional_value(found, "issued")) session.issued = instant(*issued, "issued");
    return session;
}

}  // namespace quoravin::services::iam::sessions
