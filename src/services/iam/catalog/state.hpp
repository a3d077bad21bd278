// IamState: the whole IAM configuration of the account as eleven sections keyed by text, in
// byte order of their keys. Entries are shared immutable values in persistent maps, so copying a
// state (what every transaction does) costs the same however much it holds; changing an entry
// replaces it. A plain value; the catalog
// shares each state it installs, never to be changed again, with any number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "models/iam/records.hpp"
#include "models/iam/session_entry.hpp"
#include "models/iam/user_records.hpp"
#include "services/iam/catalog/credential_section.hpp"
#include "services/iam/catalog/section.hpp"

namespace quoravin::services::iam::evaluation::principal {
class PrincipalIndex;
}

namespace quoravin::services::iam::catalog {

using Records = Section<nlohmann::json>;

struct IamState {
    Section<models::iam::Role> roles;              // by role name
    Section<models::iam::ManagedPolicy> policies;  // by policy ARN
    Section<models::iam::User> users;              // by user name
    Section<models::iam::Group> groups;            // by group name
    CredentialSection credentials;                 // by credential id
    Section<models::iam::SessionEntry> sessions;   // by access key id, {"encrypted", "expires"}
    Records instance_profiles;                     // by profile name
    Records providers;                             // by provider ARN
    Records account_settings;                      // by setting name
    Records role_metadata;                         // by role name
    Records policy_metadata;                       // by policy ARN

    // The lookups of policy collection over exactly these sections, or null. The catalog sets
    // it on every state it installs; a transaction's working copy starts without one, since
    // its sections change.
    std::shared_ptr<const evaluation::principal::PrincipalIndex> index;

    // Compares the sections; the index follows from them.
    bool operator==(const IamState& other) const;
};

// Each section's name in the stored document and its member, in byte order of the names (the
// order of the stored document).
inline constexpr auto sections = std::make_tuple(
    std::pair{"account_settings", &IamState::account_settings},
    std::pair{"credentials", &IamState::credentials}, std::pair{"groups", &IamState::groups},
    std::pair{"instance_profiles", &IamState::instance_profiles},
    std::pair{"policies", &IamState::policies},
    std::pair{"policy_metadata", &IamState::policy_metadata},
    std::pair{"providers", &IamState::providers},
    std::pair{"role_metadata", &IamState::role_metadata}, std::pair{"roles", &IamState::roles},
    std::pair{"sessions", &IamState::sessions}, std::pair{"users", &IamState::users});

// Calls `visit(name, section)` for each section of `state` (IamState or const IamState).
template <class State, class Visit>
void visit_sections(State& state, Visit&& visit) {
    std::apply([&](const auto&... section) { (visit(section.first, state.*section.second), ...); },
               sections);
}

// Calls `visit(name, before_section, after_section)` for each section of the two states.
template <class Visit>
void visit_section_pairs(const IamState& before, const IamState& after, Visit&& visit) {
    std::apply(
        [&](const auto&... section) {
            (visit(section.first, before.*section.second, after.*section.second), ...);
        },
        sections);
}

// One entry of a section read from its stored JSON form, as the document and the change log
// hold it. Throws models::iam::UnreadableRecord.
template <class T>
T entry_from_json(const nlohmann::json& value);
template <>
models::iam::Role entry_from_json(const nlohmann::json& value);
template <>
models::iam::ManagedPolicy entry_from_json(const nlohmann::json& value);
template <>
nlohmann::json entry_from_json(const nlohmann::json& value);
template <>
models::iam::SessionEntry entry_from_json(const nlohmann::json& value);
template <>
models::iam::User entry_from_json(const nlohmann::json& value);
template <>
models::iam::Group entry_from_json(const nlohmann::json& value);
template <>
models::iam::Credential entry_from_json(const nlohmann::json& value);

// The state as the JSON object stored under "state": all eleven sections, empty ones as {}.
nlohmann::json to_json_value(const IamState& state);

// Reads the stored "state" member: a missing section is empty, unknown members are dropped.
// Throws models::iam::UnreadableRecord when it does not read.
IamState state_from_json(const nlohmann::json& value);

}  // namespace quoravin::services::iam::catalog
