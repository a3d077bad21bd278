/*
 * Keeps the whole lock in one atomic word and changes it by compare-and-swap or a single add,
 * subtract or mask. Blocked threads sleep on the word itself and look again after each change.
 * Taking the lock with acquire pairs with leaving it with release, so a new holder sees what
 * earlier writers wrote.
 */
#include "services/locks/writer_preferring_mutex.hpp"

namespace quoravin::services::locks {

void WriterPreferringMutex::lock() {
    // Counting itself as waiting comes first: this is what turns new readers away while older ones
    // finish.
    auto state = state_.fetch_add(one_waiting, std::memory_order_relaxed) + one_waiting;
    for (;;) {
        if ((state & (writing | readers_mask)) == 0) {
            // One step trades the waiting count for the writer bit, as 0x00010000 becomes
            // 0x80000000. A failed exchange reloads state.
            if (state_.compare_exchange_weak(state, (state - one_waiting) | writing,
                                             std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        // Sleeps only while the word still equals state, so a release just before the wait is not
        // missed.
        state_.wait(state, std::memory_order_relaxed);
        state = state_.load(std::memory_order_relaxed);
    }
}

bool WriterPreferringMutex::try_lock() {
    auto state = state_.load(std::memory_order_relaxed);
    // Waiting writers are not looked at, so this may overtake them.
    while ((state & (writing | readers_mask)) == 0) {
        if (state_.compare_exchange_weak(state, state | writing, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void WriterPreferringMutex::unlock() {
    state_.fetch_and(~writing, std::memory_order_release);
    state_.notify_all();
}

void WriterPreferringMutex::lock_shared() {
    auto state = state_.load(std::memory_order_relaxed);
    for (;;) {
        if ((state & (writing | waiting_mask)) == 0) {
            if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        state_.wait(state, std::memory_order_relaxed);
        state = state_.load(std::memory_order_relaxed);
    }
}

bool WriterPreferringMutex::try_lock_shared() {
    auto state = state_.load(std::memory_order_relaxed);
    while ((state & (writing | waiting_mask)) == 0) {
        if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void WriterPreferringMutex::unlock_shared() {
    const auto before = state_.fetch_sub(1, std::memory_order_release);
    // The last reader out lets a waiting writer in.
    if ((before & readers_mask) == 1 && (before & waiting_mask) != 0) state_.notify_all();
}

}  // namespace quoravin::services::locks
