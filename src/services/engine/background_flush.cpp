/*
 * Turns requests for durability into waits on the change log, made by one thread. `want` raises
 * `wanted_` and wakes `run`, which takes the newest value and waits for it with the mutex
 * released, so requests arriving meanwhile merge into the next round.
 */
#include "services/engine/background_flush.hpp"

#include <spdlog/spdlog.h>

#include "clients/catalog/change_log.hpp"
#include "models/error.hpp"

namespace quoravin::services::engine {

BackgroundFlush::BackgroundFlush(std::shared_ptr<clients::catalog::ChangeLog> log,
                                 std::function<void(std::uint64_t)> settled)
    : log_(std::move(log)), settled_(std::move(settled)), thread_([this] { run(); }) {}

BackgroundFlush::~BackgroundFlush() { stop(); }

void BackgroundFlush::want(std::uint64_t sequence) {
    {
        std::lock_guard lock(mutex_);
        // After 5 and 9, a request for 7 changes nothing: waiting for 9 covers it.
        if (sequence <= wanted_) return;
        wanted_ = sequence;
    }
    wanted_changed_.notify_one();
}

void BackgroundFlush::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wanted_changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void BackgroundFlush::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wanted_changed_.wait(lock, [&] { return stopping_ || wanted_ > flushed_; });
        if (stopping_) return;
        const auto target = wanted_;
        lock.unlock();
        try {
            log_->wait(target);
            settled_(target);
        } catch (const AwsError&) {
            // The failed records are the engine's to take back at its next turn; the log has
            // said why.
        } catch (const std::exception& error) {
            spdlog::error("Background flush failed: {}", error.what());
        }
        lock.lock();
        // Moves on after a failure too; otherwise the wait's condition would still hold and the
        // loop would retry the same record without pause.
        flushed_ = target;
    }
}

}  // namespace quoravin::services::engine
