/*
 * Runs each loop on its own thread and collects the threads after they end. An ending thread
 * reports its id in the shared state, and a later start, stop or destruction joins it. One mutex
 * guards all of that state.
 */
#include "services/lambda/mappings/loop_threads.hpp"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "services/background/background.hpp"

namespace quoravin::services::lambda::mappings {

// Held by the owner and by every loop's thread, so that a thread let go still finds it.
struct LoopThreads::State {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread::id> finished;
    // Counts loops that have not ended; the map can hold more, since ended threads stay there
    // until joined.
    std::size_t live = 0;
    bool stopping = false;

    // Joins the threads whose loops have ended; the caller holds the lock.
    void reap() {
        for (const auto& id : finished) {
            const auto found = threads.find(id);
            if (found == threads.end()) continue;
            // An id is listed only after its loop has returned, so the join waits just for the
            // thread to wind down.
            found->second.join();
            threads.erase(found);
        }
        finished.clear();
    }
};

LoopThreads::LoopThreads() : state_(std::make_shared<State>()) {}

LoopThreads::~LoopThreads() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->reap();
    // Destroying a joinable std::thread terminates the process, so loops still running are let go.
    for (auto& [id, thread] : state_->threads) thread.detach();
    state_->threads.clear();
}

bool LoopThreads::start(std::function<void()> loop) {
    auto work = background::correlated(std::move(loop));
    // Held until the thread is in the map. Otherwise a short loop could list its id first, and a
    // reap would discard that id without joining.
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->reap();
    ++state_->live;
    std::thread thread([state = state_, work = std::move(work)]() mutable {
        // An exception leaving a thread's function would terminate the process.
        try {
            work();
        } catch (const std::exception& error) {
            spdlog::error("event source mapping loop ended by an unexpected exception: {}",
                          error.what());
        } catch (...) {
            spdlog::error("event source mapping loop ended by an exception of unknown type");
        }
        std::lock_guard ended(state->mutex);
        state->finished.push_back(std::this_thread::get_id());
        --state->live;
        state->ended.notify_all();
    });
    const auto id = thread.get_id();
    state_->threads.emplace(id, std::move(thread));
    return true;
}

std::size_t LoopThreads::live() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

bool LoopThreads::stop(std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    // The wait releases the lock, which ending loops need to report themselves. On a timeout,
    // those that did end are still joined below.
    const bool all = state_->ended.wait_for(lock, deadline, [&] { return state_->live == 0; });
    state_->reap();
    if (!all) {
        spdlog::warn("{} event source mapping loops still run after {} ms", state_->live,
                     deadline.count());
    }
    return all;
}

}  // namespace quoravin::services::lambda::mappings
