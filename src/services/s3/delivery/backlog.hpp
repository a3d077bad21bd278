// Backlog: what the delivery worker of the S3 service keeps between passes: the buckets whose
// outbox holds intents (noted as commits install them, so a pass visits only those); the intents
// taken by an attempt whose outcome is not recorded yet, so that no later pass takes them again;
// and, per bucket, the work still running (attempts, at most `kAttempts` at once over all
// buckets, and the pass that starts them), so that the outcomes of a bucket are recorded
// together once it ends. Owned by the S3 service; safe to share between threads, its lock is a
// leaf.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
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

    // Whether an attempt took the intent and its outcome is not recorded yet.
    bool taken(std::string_view bucket, std::string_view id) const;
    // Takes the intent for a pass that handles it itself (no slot).
    void take(const std::string& bucket, const std::string& id);
    // Takes the intent and one of the attempt slots, waiting at most `patience` for a slot; false
    // when none freed (or the intent was taken already).
    bool begin(const std::string& bucket, const std::string& id,
               std::chrono::milliseconds patience);
    // Gives the intents back once their outcomes are recorded (or failed to be).
    void release(const std::string& bucket, const std::vector<std::string>& ids);

    // A pass starts or ends its work on the bucket.
    void enter(const std::string& bucket);
    // The attempt (`attempt`: it held a slot) or the pass ended; true when nothing else of the
    // bucket runs, so that its outcomes are to be recorded now.
    bool leave(const std::string& bucket, bool attempt);

    // Blocks until nothing runs and nothing is taken. For tests and benchmarks.
    void await_idle() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::set<std::string, std::less<>> buckets_;
    std::set<std::pair<std::string, std::string>, std::less<>> taken_;
    std::map<std::string, std::size_t, std::less<>> running_;
    std::size_t attempts_ = 0;
};

}  // namespace quoravin::services::s3::delivery
