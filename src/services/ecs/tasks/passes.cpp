/*
 * Passes numbers the passes of a region under one mutex; a caller works out which number it needs
 * and either waits for it or runs it. StartGate is two flags behind a condition variable, where
 * closed outweighs held.
 */
#include "services/ecs/tasks/passes.hpp"

namespace quoravin::services::ecs::tasks {

void Passes::await(const std::string& region, const std::function<void()>& pass) {
    std::unique_lock lock(mutex_);
    // The pass after the last one begun (the one running, if any) is the first to begin after
    // this call.
    const std::uint64_t needed = regions_[region].started + 1;
    while (regions_[region].finished < needed) {
        auto& state = regions_[region];
        if (busy_ || state.running) {
            ++waiting_;
            changed_.wait(lock);
            --waiting_;
            continue;
        }
        busy_ = true;
        state.running = true;
        const std::uint64_t number = ++state.started;
        // The pass runs unlocked, so that others can queue up meanwhile.
        lock.unlock();
        // The destructor also runs when the pass throws; otherwise the permit would stay taken and
        // waiters would hang.
        struct End {
            Passes& passes;
            const std::string& region;
            std::uint64_t number;
            ~End() {
                {
                    std::lock_guard relock(passes.mutex_);
                    auto& ended = passes.regions_[region];
                    ended.finished = number;
                    ended.running = false;
                    passes.busy_ = false;
                }
                passes.changed_.notify_all();
            }
        } end{*this, region, number};
        pass();
        return;
    }
}

std::size_t Passes::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void StartGate::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void StartGate::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void StartGate::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    released_.notify_all();
}

bool StartGate::wait() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_ || closed_; });
    return !closed_;
}

}  // namespace quoravin::services::ecs::tasks
