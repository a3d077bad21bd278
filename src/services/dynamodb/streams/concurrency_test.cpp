#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "models/error.hpp"

#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_streams.hpp"

namespace quoravin::services::dynamodb::streams {
namespace {

using namespace test_support::ddb;

// Eight writers on keys of their own beside a reader paging with GetRecords: the reader sees
// every effective write once, in strictly increasing numbers.
TEST(StreamConcurrency, APagerReadsEveryWriteOnceInOrder) {
    StreamService streams;
    const auto arn = streams.create("Music", StreamViewType::NEW_AND_OLD_IMAGES);
    const auto shard = streams.describe(arn).shards[0].shard_id;
    constexpr int writers = 8;
    constexpr int writes_each = 300;
    std::atomic<int> writing{writers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < writes_each; ++i) {
                // Puts that change the item, each one effective.
                auto item = song("writer-" + std::to_string(w), "song-" + std::to_string(i % 10));
                item["Take"] = n(std::to_string(i));
                streams.put("Music", std::move(item));
            }
            --writing;
        });
    }
    std::vector<std::uint64_t> seen;
    std::set<std::string> events;
    auto iterator = streams.iterator(arn, shard, ShardIteratorType::TRIM_HORIZON);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const bool last_pass = writing == 0;
        for (;;) {
            const auto page = streams.records(iterator, 37);
            for (const auto& record : page.records) {
                seen.push_back(record->sequence_number);
                events.insert(record->event_id_text());
            }
            iterator = *page.next_shard_iterator;
            if (page.records.empty()) break;
        }
        if (last_pass) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(writers * writes_each));
    EXPECT_EQ(events.size(), seen.size());
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << i;
}

// Round after round, eight writers race a pager and a clock that rolls the shard over four
// times while they write. The pager reads as a stream consumer does: GetRecords in small pages;
// a fresh GetShardIterator after the last number it saw once its iterator has expired (every
// roll-over moves the clock past an iterator's age); the child shard from TRIM_HORIZON once the
// parent is read to its end. Every acknowledged write is read exactly once, in increasing
// numbers across the shards.
TEST(StreamConcurrency, EveryAcknowledgedWriteIsReadAcrossRollOvers) {
    constexpr int rounds = 40;
    constexpr int writers = 8;
    constexpr int writes_each = 100;
    constexpr int roll_overs = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        StreamService streams;
        const auto arn = streams.create("Music", StreamViewType::NEW_AND_OLD_IMAGES);
        std::atomic<int> acknowledged{0};
        std::atomic<int> writing{writers};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < writes_each; ++i) {
                    auto item = song("writer-" + std::to_string(w), "song-" + std::to_string(i));
                    streams.put("Music", std::move(item));
                    ++acknowledged;
                }
                --writing;
            });
        }
        // Rolls the shard over at spread points of the writes.
        threads.emplace_back([&] {
            for (int roll = 1; roll <= roll_overs; ++roll) {
                const int at = roll * writers * writes_each / (roll_overs + 1);
                while (acknowledged < at && writing > 0) std::this_thread::yield();
                streams.advance(std::chrono::hours(4));
            }
        });

        std::map<std::uint64_t, std::string> seen;  // number -> key
        std::uint64_t last = 0;
        std::string shard = streams.describe(arn).shards.front().shard_id;
        std::optional<std::uint64_t> last_in_shard;
        auto iterator = streams.iterator(arn, shard, ShardIteratorType::TRIM_HORIZON);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (bool done = false; !done;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            const bool last_pass = writing == 0;
            models::dynamodb::streams::RecordsPage page;
            try {
                page = streams.records(iterator, 7);
            } catch (const AwsError& error) {
                ASSERT_EQ(error.code, "ExpiredIteratorException") << error.message;
                iterator = last_in_shard
                               ? streams.iterator(arn, shard,
                                                  ShardIteratorType::AFTER_SEQUENCE_NUMBER,
                                                  *last_in_shard)
                               : streams.iterator(arn, shard, ShardIteratorType::TRIM_HORIZON);
                continue;
            }
            for (const auto& record : page.records) {
                ASSERT_GT(record->sequence_number, last);
                last = record->sequence_number;
                last_in_shard = last;
                std::string key;
                for (const auto& [name, value] : record->keys->item) key += value.to_json().dump();
                seen.emplace(last, std::move(key));
            }
            if (!page.next_shard_iterator) {
                // The shard is closed and read: its child continues it.
                std::optional<std::string> child;
                for (const auto& each : streams.describe(arn).shards) {
                    if (each.parent_shard_id == shard) child = each.shard_id;
                }
                ASSERT_TRUE(child) << shard;
                shard = *child;
                last_in_shard.reset();
                iterator = streams.iterator(arn, shard, ShardIteratorType::TRIM_HORIZON);
                continue;
            }
            iterator = *page.next_shard_iterator;
            if (page.records.empty()) {
                done = last_pass;
                std::this_thread::yield();
            }
        }
        for (auto& thread : threads) thread.join();
        std::set<std::string> keys;
        for (const auto& [number, key] : seen) keys.insert(key);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(writers * writes_each));
        ASSERT_EQ(keys.size(), seen.size());
        EXPECT_EQ(streams.describe(arn).shards.size(), static_cast<std::size_t>(roll_overs + 1));
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::streams
