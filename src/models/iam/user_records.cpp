#include "models/iam/user_records.hpp"

#include <nlohmann/json.hpp>

#include "models/iam/record_json.hpp"

namespace quoravin::models::iam {

using nlohmann::json;

void to_json(json& j, const User& user) {
    using namespace record_json;
    j = json{{"name", user.name},
             {"id", user.id},
             {"arn", user.arn},
             {"path", user.path},
             {"created", user.created},
             {"tags", tags_json(user.tags)},
             {"attached", texts_json(user.attached)},
             {"inline", text_map_json(user.inline_policies)},
             {"groups", texts_json(user.groups)},
             {"permissions_boundary", optional_json(user.permissions_boundary)}};
}

void to_json(json& j, const Group& group) {
    using namespace record_json;
    j = json{{"name", group.name},
             {"id", group.id},
             {"arn", group.arn},
             {"path", group.path},
             {"created", group.created},
             {"tags", tags_json(group.tags)},
             {"attached", texts_json(group.attached)},
             {"inline", text_map_json(group.inline_policies)},
             {"users", texts_json(group.users)}};
}

void to_json(json& j, const LastUsed& used) {
    j = json{{"ServiceName", used.service_name}, {"Region", used.region}};
    if (used.date) j["LastUsedDate"] = *used.date;
}

void to_json(json& j, const Credential& credential) {
    j = json{{"kind", credential.kind},
             {"id", credential.id},
             {"user_name", credential.user_name},
             {"user_id", credential.user_id},
             {"status", credential.status}};
    if (credential.created) j["created"] = *credential.created;
    if (credential.secret) j["secret"] = *credential.secret;
    if (credential.last_used) j["last_used"] = *credential.last_used;
    if (credential.fingerprint) j["fingerprint"] = *credential.fingerprint;
    if (credential.service) j["service"] = *credential.service;
}

User user_from_json(const json& j) {
    using namespace record_json;
    require_object(j);
    User user;
    user.name = text(j, "name");
    user.id = text(j, "id");
    user.arn = text(j, "arn");
    user.path = text(j, "path");
    user.created = text(j, "created");
    user.tags = tags(member(j, "tags"));
    user.attached = texts(member(j, "attached"), "attached");
    user.inline_policies = text_map(member(j, "inline"), "inline");
    user.groups = texts(member(j, "groups"), "groups");
    member(j, "permissions_boundary");
    user.permissions_boundary = optional_text(j, "permissions_boundary");
    return user;
}

Group group_from_json(const json& j) {
    using namespace record_json;
    require_object(j);
    Group group;
    group.name = text(j, "name");
    group.id = text(j, "id");
    group.arn = text(j, "arn");
    group.path = text(j, "path");
    group.created = text(j, "created");
    group.tags = tags(member(j, "tags"));
    group.attached = texts(member(j, "attached"), "attached");
    group.inline_policies = text_map(member(j, "inline"), "inline");
    group.users = texts(member(j, "users"), "users");
    return group;
}

namespace {

// Present members must be text; a null counts as absent only where the stored form never
// writes one, so it is refused like any other non-text.
std::optional<std::string> present_text(const json& j, const char* name) {
    if (!j.contains(name)) return std::nullopt;
    return record_json::text(j, name);
}

}  // namespace

Credential credential_from_json(const json& j) {
    using namespace record_json;
    require_object(j);
    Credential credential;
    credential.kind = text(j, "kind");
    credential.id = text(j, "id");
    credential.user_name = text(j, "user_name");
    credential.user_id = text(j, "user_id");
    credential.status = text(j, "status");
    credential.created = present_text(j, "created");
    credential.secret = present_text(j, "secret");
    if (const auto found = j.find("last_used"); found != j.end()) {
        require_object(*found);
        credential.last_used = LastUsed{text(*found, "ServiceName"), text(*found, "Region"),
                                        present_text(*found, "LastUsedDate")};
    }
    credential.fingerprint = present_text(j, "fingerprint");
    credential.service = present_text(j, "service");
    return credential;
}

}  // namespace quoravin::models::iam
