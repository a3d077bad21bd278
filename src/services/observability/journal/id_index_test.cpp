/*
 * Runs one long random sequence of operations against IdIndex and a pair of maps, and compares
 * their answers. One map gives the id of each live sequence and backs the `id_of` callback; the
 * other gives the sequence each id should be found at. Both gain and lose entries together, so
 * they are the same size when a step begins.
 */
#include "services/observability/journal/id_index.hpp"

#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quoravin::services::observability::journal {
namespace {

// Random insertions, moves and erasures against a plain map, through growth and with runs of
// probes that deletions must close up: every id must still be found at its sequence, and no
// removed id may be found.
TEST(IdIndex, AgreesWithAMapThroughInsertionsMovesAndErasures) {
    // The fixed seed makes each run repeat the same steps.
    std::mt19937_64 random(7);
    IdIndex index;
    std::map<std::uint64_t, std::string> held;  // sequence -> id
    std::map<std::string, std::uint64_t> lowest;
    // `at` throws for a sequence no longer held, so an index that asked about a stale one would
    // fail the test.
    const auto id_of = [&](std::uint64_t sequence) { return std::string_view(held.at(sequence)); };
    // Starts at 1 because the table marks an empty slot with sequence 0.
    std::uint64_t next = 1;
    for (int step = 0; step < 40'000; ++step) {
        const auto roll = random() % 10;
        // Insertion is forced when nothing is held, so `% lowest.size()` below never divides by
        // zero.
        if (roll < 6 || held.empty()) {
            const auto id = "id-" + std::to_string(random() % 5'000);
            const auto sequence = next++;
            held.emplace(sequence, id);
            const auto [at, fresh] = index.try_emplace(id, sequence, id_of);
            const auto known = lowest.find(id);
            ASSERT_EQ(fresh, known == lowest.end());
            if (fresh) {
                lowest.emplace(id, sequence);
            } else {
                ASSERT_EQ(at, known->second);
                held.erase(sequence);  // a duplicate id is not kept
            }
        } else if (roll < 7) {
            auto it = std::next(lowest.begin(), static_cast<long>(random() % lowest.size()));
            const auto to = next++;
            held.emplace(to, it->first);
            ASSERT_TRUE(index.move(it->first, it->second, to));
            held.erase(it->second);
            it->second = to;
        } else {
            auto it = std::next(lowest.begin(), static_cast<long>(random() % lowest.size()));
            // Sequences stay near 40'000, so this one was never issued: the id alone must not be
            // enough to erase.
            ASSERT_FALSE(index.erase(it->first, it->second + 1'000'000));
            ASSERT_TRUE(index.erase(it->first, it->second));
            held.erase(it->second);
            lowest.erase(it);
        }
        if (step % 997 == 0) {
            ASSERT_EQ(index.size(), lowest.size());
            for (const auto& [id, sequence] : lowest) ASSERT_EQ(index.find(id, id_of), sequence) << id;
            ASSERT_FALSE(index.find("id-absent", id_of));
        }
    }
    // Covers every id the steps can produce, so erased ids are looked up too.
    for (int i = 0; i < 5'000; ++i) {
        const auto id = "id-" + std::to_string(i);
        const auto known = lowest.find(id);
        const auto found = index.find(id, id_of);
        ASSERT_EQ(found.has_value(), known != lowest.end()) << id;
        if (found) {
            ASSERT_EQ(*found, known->second);
        }
    }
}

}  // namespace
}  // namespace quoravin::services::observability::journal
