/*
 * Maps the IAM records to JSON and back on top of the record_json helpers. Roles and managed
 * policies share the name members and differ in the rest; a version has no name and is written on
 * its own. Reading fills a local record and returns it only once the members have been read, so a
 * throw never leaves a half-read record with the caller.
 */
#include "models/iam/records.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "models/iam/record_json.hpp"

namespace quoravin::models::iam {

using nlohmann::json;

void to_json(json& j, const Role& role) {
    using namespace record_json;
    // Must come first: it replaces the whole of `j`, while the lines after it add members.
    j = names_json(role);
    j["assume_role_policy"] = role.assume_role_policy;
    j["description"] = optional_json(role.description);
    j["max_session_duration"] = role.max_session_duration;
    j["created"] = date_time::rfc3339(role.created);
    add_policies_json(j, role);
}

void to_json(json& j, const ManagedPolicy& policy) {
    using namespace record_json;
    j = names_json(policy);
    j["description"] = optional_json(policy.description);
    j["document"] = policy.document;
    j["created"] = date_time::rfc3339(policy.created);
    j["tags"] = tags_json(policy.tags);
}

void to_json(json& j, const PolicyVersion& version) {
    using namespace record_json;
    j = json{{"id", version.id},
             {"document", version.document},
             {"created", date_time::rfc3339(version.created)},
             {"is_default", version.is_default}};
}

Role role_from_json(const json& j) {
    using namespace record_json;
    Role role = read_named<Role>(j);
    role.assume_role_policy = text(j, "assume_role_policy");
    role.description = optional_text(j, "description");
    // The JSON library keeps unsigned and signed integers apart: parsed 3600 is unsigned, whereas
    // a value set from an int64_t is signed, so both kinds are read. is_number_integer() is true
    // for unsigned too; without the extra test below, 2^63 would fail the first branch and slip
    // into the second instead of being refused.
    const json& duration = member(j, "max_session_duration");
    // A fraction (3600.0) or a value past the signed range does not read.
    if (duration.is_number_unsigned() &&
        duration.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        // The cast cannot change the value, as the condition has bounded it by the signed maximum.
        role.max_session_duration = static_cast<std::int64_t>(duration.get<std::uint64_t>());
    } else if (duration.is_number_integer() && !duration.is_number_unsigned()) {
        role.max_session_duration = duration.get<std::int64_t>();
    } else {
        throw UnreadableRecord("max_session_duration is not an integer");
    }
    role.created = instant(j, "created");
    read_policies(j, role);
    return role;
}

ManagedPolicy managed_policy_from_json(const json& j) {
    using namespace record_json;
    ManagedPolicy policy = read_named<ManagedPolicy>(j);
    policy.description = optional_text(j, "description");
    policy.document = text(j, "document");
    policy.created = instant(j, "created");
    // Only absence is forgiven: a "tags" member that is present, null included, must be a list.
    if (const auto found = j.find("tags"); found != j.end()) policy.tags = tags(*found);
    return policy;
}

PolicyVersion policy_version_from_json(const json& j) {
    using namespace record_json;
    require_object(j);
    PolicyVersion version;
    version.id = text(j, "id");
    version.document = text(j, "document");
    version.created = instant(j, "created");
    // When absent, the member keeps its default from the struct, false.
    if (const auto flag = present_flag(j, "is_default")) version.is_default = *flag;
    return version;
}

}  // namespace quoravin::models::iam
