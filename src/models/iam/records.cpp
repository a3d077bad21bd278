#include "models/iam/records.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace quoravin::models::iam {

namespace {

using nlohmann::json;

const json& member(const json& j, const char* name) {
    const auto found = j.find(name);
    if (found == j.end()) throw UnreadableRecord(std::string("missing member ") + name);
    return *found;
}

std::string text(const json& j, const char* name) {
    const json& value = member(j, name);
    if (!value.is_string()) throw UnreadableRecord(std::string("member is not text: ") + name);
    return value.get<std::string>();
}

std::optional<std::string> optional_text(const json& j, const char* name) {
    const auto found = j.find(name);
    if (found == j.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw UnreadableRecord(std::string("member is not text: ") + name);
    return found->get<std::string>();
}

Instant instant(const json& j, const char* name) {
    const auto parsed = date_time::parse_rfc3339(text(j, name));
    if (!parsed) throw UnreadableRecord(std::string("member is not a date-time: ") + name);
    return *parsed;
}

std::vector<Tag> tags(const json& value) {
    if (!value.is_array()) throw UnreadableRecord("tags are not a list");
    std::vector<Tag> out;
    for (const json& entry : value) {
        if (!entry.is_object()) throw UnreadableRecord("tag is not an object");
        out.push_back(Tag{text(entry, "key"), text(entry, "value")});
    }
    return out;
}

void require_object(const json& j) {
    if (!j.is_object()) throw UnreadableRecord("record is not an object");
}

json optional_json(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

void to_json(json& j, const Role& role) {
    j = json{
        {"name", role.name},
        {"id", role.id},
        {"arn", role.arn},
        {"path", role.path},
        {"assume_role_policy", role.assume_role_policy},
        {"description", optional_json(role.description)},
        {"max_session_duration", role.max_session_duration},
        {"created", date_time::rfc3339(role.created)},
        {"tags", role.tags},
        {"attached", role.attached},
        {"inline", role.inline_policies.empty() ? json::object() : json(role.inline_policies)}};
    if (role.tags.empty()) j["tags"] = json::array();
    if (role.attached.empty()) j["attached"] = json::array();
}

void to_json(json& j, const ManagedPolicy& policy) {
    j = json{{"name", policy.name},
             {"id", policy.id},
             {"arn", policy.arn},
             {"path", policy.path},
             {"description", optional_json(policy.description)},
             {"document", policy.document},
             {"created", date_time::rfc3339(policy.created)},
             {"tags", policy.tags.empty() ? json::array() : json(policy.tags)}};
}

void to_json(json& j, const PolicyVersion& version) {
    j = json{{"id", version.id},
             {"document", version.document},
             {"created", date_time::rfc3339(version.created)},
             {"is_default", version.is_default}};
}

Role role_from_json(const json& j) {
    require_object(j);
    Role role;
    role.name = text(j, "name");
    role.id = text(j, "id");
    role.arn = text(j, "arn");
    role.path = text(j, "path");
    role.assume_role_policy = text(j, "assume_role_policy");
    role.description = optional_text(j, "description");
    const json& duration = member(j, "max_session_duration");
    // A fraction (3600.0) or a value past the signed range does not read.
    if (duration.is_number_unsigned() &&
        duration.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        role.max_session_duration = static_cast<std::int64_t>(duration.get<std::uint64_t>());
    } else if (duration.is_number_integer() && !duration.is_number_unsigned()) {
        role.max_session_duration = duration.get<std::int64_t>();
    } else {
        throw UnreadableRecord("max_session_duration is not an integer");
    }
    role.created = instant(j, "created");
    role.tags = tags(member(j, "tags"));
    const json& attached = member(j, "attached");
    if (!attached.is_array()) throw UnreadableRecord("attached is not a list");
    for (const json& arn : attached) {
        if (!arn.is_string()) throw UnreadableRecord("attached policy is not text");
        role.attached.push_back(arn.get<std::string>());
    }
    const json& policies = member(j, "inline");
    if (!policies.is_object()) throw UnreadableRecord("inline is not an object");
    for (const auto& [name, document] : policies.items()) {
        if (!document.is_string()) throw UnreadableRecord("inline policy is not text");
        role.inline_policies.emplace(name, document.get<std::string>());
    }
    return role;
}

ManagedPolicy managed_policy_from_json(const json& j) {
    require_object(j);
    ManagedPolicy policy;
    policy.name = text(j, "name");
    policy.id = text(j, "id");
    policy.arn = text(j, "arn");
    policy.path = text(j, "path");
    policy.description = optional_text(j, "description");
    policy.document = text(j, "document");
    policy.created = instant(j, "created");
    if (const auto found = j.find("tags"); found != j.end()) policy.tags = tags(*found);
    return policy;
}

PolicyVersion policy_version_from_json(const json& j) {
    require_object(j);
    PolicyVersion version;
    version.id = text(j, "id");
    version.document = text(j, "document");
    version.created = instant(j, "created");
    if (const auto found = j.find("is_default"); found != j.end()) {
        if (!found->is_boolean()) throw UnreadableRecord("is_default is not a boolean");
        version.is_default = found->get<bool>();
    }
    return version;
}

}  // namespace quoravin::models::iam
