#include "models/ec2/sequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quoravin::models::ec2 {
namespace {

using Numbers = Sequence<int>;

std::vector<int> plain(const Numbers& s) { return {s.begin(), s.end()}; }

std::multiset<std::pair<std::uint64_t, int>> slots(const Numbers& s) {
    std::multiset<std::pair<std::uint64_t, int>> out;
    for (auto it = s.begin(); it != s.end(); ++it) out.emplace(it.ordinal(), *it);
    return out;
}

// Random appends and removals on a list and on copies of it, against a vector: contents, order,
// ordinals, equality, and that `difference` accounts for every element that changed.
TEST(Ec2Sequence, AgreesWithAVectorUnderEditsOfSharedCopies) {
    std::mt19937 random(7);
    Numbers list;
    std::vector<std::pair<std::uint64_t, int>> model;  // ordinal, value
    for (int round = 0; round < 3000; ++round) {
        const Numbers before = list;
        const auto model_before = model;
        const int what = std::uniform_int_distribution(0, 9)(random);
        if (what < 6 || model.empty()) {
            const int value = std::uniform_int_distribution(0, 400)(random);
            model.emplace_back(list.push_back(value), value);
        } else if (what < 8) {
            const auto at = std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(random);
            ASSERT_EQ(*list.find(model[at].first), model[at].second);
            ASSERT_TRUE(list.erase(model[at].first));
            ASSERT_FALSE(list.erase(model[at].first));
            ASSERT_EQ(list.find(model[at].first), nullptr);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            const int value = std::uniform_int_distribution(0, 400)(random);
            const auto gone = static_cast<std::size_t>(std::count_if(
                model.begin(), model.end(), [&](const auto& s) { return s.second == value; }));
            ASSERT_EQ(erase_if(list, [&](int v) { return v == value; }), gone);
            std::erase_if(model, [&](const auto& s) { return s.second == value; });
        }

        std::vector<int> values;
        for (const auto& s : model) values.push_back(s.second);
        ASSERT_EQ(plain(list), values);
        ASSERT_EQ(list.size(), values.size());

        // What `difference` reports takes the old slots to the new ones.
        auto reached = slots(before);
        Numbers::difference(
            before, list, [&](std::uint64_t o, int v) { reached.erase(reached.find({o, v})); },
            [&](std::uint64_t o, int v) { reached.emplace(o, v); });
        ASSERT_EQ(reached, slots(list));

        std::vector<int> old_values;
        for (const auto& s : model_before) old_values.push_back(s.second);
        ASSERT_EQ(plain(before), old_values);  // the copy kept its own elements
        ASSERT_EQ(before == list, old_values == values);
    }
    EXPECT_GT(list.size(), 200u);  // a tree of some depth
}

TEST(Ec2Sequence, EqualityComparesElementsWhateverTheOrdinals) {
    Numbers grown;
    for (int i = 0; i < 100; ++i) grown.push_back(i % 3);
    Numbers trimmed;
    for (int i = 0; i < 140; ++i) trimmed.push_back(i < 40 ? 9 : (i - 40) % 3);
    erase_if(trimmed, [](int v) { return v == 9; });  // other ordinals
    EXPECT_EQ(grown, trimmed);
    trimmed.erase(trimmed.begin().ordinal());
    trimmed.push_back(0);
    EXPECT_NE(grown, trimmed);
    EXPECT_EQ(Numbers({1, 2}).at(1), 2);
    EXPECT_THROW(Numbers({1, 2}).at(2), std::out_of_range);
}

}  // namespace
}  // namespace quoravin::models::ec2
