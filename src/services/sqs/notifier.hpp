// QueueNotifier: wakes the waiters of the queues a commit changed, one generation counter per
// queue key. A waiter reads the generation before it looks at the queue and waits for it to move,
// so a change committed in between is never missed. Owned by the SQS service; safe to share
// between threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quoravin::services::sqs {

class QueueNotifier {
  public:
    std::uint64_t generation(const std::string& key) const;
    // Returns true once the generation of `key` differs from `seen`, false at the deadline or
    // after `stop`.
    bool wait(const std::string& key, std::uint64_t seen,
              std::chrono::steady_clock::time_point deadline) const;
    void changed(const std::set<std::string>& keys);
    // Ends every wait, now and later.
    void stop();
    bool stopped() const;

  private:
    // One per queue key ever changed or waited on, so that a change wakes only that queue's
    // waiters; entries stay (a generation never goes back).
    struct Channel {
        std::uint64_t generation = 0;
        std::condition_variable moved;
    };
    Channel& channel(const std::string& key) const;

    mutable std::mutex mutex_;
    mutable std::map<std::string, Channel, std::less<>> channels_;
    bool stopped_ = false;
};

}  // namespace quoravin::services::sqs
