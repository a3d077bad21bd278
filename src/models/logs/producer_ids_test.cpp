#include "models/logs/producer_ids.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace quoravin::models::logs {
namespace {

using Keys = std::map<std::string, std::optional<std::int64_t>>;

std::vector<ProducerIds::Setting> settings(const Keys& keys) {
    std::vector<ProducerIds::Setting> out;
    for (const auto& [key, time] : keys) out.push_back({key, time});
    return out;
}

std::vector<std::pair<std::string, std::int64_t>> listed(const ProducerIds& ids) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    ids.for_each([&](const std::string& key, std::int64_t time) { out.emplace_back(key, time); });
    return out;
}

// A bulk write leaves what the same keys set one by one leave, tells the times it replaced, and
// never changes a copy taken before it.
TEST(ProducerIds, SetManyMatchesSetOneByOneAndLeavesCopiesAlone) {
    std::mt19937 random(7);
    ProducerIds bulk, single;
    std::vector<std::pair<ProducerIds, std::vector<std::pair<std::string, std::int64_t>>>> copies;
    // Enough keys that shards hold several; batches add, retime, keep and remove keys.
    for (int round = 0; round < 12; ++round) {
        Keys keys;
        for (int i = 0; i < 3'000; ++i) {
            const auto key = fmt::format("us-east-1|/oak-lane/audit|r{}", random() % 50'000);
            const auto pick = random() % 4;
            if (pick == 0) {
                keys[key] = std::nullopt;
            } else if (pick == 1) {
                keys[key] = single.find(key);  // unchanged, or a removal of an absent key
            } else {
                keys[key] = round;
            }
        }
        copies.emplace_back(bulk, listed(bulk));
        std::vector<std::optional<std::int64_t>> before;
        // In any order.
        auto changes = settings(keys);
        std::shuffle(changes.begin(), changes.end(), random);
        bulk.set_many(changes, &before);
        // Each key's time as it was, in the keys' order.
        ASSERT_EQ(before.size(), changes.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            ASSERT_EQ(before[i], single.find(changes[i].key)) << changes[i].key;
        }
        for (const auto& [key, time] : keys) single.set(key, time);
        ASSERT_EQ(bulk.size(), single.size()) << round;
        ASSERT_EQ(listed(bulk), listed(single)) << round;
    }
    for (const auto& [copy, before] : copies) EXPECT_EQ(listed(copy), before);
    // Removals alone into an empty set store nothing; the json form is the same.
    ProducerIds empty;
    empty.set_many({{"a", std::nullopt}});
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(bulk.json(), single.json());
}


// Shards held alone change in place, shared ones are copied: rounds with and without a copy
// taken before them leave what one-by-one writes leave, and the copies as they were.
TEST(ProducerIds, SetManyInPlaceAndOnCopiesMatchesSetOneByOne) {
    std::mt19937 random(11);
    ProducerIds bulk, single;
    std::vector<std::pair<ProducerIds, std::vector<std::pair<std::string, std::int64_t>>>> copies;
    for (int round = 0; round < 16; ++round) {
        // Keys from a small range, so that later rounds retime and remove keys already held.
        Keys keys;
        for (int i = 0; i < 4'000; ++i) {
            const auto key = fmt::format("us-east-1|/oak-lane/audit|r{}", random() % 50'000);
            const auto pick = random() % 5;
            keys[key] = pick == 0 ? std::nullopt : pick == 1 ? single.find(key) : round;
        }
        if (round % 3 == 1) copies.emplace_back(bulk, listed(bulk));
        if (round % 5 == 2) copies.clear();  // the shards become this one's alone again
        std::vector<std::optional<std::int64_t>> before;
        bulk.set_many(settings(keys), &before);
        auto was = before.begin();
        for (const auto& [key, time] : keys) ASSERT_EQ(*was++, single.find(key)) << key;
        for (const auto& [key, time] : keys) single.set(key, time);
        ASSERT_EQ(bulk.size(), single.size()) << round;
        ASSERT_EQ(listed(bulk), listed(single)) << round;
        for (const auto& [copy, listing] : copies) ASSERT_EQ(listed(copy), listing) << round;
    }
    // Removing every key empties it.
    Keys all;
    single.for_each([&](const std::string& key, std::int64_t) { all[key] = std::nullopt; });
    bulk.set_many(settings(all));
    EXPECT_TRUE(bulk.empty());
    EXPECT_TRUE(listed(bulk).empty());
}

}  // namespace
}  // namespace quoravin::models::logs
