#include "services/background/elastic_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "models/signal_stack.hpp"

namespace quoravin::services::background {

struct ElasticPool::State {
    explicit State(Limits limits) : limits(limits) {}

    const Limits limits;
    std::mutex mutex;
    std::condition_variable wake;      // a task is queued for an idle thread, or the pool stops
    std::condition_variable finished;  // the last thread has ended
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;      // threads waiting for work
    std::size_t signalled = 0; // wake-ups handed to idle threads and not yet taken
    bool stopping = false;
};

namespace {

void run_task(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& error) {
        spdlog::error("background task failed: {}", error.what());
    } catch (...) {
        spdlog::error("background task failed with an unknown exception");
    }
}

}  // namespace

ElasticPool::ElasticPool() : ElasticPool(Limits{}) {}

ElasticPool::ElasticPool(Limits limits) : state_(std::make_shared<State>(limits)) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    if (!state_->limits.finish_queued) {
        // The threads hold the state; the dropped tasks die outside the lock.
        std::deque<std::function<void()>> dropped;
        dropped.swap(state_->queue);
        lock.unlock();
        return;
    }
    state_->finished.wait(lock, [this] { return state_->threads == 0; });
}

void ElasticPool::post(std::function<void()> task) {
    std::unique_lock lock(state_->mutex);
    state_->queue.push_back(std::move(task));
    if (state_->idle > state_->signalled) {
        ++state_->signalled;
        state_->wake.notify_one();
        return;
    }
    if (state_->threads >= state_->limits.max_threads) return;  // a busy thread will take it
    ++state_->threads;
    try {
        std::thread(work, state_).detach();
    } catch (const std::system_error& error) {
        --state_->threads;
        if (state_->threads > 0) {
            spdlog::warn("background pool cannot add a thread ({}); the task waits", error.what());
            return;
        }
        state_->queue.pop_back();
        throw;
    }
}

std::size_t ElasticPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

ElasticPool& ElasticPool::shared() {
    static auto* pool = new ElasticPool();
    return *pool;
}

void ElasticPool::work(const std::shared_ptr<State>& state_handle) {
    auto& state = *state_handle;
    // Its tasks serve requests (HTTP/2 streams) and run what they hand on.
    models::ensure_signal_stack();
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (!state.queue.empty()) {
            auto task = std::move(state.queue.front());
            state.queue.pop_front();
            lock.unlock();
            run_task(task);
            task = nullptr;  // captured values die outside the lock
            lock.lock();
            continue;
        }
        if (state.stopping) break;
        ++state.idle;
        bool woken = state.wake.wait_for(lock, state.limits.idle_timeout,
                                         [&] { return state.signalled > 0 || state.stopping; });
        --state.idle;
        if (woken && state.signalled > 0) --state.signalled;
        if (!woken && state.queue.empty()) break;  // idle too long: retire
    }
    if (--state.threads == 0) state.finished.notify_all();
}

}  // namespace quoravin::services::background
