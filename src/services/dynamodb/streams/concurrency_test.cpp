#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "test_support/ddb_streams.hpp"

namespace quoravin::services::dynamodb::streams {
namespace {

using namespace test_support::ddb;
using models::dynamodb::streams::ShardIteratorType;
using models::dynamodb::streams::StreamViewType;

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

}  // namespace
}  // namespace quoravin::services::dynamodb::streams
