// The Parameter Store's live state as the logged-state engine holds it: the parameters of every
// region by (region, name), and beside them the indexes that keep every read a range or a
// lookup — the one-level index by (region, parent path, name), the spellings by (region, name
// without its leading "/"), the expiry index by (instant, region, name), the per-region tier
// counts, and the default-tier setting per region. Every member is a PersistentMap, so a copy
// costs O(1) and shares everything with the state it came from: readers copy what they walk
// under the engine's lock and walk it off the lock. A value: one State is changed only under its
// owner's lock; distinct copies may be read on any threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "models/persistent_map.hpp"
#include "services/ssm/parameter.hpp"

namespace quoravin::services::ssm {

// (region, name as created).
using Key = std::pair<std::string, std::string>;
// (region, parent path, name): the parent is the name up to and with its last "/".
using ChildKey = std::tuple<std::string, std::string, std::string>;
// (region, name without its leading "/", name).
using SpellingKey = std::tuple<std::string, std::string, std::string>;
// (expiry instant in seconds, region, name).
using ExpiryKey = std::tuple<double, std::string, std::string>;

// How many parameters of a region have a latest version of each tier.
struct TierCounts {
    std::size_t standard = 0;
    std::size_t advanced = 0;
    bool operator==(const TierCounts&) const = default;
};

// The parent path of `name`: up to and with its last "/"; empty without one.
std::string_view parent_of(std::string_view name);

struct State {
    models::PersistentMap<Key, ParameterPtr> parameters;
    models::PersistentMap<ChildKey, ParameterPtr> children;
    models::PersistentMap<SpellingKey, bool> spellings;
    models::PersistentMap<ExpiryKey, bool> expiring;
    models::PersistentMap<std::string, TierCounts> counts;
    // Region to "Standard", "Advanced" or "Intelligent-Tiering".
    models::PersistentMap<std::string, std::string> settings;

    // The parameter under `key`; null when there is none.
    const ParameterPtr* find(const Key& key) const { return parameters.find(key); }
    // A parameter of `region` whose ARN is that of `name` (the same name with any number of
    // leading "/"); null when there is none.
    const ParameterPtr* same_arn(const std::string& region, std::string_view name) const;
    // Writes `parameter` under `key` (null removes it), keeping every index.
    void set(const Key& key, ParameterPtr parameter);
    // Sets the region's default tier; none removes the setting.
    void set_setting(const std::string& region, std::optional<std::string> tier);
    // The region's default tier, "Standard" without a setting.
    std::string default_tier(const std::string& region) const;
    TierCounts tiers(const std::string& region) const;
};

}  // namespace quoravin::services::ssm
