/*
 * Checks on one mutex that a queued writer shuts out new readers, and that shared and exclusive
 * holds exclude each other.
 */
#include "services/locks/writer_preferring_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>

namespace quoravin::services::locks {
namespace {

TEST(WriterPreferringMutex, WaitingWriterHoldsBackNewReaders) {
    WriterPreferringMutex mutex;
    std::shared_lock reader(mutex);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::unique_lock lock(mutex);
        written = true;
    });
    // Once the writer waits, no new reader gets in, although only a reader holds the lock.
    bool held_back = false;
    // Nothing signals that the writer has queued, so it is probed: a shared try that succeeds came
    // too early and is given back. The bound turns a failure into a failed check, not a hang.
    for (int attempt = 0; attempt < 2000 && !held_back; ++attempt) {
        if (mutex.try_lock_shared()) {
            mutex.unlock_shared();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            held_back = true;
        }
    }
    EXPECT_TRUE(held_back);
    // The first reader still holds its share here.
    EXPECT_FALSE(written);
    reader.unlock();
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock_shared();
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock_shared());
    mutex.unlock();
}

}  // namespace
}  // namespace quoravin::services::locks
