// ElasticPool: the threads behind background work. A submitted task starts at once on an idle
// thread or on a new one, so work that runs for minutes never delays short work; idle threads
// retire after a while. Past `max_threads` tasks queue until a thread is free. Safe to share
// between threads; the destructor runs what is queued and waits for every thread to finish
// (unless its limits say otherwise).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quoravin::services::background {

class ElasticPool {
public:
    struct Limits {
        std::size_t max_threads = 4096;
        std::chrono::milliseconds idle_timeout{10'000};
        // Whether the destructor runs what is queued and waits for every thread; without, it
        // drops the queue and returns while running tasks finish on their own threads.
        bool finish_queued = true;
    };

    ElasticPool();
    explicit ElasticPool(Limits limits);
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Starts the task; a task that throws is logged and ends alone.
    void post(std::function<void()> task);

    // Threads alive now (busy or idle); for tests and diagnostics.
    std::size_t threads() const;

    // The process-wide pool. It is never destroyed: work still running when the process exits
    // ends with the process.
    static ElasticPool& shared();

private:
    struct State;
    static void work(const std::shared_ptr<State>& state_handle);

    std::shared_ptr<State> state_;
};

}  // namespace quoravin::services::background
