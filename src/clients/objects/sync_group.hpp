// SyncGroup: shares one sync (a directory's fsync) among the threads that need it at the same
// time (group commit). A caller returns once a sync that started after its call completed, so
// every change it made before the call is covered; the threads that arrive while a sync runs
// share the next one, which one of them runs. Safe to share between threads; its lock is a leaf,
// never held while a sync runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace quoravin::clients::objects {

class SyncGroup {
public:
    // `sync` makes durable whatever was changed before it started; it throws on failure.
    explicit SyncGroup(std::function<void()> sync) : sync_(std::move(sync)) {}
    SyncGroup(const SyncGroup&) = delete;
    SyncGroup& operator=(const SyncGroup&) = delete;

    // Returns once a sync that started after this call completed; throws what that sync threw,
    // which every caller it covered throws alike (a later sync is tried afresh).
    void sync();

    // Syncs that ran to completion or failure, and the callers waiting for a sync that has not
    // started. For tests.
    std::uint64_t rounds() const {
        std::lock_guard lock(mutex_);
        return rounds_;
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    struct Round {
        bool done = false;
        std::exception_ptr failure;
        // Its callers wait here: its end wakes only them, and one of them when it is to start.
        std::condition_variable changed;
    };

    std::function<void()> sync_;
    mutable std::mutex mutex_;
    bool running_ = false;
    // The round that starts next, joined by every caller that arrives before it starts.
    std::shared_ptr<Round> next_;
    std::size_t waiting_ = 0;  // callers joined to `next_`
    std::uint64_t rounds_ = 0;
};

}  // namespace quoravin::clients::objects
