// Completion: the end of one piece of work that runs on another thread, which a loop awaits
// through its Pace beside a deadline and the stop (`Pace::wait_until` with a completion). The
// worker calls `finish` once its result is in place; whoever ends the loop early may `interrupt`
// the wait. One loop waits on a completion at a time. Safe to share between threads (hold it
// through std::shared_ptr when the worker may outlive the waiter).
#pragma once

#include <condition_variable>
#include <mutex>

namespace quoravin::services::loops {

// How a wait on a completion ended. When the work finished and the deadline passed at once,
// the work's end is reported.
enum class Wake { finished, elapsed, stopping };

class Completion {
  public:
    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // Marks the work done and wakes the wait; what the worker wrote before is seen by the loop.
    void finish();
    // Ends the wait (now or later) with `Wake::stopping` unless the work finished.
    void interrupt();
    bool finished() const;
    // Wakes the wait so that it looks again at what ends it (a Pace whose time moved or which
    // is stopping).
    void notify() const;

  private:
    friend class SystemPace;
    friend class ManualPace;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
    bool interrupted_ = false;
};

}  // namespace quoravin::services::loops
