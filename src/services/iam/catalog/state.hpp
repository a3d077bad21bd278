// IamState: the whole IAM configuration of the account as eleven sections keyed by text, in
// byte order of their keys. Entries are shared immutable values, so copying a state (what every
// transaction does) copies pointers; changing an entry replaces it. A plain value; the catalog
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

namespace quoravin::services::iam::evaluation::principal {
class PrincipalIndex;
}

namespace quoravin::services::iam::catalog {

template <class T>
class Section {
  public:
    using Entry = T;
    using Entries = std::map<std::string, std::shared_ptr<const T>, std::less<>>;

    // The entry under exactly this key, or null.
    const T* find(std::string_view key) const {
        const auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : found->second.get();
    }
    bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }
    // The entry under exactly this key, open for change, or null: a private copy replaces the
    // shared entry, so other states keep theirs. The pointer is valid until the entry is next
    // edited, replaced or erased.
    T* edit(std::string_view key) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) return nullptr;
        auto copy = std::make_shared<T>(*found->second);
        T* out = copy.get();
        found->second = std::move(copy);
        return out;
    }
    // Adds the entry, or replaces the one under the same key.
    void put(std::string key, T value) {
        entries_.insert_or_assign(std::move(key), std::make_shared<const T>(std::move(value)));
    }
    void put_shared(std::string key, std::shared_ptr<const T> value) {
        entries_.insert_or_assign(std::move(key), std::move(value));
    }
    // True when an entry was removed.
    bool erase(std::string_view key) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) return false;
        entries_.erase(found);
        return true;
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Key order; each element is (key, shared pointer to the entry).
    typename Entries::const_iterator begin() const { return entries_.begin(); }
    typename Entries::const_iterator end() const { return entries_.end(); }

    bool operator==(const Section& other) const {
        return std::equal(entries_.begin(), entries_.end(), other.entries_.begin(),
                          other.entries_.end(), [](const auto& left, const auto& right) {
                              return left.first == right.first &&
                                     (left.second == right.second || *left.second == *right.second);
                          });
    }

  private:
    Entries entries_;
};

using Records = Section<nlohmann::json>;

struct IamState {
    Section<models::iam::Role> roles;              // by role name
    Section<models::iam::ManagedPolicy> policies;  // by policy ARN
    Records users;                                 // by user name
    Records groups;                                // by group name
    Records credentials;                           // by credential id, each with "kind"
    Records sessions;                              // by access key id, {"encrypted": sealed}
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

// The state as the JSON object stored under "state": all eleven sections, empty ones as {}.
nlohmann::json to_json_value(const IamState& state);

// Reads the stored "state" member: a missing section is empty, unknown members are dropped.
// Throws models::iam::UnreadableRecord when it does not read.
IamState state_from_json(const nlohmann::json& value);

}  // namespace quoravin::services::iam::catalog
