/*
 * Runs eight writers and eight readers against one shared table, then recounts its contents on the
 * main thread. Each write and each reading round takes the table's lock afresh, so the threads
 * interleave between operations. A latch holds the writers back at the start, and an atomic
 * counter tells the readers when the last writer is done. The recount comes after every thread is
 * joined, so it sees the final state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::table_state {
namespace {

using namespace test_support::ddb;

// Writers put, replace and delete while readers get items and walk partitions; afterwards every
// total equals a recount of what is stored.
TEST(TableConcurrency, WritersAndReadersOnOneTable) {
    auto table = std::make_shared<Table>(TableState(music_table()));
    const models::dynamodb::DynamoDbLimits limits;
    constexpr int writers = 8;
    constexpr int readers = 8;
    constexpr int writes_each = 400;
    std::atomic<int> writers_left{writers};
    std::atomic<std::uint64_t> reads{0};
    // The writers start once every reader has read once, so that on a machine of few cores the
    // writes cannot all be over before a reader runs.
    std::latch readers_ready{readers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            readers_ready.wait();
            for (int i = 0; i < writes_each; ++i) {
                // The small ranges make the writers collide: 5 artists and 13 titles give 65 keys,
                // and each writer passes through all of them. Writer 1 at step 14 uses "a0" and
                // "t1".
                const auto artist = "a" + std::to_string((w + i) % 5);
                const auto title = "t" + std::to_string(i % 13);
                auto item = song(artist, title);
                // A writer comes back to a key 65 steps later with another album and price, so a
                // replacement differs from what that writer put there before.
                item["Album"] = s("al" + std::to_string(i % 3));
                item["Year"] = n(std::to_string(2000 + w));
                item["Price"] = n(std::to_string(i % 7));
                // Built before locking, to keep the locked stretch short; the key needs the lock
                // because it is derived from the table's own key schema.
                const auto to_store = stored(std::move(item));
                auto locked = table->lock();
                const auto item_key =
                    validation::stored_item(locked->description.key_schema, *to_store, limits);
                // Every fourth step deletes, 100 of each writer's 400. The key may be absent at
                // that moment, so deleting nothing is exercised too.
                if (i % 4 == 3) {
                    locked->commit(item_key, nullptr, WriteOrigin::User);
                } else {
                    locked->admit(item_key, to_store, limits);
                    locked->commit(item_key, to_store, WriteOrigin::User);
                }
            }
            --writers_left;
        });
    }
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            // Round 0 runs whatever the counter says, because the writers wait for it. The upper
            // bound ends the loop even if writers are still busy.
            for (int round = 0; round < 100000 && (round == 0 || writers_left > 0); ++round) {
                auto reading = table->read();
                const auto artist = key_s("a" + std::to_string((r + round) % 5));
                if (round % 2 == 0) {
                    const auto found = reading->storage().find(PrimaryKey{artist, key_s("t1")});
                    if (found) {
                        // A non-fatal check matters here: a fatal one would leave the lambda
                        // before the latch is counted down, and the writers would wait forever.
                        EXPECT_EQ(found->item.at("Artist"), artist.attribute_value());
                    }
                } else if (const auto* partition = reading->storage().partition(artist)) {
                    std::uint64_t bytes = 0;
                    for (const auto& [sort, item] : partition->items) bytes += item->bytes;
                    // Holds only if a reader never sees a partition between a change of its items
                    // and the change of its byte total.
                    EXPECT_EQ(bytes, partition->bytes);
                }
                ++reads;
                // Once per reader, since the latch was made for exactly that many counts.
                if (round == 0) readers_ready.count_down();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(reads.load(), 0U);

    auto reading = table->read();
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    for (const auto& [value, partition] : reading->storage().partitions()) {
        for (const auto& [sort, item] : partition.items) {
            ++count;
            bytes += item->bytes;
        }
    }
    EXPECT_EQ(reading->description.item_count, count);
    EXPECT_EQ(reading->description.size_bytes, bytes);
    // An index can hold fewer entries than the table has items, so its totals are compared with a
    // recount of its own entries.
    for (const auto& index : reading->description.indexes) {
        std::uint64_t entries = 0;
        std::uint64_t entry_bytes = 0;
        for (const auto& [value, partition] : reading->indexes().find(index.name)->partitions()) {
            for (const auto& [sort, item] : partition.items) {
                ++entries;
                entry_bytes += item->bytes;
            }
        }
        EXPECT_EQ(index.item_count, entries) << index.name;
        EXPECT_EQ(index.size_bytes, entry_bytes) << index.name;
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::table_state
