// Deliveries: the component of the S3 service that delivers what buckets owe elsewhere: their
// notification, replication and logging configurations, the access-log records of requests,
// the delivery worker that attempts the intents of the buckets' outboxes and records their
// outcomes, and the replication of one version. The intents live in the buckets' records in the
// S3 object and change in its commits under its gates; its own state is the delivery adapter
// slot, the access-log lines waiting for admission and the outcomes waiting to be recorded, each
// under its own lock. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/s3/records.hpp"
#include "services/engine/component.hpp"
#include "services/locks/combiner.hpp"
#include "services/s3/caller_rights.hpp"
#include "services/s3/delivery/access_log.hpp"
#include "services/s3/delivery/delivery.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::delivery {

class DeliveryAdapter;

class Deliveries : engine::Component<S3State> {
  public:
    using Bucket = models::s3::Bucket;

    using Component::Component;

    // Delivery configurations (delivery_configuration.cpp).

    // Installs the delivery adapter in place of any earlier one; a call that already holds the
    // earlier one finishes with it.
    void with_delivery(std::shared_ptr<const DeliveryAdapter> adapter);
    // The installed adapter. Throws "NotImplemented" "S3 notification/replication adapters not
    // configured" (501) before one is installed.
    std::shared_ptr<const DeliveryAdapter> delivery_adapter() const;
    // Checks `body` as the bucket's delivery configuration `setting` ("notification",
    // "replication" or "logging") against the bucket and its destinations, holding no gate.
    // Changes nothing. A notification queue must also take the caller's messages (`caller`,
    // "sqs:SendMessage" on the queue: queue policies cannot be set, so the caller's own policies
    // decide whether it may make the bucket write there). Throws "NoSuchBucket",
    // "InvalidArgument" "Private replication metadata is not a public configuration",
    // "InvalidArgument" "Unknown delivery configuration", "InvalidArgument" "Unable to validate
    // the following destination configurations" for a queue `caller` refuses, the document's
    // and the destinations' refusals, and the delivery adapter's refusals.
    void validate_delivery(std::string_view bucket, std::string_view setting,
                           std::string_view body, const CallerRights& caller = {}) const;
    // Queues the access-log line of `request` on `bucket_name` (object `key`, empty for the
    // bucket), answered with `status`, when the bucket logs: one intent appended to its outbox
    // in one commit. Nothing for a bucket that does not log or for the service's own deliveries
    // (`LoggedRequest::own_delivery`). Throws the bucket's and the stored document's
    // errors, "SlowDown" "S3 access log queue is full" (503) with 4,096 intents pending, and the
    // commit's error.
    void record_access(std::string_view bucket_name, std::string_view key,
                       const LoggedRequest& request, int status);
    // Like `record_access`, without making the caller wait for the commit: the line is built
    // now and queued in memory (at most 4,096 lines), and the queued lines of each bucket are
    // admitted together, in one commit, on the delivery runner (on this thread before
    // `start_delivery`). A line that finds its bucket's outbox or the memory queue full is
    // dropped with a warning; so is a line still queued when the process ends. Throws the
    // bucket's and the stored document's errors.
    void record_access_later(std::string_view bucket_name, std::string_view key,
                             const LoggedRequest& request, int status);
    // How many access-log lines `record_access_later` has dropped since the start.
    std::uint64_t access_lines_dropped() const { return access_dropped_.load(); }
    // Nothing when the policy of `target_bucket` lets the S3 logging service put objects under
    // `target_prefix` for `source_bucket` of this account. Throws "NoSuchBucket",
    // "AccessDenied" "Access Denied" (403) without a policy or an allow, "InvalidArgument"
    // "Invalid log policy" (400) for a policy that is not UTF-8, and the evaluator's errors.
    void authorize_log_target(std::string_view target_bucket, std::string_view target_prefix,
                              std::string_view source_bucket) const;
    // `validate_delivery`, then stores `body` verbatim as the setting under the bucket gate.
    // Throws what the validation and the commit throw; nothing is stored then.
    void configure_delivery(std::string_view bucket, std::string_view setting, std::string body,
                            const CallerRights& caller = {});

    // The delivery worker (delivery_worker.cpp).

    // Runs a pass once a second on a loop of its own, while `s3` lives and `pace` goes on; a
    // pass that left due intents of a bucket untaken is followed by another at once. Attempts
    // run on `runner`. Once, after the builder steps.
    static void start_delivery(const std::shared_ptr<S3>& s3,
                               std::shared_ptr<const loops::Pace> pace,
                               std::shared_ptr<background::Background> runner);
    // One pass over the buckets whose outbox holds intents: for each, at most 100 of its due
    // intents (not held by a partition, not under way) are taken in outbox order, each attempted
    // on the runner (on this thread before `start_delivery`), at most 16 at once. The outcomes of
    // a bucket are recorded as `finish_delivery` records them, together in one commit once the
    // bucket's last running attempt ends (at most 64 wait; what a hanging attempt holds back is
    // recorded by the next pass). An intent whose destination the bucket's configuration no
    // longer names is removed unattempted. True when a bucket had more due intents than the pass
    // took. Throws nothing; a failed step is logged and its work found again by the next pass.
    bool deliver_pending();
    // One attempt of the intent of `bucket` by its target. Throws the attempt's AwsError.
    void deliver(std::string_view bucket, const Intent& intent);
    // Records the outcome of the intent as read (`failure` none: delivered) at the pass clock
    // `now` (ms): removed when delivered or `dropped`, else kept with one attempt more, the
    // failure's code and the next attempt 2^min(attempts, 8) s later; the replication status of
    // its version set. Outcomes of one bucket arriving together share one commit. Nothing when
    // the intent is gone. Throws the bucket's or the commit's AwsError.
    void finish_delivery(std::string_view bucket, const Intent& intent,
                         const std::optional<models::error::AwsError>& failure, bool dropped,
                         std::uint64_t now);
    // Blocks until no attempt is under way. For tests.
    void await_deliveries() const;

    // Replication of object versions (replicate.cpp).

    // Carries out one replication intent of `source` into `destination` as the role `role`:
    // the role's permissions through the delivery adapter, the bucket policies' denies, then
    // the version's copy (the blob streamed before the destination gate is taken) filed as the
    // key's newest version with the source's version id, or an earlier replica of it updated in
    // place, or nothing for a delivery already made. Throws "InternalFailure" "Missing
    // replication object", "NotImplemented" for KMS or customer-key encryption,
    // "InvalidArgument" for a destination without versioning or Object Lock, "OperationAborted"
    // "Destination version ID collision" (409), and the adapter's, policies', store's and
    // commit's errors; neither bucket changes then.
    void replicate(std::string_view source, std::string_view destination, std::string_view role,
                   const Intent& intent,
                   const std::optional<std::string>& source_access_point,
                   const std::optional<std::string>& target_access_point);

  private:
    // The object writes' combined commit carries the held outcomes of its bucket.
    friend class s3::S3State;

    // The replication branch of `validate_delivery` for the configuration `body` of `source`.
    void validate_replication(const Bucket& source, std::string_view body) const;
    // The logging branch of `validate_delivery` for the configuration `body` of `source`.
    void validate_logging(const Bucket& source, std::string_view body) const;
    // The delivery adapter slot; its lock is held only to copy or replace the reference.
    mutable std::mutex adapter_mutex_;
    std::shared_ptr<const DeliveryAdapter> adapter_;
    // Access-log lines waiting for admission into their buckets' outboxes, in arrival order.
    struct AccessLine {
        std::string bucket;
        std::string key;
        std::string line;
    };
    std::mutex access_mutex_;
    std::vector<AccessLine> access_lines_;
    bool access_draining_ = false;
    std::atomic<std::uint64_t> access_dropped_{0};
    // The logging target of `bucket_name` when it logs and `request` is not the service's own.
    std::optional<std::string> access_line(std::string_view bucket_name, std::string_view key,
                                           const LoggedRequest& request, int status);
    // Appends `lines` (all of one bucket) to its outbox in one commit, as many as fit; the
    // number appended. Throws the commit's error.
    std::size_t admit_access_lines(std::string_view bucket_name,
                                   const std::vector<AccessLine>& lines);
    // Admits queued lines until none is left.
    void drain_access_lines();
    void drop_access_lines(std::size_t count, std::string_view why);
    // One outcome waiting for the next combined commit of its bucket's outcomes.
    struct Outcome {
        // Where the pass found the intent, when it did; else it is looked for by id.
        std::optional<std::uint64_t> position;
        const Intent& intent;
        const std::optional<models::error::AwsError>& failure;
        bool dropped;
        std::uint64_t now;
    };
    locks::Combiner<Outcome> outcomes_{64};
    // Records the outcomes in one commit of the bucket, under its gate. Throws AwsError.
    void record_outcomes(std::string_view bucket, const std::vector<Outcome*>& batch);
    // Applies the outcomes to the working copy; false when none found its intent.
    static bool apply_outcomes(Bucket& working, const std::vector<Outcome*>& batch);
    // An outcome of a pass, held until the bucket's running work ends and then recorded with the
    // others in one commit.
    struct Held {
        std::uint64_t position;
        models::s3::IntentPtr intent;
        std::optional<models::error::AwsError> failure;
        bool dropped = false;
        bool report_drop = false;  // the region link hears of the drop once it is recorded
        std::uint64_t now = 0;
    };
    std::mutex held_mutex_;
    std::map<std::string, std::vector<Held>, std::less<>> held_;
    // Held outcomes taken out for one commit, with the batch that records them.
    struct HeldOutcomes {
        explicit HeldOutcomes(std::vector<Held> taken);
        HeldOutcomes(const HeldOutcomes&) = delete;
        std::vector<Held> held;
        std::vector<Outcome> outcomes;
        std::vector<Outcome*> batch;
    };
    // Holds the outcome; answers how many the bucket holds.
    std::size_t hold(const std::string& bucket, Held outcome);
    HeldOutcomes take_held(const std::string& bucket);
    // Gives the intents of the taken outcomes back, reporting their drops once `recorded`.
    void settle_held(const std::string& bucket, const HeldOutcomes& outcomes, bool recorded);
    // Records every held outcome of the bucket and gives their intents back; a failure is
    // logged, and the intents, still in the outbox, are taken again by a later pass.
    void record_held(const std::string& bucket);
    // Takes the due intents of one bucket; true when more were due than it took.
    bool deliver_bucket(const std::string& name);
    // One attempt of the intent found at `position`, as an outcome to hold.
    Held attempted(const std::string& bucket, std::uint64_t position,
                   const models::s3::IntentPtr& intent, std::uint64_t now);
};

}  // namespace quoravin::services::s3::delivery
