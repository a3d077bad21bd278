// Bounds of an ordered walk inside one partition: Included(k), Excluded(k) or Unbounded, over the
// partition's in-partition keys K (the optional sort value of a table, the (index sort value,
// tie) pair of an index). `tighter` narrows one end, `after` applies a start position, and
// `ranged` turns two bounds into an iterator range of the partition's map, found by
// lower_bound/upper_bound, so a walk never steps over entries to reach its start. Pure
// templates; safe from any thread.
#pragma once

#include <compare>
#include <optional>
#include <utility>

namespace quoravin::services::dynamodb::bounds {

enum class End { Lower, Upper };

template <class K>
struct Bound {
    enum class Kind { Included, Excluded, Unbounded };
    Kind kind = Kind::Unbounded;
    K key{};

    static Bound included(K key) { return Bound{Kind::Included, std::move(key)}; }
    static Bound excluded(K key) { return Bound{Kind::Excluded, std::move(key)}; }
    static Bound unbounded() { return Bound{}; }
    bool bounded() const { return kind != Kind::Unbounded; }
    bool operator==(const Bound&) const = default;
};

// The more restrictive of `current` and `candidate` at the same end: at the lower end the
// greater key, at the upper end the smaller; on equal keys an Excluded current stays, else the
// candidate wins.
template <class K>
Bound<K> tighter(End end, const Bound<K>& current, const Bound<K>& candidate) {
    if (!current.bounded()) return candidate;
    if (!candidate.bounded()) return current;
    const auto order = current.key <=> candidate.key;
    if (order == 0) {
        return current.kind == Bound<K>::Kind::Excluded ? current : candidate;
    }
    const bool candidate_wins = end == End::Lower ? order < 0 : order > 0;
    return candidate_wins ? candidate : current;
}

// The bounds of a walk that begins strictly after `position` in its direction: walking forward
// the lower end is narrowed, walking backward the upper one.
template <class K>
std::pair<Bound<K>, Bound<K>> after(std::pair<Bound<K>, Bound<K>> range, const K& position,
                                    bool forward) {
    if (forward) {
        range.first = tighter(End::Lower, range.first, Bound<K>::excluded(position));
    } else {
        range.second = tighter(End::Upper, range.second, Bound<K>::excluded(position));
    }
    return range;
}

// Whether the bounds admit no key: the lower key above the upper, or both on one key with
// either end excluded.
template <class K>
bool empty(const Bound<K>& lower, const Bound<K>& upper) {
    if (!lower.bounded() || !upper.bounded()) return false;
    const auto order = lower.key <=> upper.key;
    if (order > 0) return true;
    return order == 0 &&
           (lower.kind == Bound<K>::Kind::Excluded || upper.kind == Bound<K>::Kind::Excluded);
}

// The entries of `map` between the bounds as [first, last); first == last when none.
template <class Map>
std::pair<typename Map::const_iterator, typename Map::const_iterator> ranged(
    const Map& map, const Bound<typename Map::key_type>& lower,
    const Bound<typename Map::key_type>& upper) {
    using Kind = typename Bound<typename Map::key_type>::Kind;
    if (empty(lower, upper)) return {map.end(), map.end()};
    auto first = lower.kind == Kind::Included   ? map.lower_bound(lower.key)
                 : lower.kind == Kind::Excluded ? map.upper_bound(lower.key)
                                                : map.begin();
    auto last = upper.kind == Kind::Included   ? map.upper_bound(upper.key)
                : upper.kind == Kind::Excluded ? map.lower_bound(upper.key)
                                               : map.end();
    return {first, last};
}

}  // namespace quoravin::services::dynamodb::bounds
