/*
 * Keeps the parameter map and its indexes in agreement as parameters are written and removed.
 * State::set does this by withdrawing what the old entry added to the expiry index and the tier
 * counts before entering the new one. Lookups by ARN and by region then rely on those indexes
 * without scanning the parameters.
 */
#include "services/ssm/state.hpp"

#include "services/engine/put_or_erase.hpp"
#include "services/ssm/rules.hpp"

namespace quoravin::services::ssm {

namespace {

// Adds `step` (+1 or -1) to the count of the tier `parameter`'s latest version has.
void count(State& state, const std::string& region, const Parameter& parameter, int step) {
    const auto* found = state.counts.find(region);
    TierCounts counts = found ? *found : TierCounts{};
    // Any tier other than Advanced is counted as standard.
    auto& tier = parameter.latest().tier == advanced_tier ? counts.advanced : counts.standard;
    tier = step > 0 ? tier + 1 : tier - 1;
    // A region whose counts reach zero loses its row; tiers answers zeros for a region without
    // one.
    if (counts == TierCounts{}) {
        state.counts.erase(region);
    } else {
        state.counts.insert_or_assign(region, counts);
    }
}

}  // namespace

std::string_view parent_of(std::string_view name) {
    // "/a/b" gives "/a/", "/a" gives "/", and "a" gives an empty parent.
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

const ParameterPtr* State::same_arn(const std::string& region, std::string_view name) const {
    const std::string bare(unslashed(name));
    // The empty name sorts before every other, so this lands on the first spelling of the bare
    // name, if there is one.
    const auto found = spellings.lower_bound(SpellingKey{region, bare, std::string()});
    if (found == spellings.end()) return nullptr;
    const auto& [at_region, at_bare, at_name] = found->first;
    // Without an exact match lower_bound stops at a later name or region, which must not be taken
    // for a hit.
    if (at_region != region || at_bare != bare) return nullptr;
    return find({region, at_name});
}

void State::set(const Key& key, ParameterPtr parameter) {
    const auto& [region, name] = key;
    const ChildKey child{region, std::string(parent_of(name)), name};
    const SpellingKey spelling{region, std::string(unslashed(name)), name};
    // This must come before the new entry is written: the expiry key contains the old instant,
    // which can't be found once the parameter is replaced.
    if (const auto* old = find(key)) {
        const auto& before = **old;
        if (const auto& expires = before.latest().expires)
            expiring.erase(ExpiryKey{*expires, region, name});
        count(*this, region, before, -1);
    }
    if (!parameter) {
        parameters.erase(key);
        children.erase(child);
        spellings.erase(spelling);
        return;
    }
    if (const auto& expires = parameter->latest().expires) {
        expiring.insert_or_assign(ExpiryKey{*expires, region, name}, true);
    }
    count(*this, region, *parameter, +1);
    children.insert_or_assign(child, parameter);
    spellings.insert_or_assign(spelling, true);
    // Comes last because it moves the pointer that the lines above still read.
    parameters.insert_or_assign(key, std::move(parameter));
}

void State::set_setting(const std::string& region, std::optional<std::string> tier) {
    engine::put_or_erase(settings, region, std::move(tier));
}

std::string State::default_tier(const std::string& region) const {
    const auto* found = settings.find(region);
    return found ? *found : std::string(standard_tier);
}

TierCounts State::tiers(const std::string& region) const {
    const auto* found = counts.find(region);
    return found ? *found : TierCounts{};
}

}  // namespace quoravin::services::ssm
