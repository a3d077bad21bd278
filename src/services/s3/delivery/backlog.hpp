// Backlog: what the delivery worker of the S3 service keeps between passes: the buckets whose
// outbox holds intents (noted as commits install them, so a pass visits only those), and the
// attempts under way, at most `kAttempts` at once, each named by its bucket and intent id so
// that no later pass takes it again. Owned by the S3 service; safe to share between threads, its
// lock is a leaf.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::services::s3::delivery {

class Backlog {
  public:
    static constexpr std::size_t kAttempts = 16;

    // The bucket's outbox holds intents.
    void note(std::string_view bucket);
    // The noted buckets in byte order.
    std::vector<std::string> buckets() const;
    // Forgets the bucket unless `still_pending()` (asked under the lock, so that a commit that
    // notes it meanwhile is not lost) says its outbox holds intents.
    template <class StillPending>
    void settle(const std::string& bucket, StillPending&& still_pending) {
        std::lock_guard lock(mutex_);
        if (!still_pending()) buckets_.erase(bucket);
    }

    bool in_flight(std::string_view bucket, std::string_view id) const;
    // Takes one of the attempt slots for the intent, waiting at most `patience` for one to free;
    // false when none freed.
    bool begin(const std::string& bucket, const std::string& id,
               std::chrono::milliseconds patience);
    void end(const std::string& bucket, const std::string& id);
    // Blocks until no attempt is under way. For tests.
    void await_idle() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::set<std::string, std::less<>> buckets_;
    std::set<std::pair<std::string, std::string>, std::less<>> flying_;
};

}  // namespace quoravin::services::s3::delivery
