// A background runner for tests that runs each submitted work on a thread of its own. A test
// whose work holds the service that holds this runner calls `join_all` before the service goes:
// otherwise the last reference may be dropped on a worker, which then destroys the runner. The
// destructor joins what is left, and leaves the thread it runs on to end by itself.
#pragma once

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "services/background/background.hpp"

namespace quoravin::test_support {

class ThreadBackground final : public services::background::Background {
  public:
    ~ThreadBackground() override {
        for (auto& thread : take()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }
    void submit(services::background::Work work) override {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(work));
    }
    // Waits for every work submitted so far, and for work that work submits, to end.
    void join_all() {
        for (auto threads = take(); !threads.empty(); threads = take()) {
            for (auto& thread : threads) thread.join();
        }
    }

  private:
    std::vector<std::thread> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(threads_, {});
    }

    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace quoravin::test_support
