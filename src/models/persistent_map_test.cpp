/*
 * Checks PersistentMap mainly by making the same changes to it and to a std::map, then comparing
 * the two as plain vectors of pairs. Helpers flatten either map, bound the tree height and turn a
 * diff into a list of tuples, so a failed comparison shows the values on both sides. Random tests
 * use fixed seeds. What a std::map cannot show gets its own tests: balance under sorted input, the
 * number of key comparisons a diff makes, and the independence of copies and iterators.
 */
#include "models/persistent_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quoravin::models {
namespace {

using Map = PersistentMap<int, int>;

// Collects through begin, ++ and end, so comparing the result also checks the order of the walk,
// not just the contents.
std::vector<std::pair<int, int>> entries(const Map& map) {
    std::vector<std::pair<int, int>> out;
    for (const auto& [key, value] : map) out.emplace_back(key, value);
    return out;
}

std::vector<std::pair<int, int>> entries(const std::map<int, int>& map) {
    return {map.begin(), map.end()};
}

// The AVL bound: height < 1.4405 log2(n + 2).
void expect_balanced(const Map& map) {
    // The 2 keeps the logarithm defined for an empty map, and the final 1 is slack. For 100000
    // entries the limit is about 24.9, so a height of 24 passes and 25 fails.
    EXPECT_LT(map.height(), 1.4405 * std::log2(static_cast<double>(map.size()) + 2) + 1);
}

TEST(PersistentMap, FollowsStdMapThroughRandomChanges) {
    std::mt19937 random(7);
    // With 500 keys and 6000 steps each key comes up about 12 times on average, so inserts meet
    // present keys and erases meet missing ones.
    std::uniform_int_distribution<int> key(0, 499);
    Map map;
    std::map<int, int> reference;
    // Earlier versions must keep their contents whatever happens to later ones.
    std::vector<std::pair<Map, std::map<int, int>>> versions;
    for (int step = 0; step < 6000; ++step) {
        int k = key(random);
        switch (random() % 4) {
            case 0:
            case 1: {
                // The step number serves as the value: no two inserts store the same one, so an
                // overwrite that kept the old value would show.
                bool added = map.insert_or_assign(k, step);
                EXPECT_EQ(added, reference.insert_or_assign(k, step).second);
                break;
            }
            case 2:
                EXPECT_EQ(map.erase(k), reference.erase(k) == 1);
                break;
            default: {
                const int* found = map.find(k);
                auto it = reference.find(k);
                ASSERT_EQ(found != nullptr, it != reference.end());
                if (found) {
                    EXPECT_EQ(*found, it->second);
                }
                auto bound = map.lower_bound(k);
                auto expected = reference.lower_bound(k);
                // Must stop the test on a mismatch: the lines below dereference `bound`, and an
                // end iterator has an empty path with no node to read.
                ASSERT_EQ(bound == map.end(), expected == reference.end());
                if (expected != reference.end()) {
                    EXPECT_EQ(bound->first, expected->first);
                    // Walking on from lower_bound yields the rest in order.
                    std::vector<int> rest;
                    for (; bound != map.end(); ++bound) rest.push_back(bound->first);
                    std::vector<int> expected_rest;
                    for (; expected != reference.end(); ++expected) {
                        expected_rest.push_back(expected->first);
                    }
                    EXPECT_EQ(rest, expected_rest);
                }
            }
        }
        ASSERT_EQ(map.size(), reference.size());
        // The entry at a position, and the walk on from it, after every kind of change.
        const auto index = static_cast<std::size_t>(random() % (reference.size() + 2));
        // The index runs up to size + 1, so with 3 entries it is 0 to 4, and both 3 and 4 must
        // give end(). Adding 2 also keeps the modulus above zero while the map is empty.
        auto at = map.nth(index);
        if (index >= reference.size()) {
            EXPECT_TRUE(at == map.end()) << index;
        } else {
            const auto expected = std::next(reference.begin(), static_cast<std::ptrdiff_t>(index));
            ASSERT_FALSE(at == map.end()) << index;
            EXPECT_EQ(at->first, expected->first) << index;
            ++at;
            // Keys are never negative, so -1 can stand for the end on both sides.
            EXPECT_EQ(at == map.end() ? -1 : at->first,
                      std::next(expected) == reference.end() ? -1 : std::next(expected)->first);
        }
        // The stored copy shares its nodes with `map`; the steps that follow would damage it if a
        // change ever wrote to a shared node.
        if (step % 500 == 0) versions.emplace_back(map, reference);
    }
    EXPECT_EQ(entries(map), entries(reference));
    expect_balanced(map);
    for (const auto& [version, expected] : versions) {
        EXPECT_EQ(entries(version), entries(expected));
        expect_balanced(version);
        // Earlier versions keep their positions too.
        const auto all = entries(expected);
        for (std::size_t index = 0; index < all.size(); ++index) {
            ASSERT_EQ(version.nth(index)->first, all[index].first) << index;
        }
    }
}

TEST(PersistentMap, StaysBalancedUnderSortedInsertsAndErases) {
    Map map;
    for (int k = 0; k < 100000; ++k) map.insert_or_assign(k, k);
    expect_balanced(map);
    // Erasing the even keys takes nodes from all over the tree and leaves the odd ones, so 1
    // becomes the first key.
    for (int k = 0; k < 100000; k += 2) map.erase(k);
    EXPECT_EQ(map.size(), 50000u);
    expect_balanced(map);
    EXPECT_EQ(map.begin()->first, 1);
}

TEST(PersistentMap, BuildsFromSortedEntries) {
    // Size 0 builds no node, 2 splits into uneven halves and 7 fills three levels completely.
    for (int size : {0, 1, 2, 7, 1000}) {
        std::vector<std::pair<int, int>> sorted;
        std::map<int, int> reference;
        for (int k = 0; k < size; ++k) {
            // Even keys leave gaps, so rank can be asked for keys that are absent.
            sorted.emplace_back(k * 2, k);
            reference[k * 2] = k;
        }
        Map map = Map::from_sorted(sorted);
        EXPECT_EQ(entries(map), entries(reference)) << size;
        EXPECT_EQ(map.size(), reference.size());
        expect_balanced(map);
        for (int k = 0; k < size; ++k) {
            ASSERT_EQ(map.nth(static_cast<std::size_t>(k))->first, k * 2);
            // A key present and the odd key after it both stand at the position of k * 2's
            // successor, less one for the present one.
            ASSERT_EQ(map.rank(k * 2), static_cast<std::size_t>(k));
            ASSERT_EQ(map.rank(k * 2 + 1), static_cast<std::size_t>(k + 1));
        }
        EXPECT_EQ(map.rank(-1), 0u);
        // The built tree takes changes like any other.
        map.insert_or_assign(1, -1);
        // For size 0 there is no key 0, so this erase must change nothing and leave just the entry
        // 1.
        map.erase(0);
        reference[1] = -1;
        reference.erase(0);
        EXPECT_EQ(entries(map), entries(reference)) << size;
    }
    // Out of order, or a key twice: the later entry wins, as with inserts.
    Map unsorted = Map::from_sorted({{3, 0}, {1, 0}, {3, 9}});
    EXPECT_EQ(entries(unsorted), (std::vector<std::pair<int, int>>{{1, 0}, {3, 9}}));
}

using Change = std::tuple<int, std::optional<int>, std::optional<int>>;

// Null pointers become empty optionals. The changes stay in the order reported, so a comparison
// also catches a key reported twice or out of order.
std::vector<Change> diff_of(const Map& before, const Map& after) {
    std::vector<Change> changes;
    Map::diff(before, after, [&](int key, const int* old_value, const int* new_value) {
        changes.emplace_back(key, old_value ? std::optional(*old_value) : std::nullopt,
                             new_value ? std::optional(*new_value) : std::nullopt);
    });
    return changes;
}

// Looking up a key creates a pair of empty optionals, so a key on one side only keeps the other
// empty. From {1:5, 2:6} to {2:6, 3:7} this yields (1, 5, none) and (3, none, 7).
std::vector<Change> reference_diff(const std::map<int, int>& before,
                                   const std::map<int, int>& after) {
    std::map<int, std::pair<std::optional<int>, std::optional<int>>> keys;
    for (const auto& [k, v] : before) keys[k].first = v;
    for (const auto& [k, v] : after) keys[k].second = v;
    std::vector<Change> changes;
    for (const auto& [k, values] : keys) {
        if (values.first != values.second) changes.emplace_back(k, values.first, values.second);
    }
    return changes;
}

TEST(PersistentMap, DiffReportsExactlyTheChangedKeys) {
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        Map before;
        std::map<int, int> before_reference;
        int size = static_cast<int>(random() % 300);
        for (int k = 0; k < size; ++k) {
            int key = static_cast<int>(random() % 400);
            before.insert_or_assign(key, k);
            before_reference[key] = k;
        }
        Map after = before;
        std::map<int, int> after_reference = before_reference;
        int changes = static_cast<int>(random() % 40);
        for (int k = 0; k < changes; ++k) {
            int key = static_cast<int>(random() % 400);
            switch (random() % 3) {
                case 0:
                    after.erase(key);
                    after_reference.erase(key);
                    break;
                case 1:
                    // The same value again: a new entry, but no change to report.
                    if (const int* value = after.find(key)) after.insert_or_assign(key, *value);
                    break;
                default:
                    // Starting values stay below 300, so 1000 + k always differs from what
                    // `before` holds.
                    after.insert_or_assign(key, 1000 + k);
                    after_reference[key] = 1000 + k;
            }
        }
        EXPECT_EQ(diff_of(before, after), reference_diff(before_reference, after_reference));
        // diff splits its first tree at the roots of the second, so swapping the arguments takes
        // other splits to the mirrored result.
        EXPECT_EQ(diff_of(after, before), reference_diff(after_reference, before_reference));
        EXPECT_EQ(before == after, before_reference == after_reference);
    }
}

// Counts key comparisons, to show that a diff skips what two versions share.
int comparisons = 0;
// The count is a global because the map calls its comparator through a const reference and keeps a
// copy in each map.
struct CountingLess {
    bool operator()(int a, int b) const {
        ++comparisons;
        return a < b;
    }
};

TEST(PersistentMap, DiffOfOneChangeSkipsSharedSubtrees) {
    using Counted = PersistentMap<int, int, CountingLess>;
    Counted big;
    for (int k = 0; k < 100000; ++k) big.insert_or_assign(k, k);
    Counted changed = big;
    // One change of each kind: a replaced value, a removed key and a new key, hence three reports.
    changed.insert_or_assign(31337, -1);
    changed.erase(77777);
    changed.insert_or_assign(100000, 0);
    comparisons = 0;
    int reported = 0;
    Counted::diff(big, changed, [&](int, const int*, const int*) { ++reported; });
    EXPECT_EQ(reported, 3);
    // A walk of either version alone would take 100000 steps.
    EXPECT_LT(comparisons, 2000);
    // One erase and one new key leave the sizes equal, so the size check cannot settle this and
    // the entries must be compared.
    EXPECT_FALSE(big == changed);
    // A copy shares the whole tree: nothing to compare at all.
    comparisons = 0;
    EXPECT_TRUE(big == Counted(big));
    EXPECT_EQ(comparisons, 0);
}

TEST(PersistentMap, CopiesAreIndependent) {
    PersistentMap<std::string, std::string> first{{"a", "1"}, {"b", "2"}};
    auto second = first;
    second.insert_or_assign("a", "changed");
    second.erase("b");
    second.insert_or_assign("c", "3");
    EXPECT_EQ(*first.find("a"), "1");
    // find takes any key type the comparator accepts, here a string_view against string keys.
    EXPECT_EQ(*first.find(std::string_view("b")), "2");
    EXPECT_EQ(first.find("c"), nullptr);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(*second.find("a"), "changed");
    EXPECT_EQ(second.size(), 2u);
    // An iterator keeps walking the version it started on.
    auto it = first.begin();
    // The iterator's path holds raw node pointers; its own reference to the root keeps them valid
    // once `first` lets go of the tree.
    first.clear();
    EXPECT_EQ(it->first, "a");
    EXPECT_EQ((++it)->first, "b");
}

}  // namespace
}  // namespace quoravin::models
