/*
 * Runs the queue's real worker threads against an in-memory store that can block, fail or refuse
 * writes. Holding the store freezes the workers in mid-write, which lets a test fix what is queued
 * before it lets them go on. Results are read after `flush` or `stop`, or straight after a push
 * that writes in place.
 */
#include "services/logs/capture_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "models/error.hpp"

namespace quoravin::services::logs {
namespace {

using namespace std::chrono_literals;
using Piece = CaptureQueue::Piece;

Piece piece(std::string stream, std::string message) {
    return {"us-east-1", "/aws/lambda/f", std::move(stream), 1, std::move(message)};
}

// A store whose writes wait while it is held, fail as told, and keep what they stored.
struct Store {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int writing = 0;
    std::map<std::string, int> failures;  // message → 5xx failures still to give
    std::vector<std::string> stored;

    void write(const Piece& piece) {
        std::unique_lock lock(mutex);
        // Counted before the wait, so `await_writing` can see writers that the hold is blocking.
        ++writing;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        --writing;
        if (piece.message.starts_with("refused")) {
            throw AwsError::client("InvalidParameterException", "refused");
        }
        // A message without an entry gets 0 here and is stored at the first try.
        if (auto& left = failures[piece.message]; left > 0) {
            --left;
            throw AwsError("InternalFailure", "Cannot sync catalog transaction", 500);
        }
        stored.push_back(piece.stream + ":" + piece.message);
    }
    void hold(bool on) {
        std::lock_guard lock(mutex);
        held = on;
        changed.notify_all();
    }
    bool await_writing(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return writing >= count; });
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return stored;
    }
};

// Pauses of 1 to 4 ms keep the retries from slowing the tests.
CaptureQueue::Limits fast(std::size_t max_pieces = 4096) {
    CaptureQueue::Limits limits;
    limits.max_pieces = max_pieces;
    limits.first_retry = 1ms;
    limits.longest_retry = 4ms;
    return limits;
}

TEST(CaptureQueue, HandsPiecesOverWithoutWaitingAndWritesEachStreamInOrder) {
    // Declared before the queue so that it outlives the workers, which the queue's destructor
    // joins.
    Store store;
    CaptureQueue queue([&](const Piece& p) { store.write(p); }, fast());
    store.hold(true);
    queue.push(piece("a", "1"));
    queue.push(piece("b", "1"));
    // Both workers write at once, one stream each, while the pushes have long returned.
    ASSERT_TRUE(store.await_writing(2));
    // Stream "a" is still busy with "1", so these line up behind it while the second worker holds
    // "b".
    for (const auto* message : {"2", "3", "4"}) queue.push(piece("a", message));
    store.hold(false);
    ASSERT_TRUE(queue.flush(10s));
    std::vector<std::string> a;
    for (const auto& each : store.taken()) {
        if (each.starts_with("a:")) a.push_back(each);
    }
    EXPECT_EQ(a, (std::vector<std::string>{"a:1", "a:2", "a:3", "a:4"}));
    EXPECT_EQ(store.taken().size(), 5u);
}

TEST(CaptureQueue, TriesAServiceFaultAgainAndDropsARefusal) {
    Store store;
    // Three failures mean pauses of 1, 2 and 4 ms, then a fourth try that succeeds. The later
    // pieces of the stream wait behind it, so "flaky" is still stored first.
    store.failures["flaky"] = 3;
    CaptureQueue queue([&](const Piece& p) { store.write(p); }, fast());
    queue.push(piece("s", "flaky"));
    queue.push(piece("s", "refused: too old"));
    queue.push(piece("s", "after"));
    ASSERT_TRUE(queue.flush(10s));
    EXPECT_EQ(store.taken(), (std::vector<std::string>{"s:flaky", "s:after"}));
}

TEST(CaptureQueue, AFullQueueHoldsThePushUntilThereIsRoomAndAStoppedOneWritesInPlace) {
    Store store;
    CaptureQueue queue([&](const Piece& p) { store.write(p); }, fast(2));
    store.hold(true);
    queue.push(piece("s", "1"));
    queue.push(piece("s", "2"));
    auto third = std::async(std::launch::async, [&] { queue.push(piece("s", "3")); });
    // The piece being written counts towards the limit of 2 along with the queued one, so the
    // third push has to wait. Once the hold ends and "1" is stored, the count falls to 1 and the
    // push gets in.
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
    store.hold(false);
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
    queue.stop(10s);
    EXPECT_EQ(store.taken(), (std::vector<std::string>{"s:1", "s:2", "s:3"}));
    // No `flush` is needed before the check: this push returns only after the write.
    queue.push(piece("s", "4"));
    EXPECT_EQ(store.taken().back(), "s:4");
}

}  // namespace
}  // namespace quoravin::services::logs
