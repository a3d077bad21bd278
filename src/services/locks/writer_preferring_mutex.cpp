#include "services/locks/writer_preferring_mutex.hpp"

namespace quoravin::services::locks {

void WriterPreferringMutex::lock() {
    std::unique_lock guard(mutex_);
    ++writers_waiting_;
    writers_gate_.wait(guard, [&] { return !writing_ && readers_ == 0; });
    --writers_waiting_;
    writing_ = true;
}

bool WriterPreferringMutex::try_lock() {
    std::lock_guard guard(mutex_);
    if (writing_ || readers_ != 0) return false;
    writing_ = true;
    return true;
}

void WriterPreferringMutex::unlock() {
    {
        std::lock_guard guard(mutex_);
        writing_ = false;
    }
    // Another writer goes first when one waits; readers are let in once none does.
    writers_gate_.notify_one();
    readers_gate_.notify_all();
}

void WriterPreferringMutex::lock_shared() {
    std::unique_lock guard(mutex_);
    readers_gate_.wait(guard, [&] { return !writing_ && writers_waiting_ == 0; });
    ++readers_;
}

bool WriterPreferringMutex::try_lock_shared() {
    std::lock_guard guard(mutex_);
    if (writing_ || writers_waiting_ != 0) return false;
    ++readers_;
    return true;
}

void WriterPreferringMutex::unlock_shared() {
    bool last = false;
    {
        std::lock_guard guard(mutex_);
        last = --readers_ == 0;
    }
    if (last) writers_gate_.notify_one();
}

}  // namespace quoravin::services::locks
