/*
 * Runs a table's Kinesis destination under real threads and the system clock. Writers commit under
 * the table lock, a background runner appends the captured records to the stream, and the main
 * thread pages through that stream until 2000 records have arrived. The number at the end of a
 * record's eventID is then compared with the stream's own sequence.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "services/dynamodb/kinesis_delivery/delivery.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/kinesis/kinesis.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/thread_background.hpp"

namespace quoravin::services::dynamodb::kinesis::delivery {
namespace {

using namespace test_support::ddb;

// Eight writers commit on one table beside a reader paging the stream, with delivery tasks
// lingering on the real clock: every effective write arrives once, numbered in the order of
// the stream's sequence.
TEST(DestinationConcurrency, EveryWriteArrivesOnceInOrder) {
    const std::string arn = "arn:aws:kinesis:us-east-1:123456789012:stream/changes";
    auto clock = std::make_shared<clock::SystemClock>();
    auto streams = std::make_shared<services::kinesis::Kinesis>("123456789012", clock);
    streams->create("us-east-1", "changes", 1, std::nullopt);
    auto runner = std::make_shared<test_support::ThreadBackground>();
    auto shutdown = std::make_shared<lifecycle::ShutdownSignal>();
    {
        table_state::Table table{table_state::TableState(music_table(false))};
        {
            auto locked = table.lock();
            // The destination is put in place as ACTIVE, so it captures from the first commit
            // without a settle step. The surrounding block releases the table lock before the
            // writers need it.
            locked->destinations.emplace(
                KinesisDestination{arn, std::nullopt, Precision::MILLISECOND,
                                   DestinationStatus::ACTIVE},
                streams->lookup(arn), locked->description,
                Collaborators{streams, clock, runner,
                              std::make_shared<loops::SystemPace>(clock, shutdown),
                              std::chrono::milliseconds(1)},
                "1b4e28ba-2fa1-41d2-883f-0016d3cca427");
        }
        constexpr int writers = 8;
        constexpr int writes_each = 250;
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < writes_each; ++i) {
                    auto item =
                        song("writer-" + std::to_string(w), "song-" + std::to_string(i % 7));
                    // A writer has its own partition key and cycles through seven titles, so
                    // commit i replaces the item from commit i - 7. The differing Take keeps the
                    // write effective; an equal item would not be captured, and the count below
                    // would fall short of 2000.
                    item["Take"] = n(std::to_string(i));
                    // The lock is taken anew for a single commit, which lets the writers
                    // interleave.
                    auto locked = table.lock();
                    locked->commit(
                        key("writer-" + std::to_string(w), "song-" + std::to_string(i % 7)),
                        stored(std::move(item)), models::dynamodb::ttl::WriteOrigin::User);
                }
            });
        }
        std::vector<std::uint64_t> numbers;
        auto token = streams->iterator(arn, "TRIM_HORIZON", std::nullopt, std::nullopt);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (numbers.size() < static_cast<std::size_t>(writers * writes_each)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << numbers.size();
            const auto page = streams->records("us-east-1", token, 97, std::nullopt);
            for (const auto& record : page.records) {
                const auto event =
                    nlohmann::json::parse(*record.data)["eventID"].get<std::string>();
                // The eventID is the handle's id, a colon and its sequence number, so an ending of
                // ":42" yields 42.
                numbers.push_back(std::stoull(event.substr(event.rfind(':') + 1)));
                // The handle numbers records when it queues them, the stream when it receives
                // them. A lost, repeated or swapped record would make the two differ.
                EXPECT_EQ(numbers.back(), record.sequence);
            }
            token = page.next_iterator;
            if (page.records.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& thread : threads) thread.join();
        // A queue overflow or a failed append would have left ENABLE_FAILED here.
        EXPECT_EQ(table.lock()->destinations->description().status, DestinationStatus::ACTIVE);
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::kinesis::delivery
