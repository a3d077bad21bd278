// The pages of the Parameter Store's listings (GetParametersByPath, DescribeParameters), cut
// from one range of an index of a state copy off every lock: a listing without filters starts
// at its page through the index's positions (`nth`) and costs O(log n + page); a filtered one
// walks its range. Parameters past their expiry are left out either way. Pure functions over
// immutable maps, safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "models/persistent_map.hpp"
#include "services/ssm/parameter.hpp"

namespace quoravin::services::ssm {

// The page a listing is asked for: its first item and how many.
struct Window {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

// One item of a listing: a parameter and one of its versions.
struct Item {
    ParameterPtr parameter;
    VersionPtr version;
};

// A page and what lies around it.
template <class Entry>
struct Page {
    std::vector<Entry> items;
    // Items remain after the page.
    bool more = false;
    // The window starts past the listing's end: its token is no longer good.
    bool beyond = false;
};

// The versions of one parameter that a filtered listing gives, in order; none leaves it out.
using Selection = std::function<void(const Parameter& parameter, std::vector<VersionPtr>& out)>;

// The page of the parameters whose keys lie in [low, high) in `map`, each by its latest
// version (`select` null) or by the versions `select` picks. `expired` are the keys of the
// range's parameters that are past their expiry, ascending; `now` judges the others.
template <class Map>
Page<Item> page_of(const Map& map, const typename Map::key_type& low,
                   const typename Map::key_type& high,
                   const std::vector<typename Map::key_type>& expired, double now,
                   const Selection& select, Window window) {
    Page<Item> out;
    if (!select) {
        const std::size_t first = map.rank(low);
        const std::size_t end = map.rank(high);
        const std::uint64_t count = end - first - expired.size();
        if (window.start > count) {
            out.beyond = true;
            return out;
        }
        // The position of the start among all entries: one further for each expired one at or
        // before it.
        std::uint64_t position = window.start;
        for (const auto& key : expired) {
            if (map.rank(key) - first <= position) ++position;
        }
        for (auto at = map.nth(first + position);
             at != map.end() && out.items.size() < window.size && first + position < end;
             ++at, ++position) {
            const auto& parameter = at->second;
            if (!active(*parameter, now)) continue;
            out.items.push_back({parameter, parameter->versions.rbegin()->second});
        }
        out.more = window.start + window.size < count;
        return out;
    }
    std::uint64_t seen = 0;
    std::vector<VersionPtr> versions;
    for (auto at = map.lower_bound(low); at != map.end() && at->first < high; ++at) {
        const auto& parameter = at->second;
        if (!active(*parameter, now)) continue;
        versions.clear();
        select(*parameter, versions);
        for (auto& version : versions) {
            if (seen >= window.start && out.items.size() < window.size) {
                out.items.push_back({parameter, std::move(version)});
            } else if (seen >= window.start) {
                out.more = true;
                return out;
            }
            ++seen;
        }
    }
    out.beyond = window.start > seen;
    return out;
}

}  // namespace quoravin::services::ssm
