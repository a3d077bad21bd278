// BackgroundFlush: makes durable soon, on a thread of its own, the records whose commits did not
// wait for them (a read that records its time): one flush at a time takes every record staged
// before it, so under a steady stream of such commits the log stays a flush behind and neither
// what is staged nor what is kept for taking changes back grows. Owned by the logged-state
// engine that stages the records; safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "services/engine/forward.hpp"

namespace quoravin::services::engine {

class BackgroundFlush {
  public:
    // `settled` hears, on the flush's thread, each sequence through which the log is durable.
    BackgroundFlush(std::shared_ptr<clients::catalog::ChangeLog> log,
                    std::function<void(std::uint64_t)> settled);
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;
    ~BackgroundFlush();

    // Asks for the record `sequence` and every earlier one to be made durable soon.
    void want(std::uint64_t sequence);
    // Ends the thread once its flush under way is over; what is still wanted is left to the
    // log's own stop. Idempotent.
    void stop();

  private:
    void run();

    std::shared_ptr<clients::catalog::ChangeLog> log_;
    std::function<void(std::uint64_t)> settled_;
    std::mutex mutex_;
    std::condition_variable wanted_changed_;
    std::uint64_t wanted_ = 0;
    std::uint64_t flushed_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quoravin::services::engine
