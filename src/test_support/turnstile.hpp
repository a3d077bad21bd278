// Turnstile: lets threads through only once the test opens it, and tells the test how many came
// in and how many left. Hold it through std::shared_ptr when the threads may outlive the test: a
// worker may still be leaving after the test has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quoravin::test_support {

class Turnstile {
  public:
    // Counts the caller in and waits until the turnstile is open.
    void enter() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void leave() {
        std::lock_guard lock(mutex_);
        ++left_;
        changed_.notify_all();
    }
    void pass() {
        enter();
        leave();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once `count` came in (or left); false after `limit`, which only keeps a fault from
    // hanging the test.
    bool await_entered(int count, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return entered_ >= count; });
    }
    bool await_left(int count, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return left_ >= count; });
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    int left() {
        std::lock_guard lock(mutex_);
        return left_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int left_ = 0;
    bool open_ = false;
};

}  // namespace quoravin::test_support
