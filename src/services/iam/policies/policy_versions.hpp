// The versions of a managed policy: at most five, exactly one of them the default, numbered
// "v1", "v2", … without ever reusing a number. They are kept per policy in the `policy_metadata`
// section under the policy's ARN (key "versions"); a policy with nothing stored there has one
// version "v1" derived from its record. The policy record's document is always the default
// version's, so evaluation reads the record alone. Stateless functions and plain values, safe
// from any thread; the state functions run inside an IAM catalog read or transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/iam/records.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::policy_versions {

using models::iam::ManagedPolicy;
using models::iam::PolicyVersion;

inline constexpr std::size_t max_versions = 5;

struct Versions {
    std::vector<PolicyVersion> versions;  // in creation order
    std::uint64_t next = 2;               // the number of the next version made

    bool operator==(const Versions&) const = default;
};

// One default version "v1" with the policy's document and creation time; next 2.
Versions derived(const ManagedPolicy& policy);

// The stored form: {"next": n, "versions": [{"created", "document", "id", "is_default"}, …]}.
nlohmann::json to_json(const Versions& versions);

// The stored form read strictly: every member present once with its type ("next" a
// non-negative integer, "created" an RFC 3339 time); unknown members are ignored. Nothing when
// it does not read.
std::optional<Versions> from_json(const nlohmann::json& value);

// The versions of `policy` in `state`: the stored record when it reads, else the derived one.
Versions metadata(const catalog::IamState& state, const ManagedPolicy& policy);

// Stores `versions` as the "versions" member of the policy's `policy_metadata` entry, keeping
// the entry's other members.
void write(catalog::IamState& state, std::string_view arn, const Versions& versions);

// A copy of the policy under `arn` that may change: NoSuchEntity (kind "policy") when there is
// none, "UnmodifiableEntity" (400) "AWS managed policies cannot be modified" when it is AWS
// managed.
ManagedPolicy editable(const catalog::Section<ManagedPolicy>& policies, std::string_view arn);

// "v" and a decimal number without leading zero; else "ValidationError" (400) "Invalid policy
// version ID".
void check_version_id(std::string_view id);

// The number after the "v" of an id, 0 when it is no number.
std::uint64_t version_number(std::string_view id);

// The default version, or null when none is marked.
const PolicyVersion* default_version(const Versions& versions);

// The steps of the version operations on a record; each throws the operation's error and then
// leaves the record as it was.
// Appends version "v<next>" ("LimitExceeded" (409) "A policy can have at most five versions"
// when five exist); with `set_default` it becomes the only default.
const PolicyVersion& add(Versions& versions, std::string document,
                         models::date_time::Instant created, bool set_default);
// Removes a version that is not the default: NoSuchEntity (kind "policy version"), or
// "DeleteConflict" (409) "Cannot delete the default policy version".
void remove(Versions& versions, std::string_view id);
// Makes the version the only default and returns it: NoSuchEntity (kind "policy version").
const PolicyVersion& make_default(Versions& versions, std::string_view id);

}  // namespace quoravin::services::iam::policy_versions
