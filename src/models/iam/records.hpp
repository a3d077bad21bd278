// The typed IAM records: roles, managed policies and managed policy versions. Plain values
// (copies are deep); their JSON form is an object with every member present, read back
// strictly: a member of the wrong type, or a missing required one, refuses the whole record.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/iam/unreadable_record.hpp"
#include "models/tag.hpp"

namespace quoravin::models::iam {

using date_time::Instant;
using tag::Tag;

struct Role {
    std::string name;
    std::string id;  // "AROA…"
    std::string arn;
    std::string path;
    std::string assume_role_policy;
    std::optional<std::string> description;
    std::int64_t max_session_duration = 3600;  // seconds
    Instant created;
    std::vector<Tag> tags;
    std::vector<std::string> attached;                   // managed policy ARNs
    std::map<std::string, std::string> inline_policies;  // "inline": name → document

    bool operator==(const Role&) const = default;
};

// What a caller chooses when creating a role, under the names of the fields it fills; no
// defaults of its own.
struct NewRole {
    std::string name;
    std::string path;
    std::string assume_role_policy;
    std::vector<Tag> tags;
    std::optional<std::string> description;
    std::int64_t max_session_duration = 0;  // seconds
};

struct ManagedPolicy {
    std::string name;
    std::string id;  // "ANPA…"
    std::string arn;
    std::string path;
    std::optional<std::string> description;
    std::string document;
    Instant created;
    std::vector<Tag> tags;  // absent on reading → empty

    bool operator==(const ManagedPolicy&) const = default;
};

struct PolicyVersion {
    std::string id;
    std::string document;
    Instant created;
    bool is_default = false;  // absent on reading → false

    bool operator==(const PolicyVersion&) const = default;
};

void to_json(nlohmann::json& j, const Role& role);
void to_json(nlohmann::json& j, const ManagedPolicy& policy);
void to_json(nlohmann::json& j, const PolicyVersion& version);

// Throw UnreadableRecord.
Role role_from_json(const nlohmann::json& j);
ManagedPolicy managed_policy_from_json(const nlohmann::json& j);
PolicyVersion policy_version_from_json(const nlohmann::json& j);

}  // namespace quoravin::models::iam
