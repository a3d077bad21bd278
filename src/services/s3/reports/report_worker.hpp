// ReportWorker: the component of the S3 service that runs its report worker: the passes that
// write due report objects and record their receipts, the tiering moves, and the last accesses
// that reads stamp on INTELLIGENT_TIERING versions. Its own state is the report buckets, the
// tiering index and the waiting stamps, each under its own lock; everything else is the S3
// state's, read through the components and changed under its gates through the face the state
// hands it (stored_changes.hpp). Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "services/engine/component.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/reports/report_buckets.hpp"
#include "services/s3/reports/tiering_index.hpp"
#include "services/s3/stored_changes.hpp"

namespace quoravin::services::s3::reports {

class ReportsProvider;
struct State;
struct Projection;

class ReportWorker : engine::Component<S3Components> {
  public:
    // Reads the buckets through `s3` and changes them through `changes`, both the state's.
    ReportWorker(S3Components& s3, StoredChanges& changes) : Component(s3), changes_(changes) {}

    // One pass over the buckets holding report configurations, in name order: each due report
    // produced and its receipt or error code recorded, the tiering moves made, at most `limit`
    // items done (reports written, versions moved). Returns that count. Throws the provider
    // slot's error, a reports state that does not read, a receipt's or the tiering step's error;
    // what was committed before stays.
    std::size_t reconcile_reports(std::size_t limit);
    // Records the outcome of one piece of report work under the bucket's gate: the digest as its
    // receipt (the configuration's earlier error codes cleared), or the error code. Receipts and
    // errors each keep the 10,000 greatest keys. With `generation`, a receipt is recorded only
    // while the configuration still has that generation (a put since leaves it unreported).
    // Throws "NoSuchBucket", the state's and the commit's errors.
    void report_receipt(std::string_view bucket, const std::string& key, const std::string& digest,
                        const std::optional<std::string>& error,
                        const std::optional<std::string>& generation = std::nullopt);
    // {"errors", "journalRows", "receipts", "targets"} of the bucket's reports state. Throws
    // "NoSuchBucket" or the state's error.
    nlohmann::json report_status(std::string_view bucket) const;
    // Writes the report of configuration `id` of `kind` of `source` for `period`, unless it is
    // there already with the same checkpoint (which names the configuration's `generation`).
    // Throws the provider's refusals, "InvalidArgument" "Invalid reporting configuration" (400)
    // for a destination that is no bucket ARN, the destination rules' errors, "OperationAborted"
    // "Reporting configuration changed" (409) when the stored configuration is no longer
    // `configuration` of `generation`, and the write's errors; nothing is written then.
    void produce_report(const ReportsProvider& provider, const models::s3::Bucket& source,
                        const std::string& kind, const std::string& id,
                        const nlohmann::json& configuration, std::int64_t period,
                        const std::string& generation = {});
    // The metadata projection step for the bucket copy `bucket` (`state` its reports state):
    // every target whose table does not hold its rows yet projected, at most `budget` of them,
    // each outcome recorded as its receipt or error code, and the expired journal rows dropped
    // after the journal's projection. Answers the count projected. Throws a malformed target's,
    // a target's row limit's and the prune's errors.
    std::size_t reconcile_metadata(const ReportsProvider& provider,
                                   const models::s3::BucketPtr& bucket, const State& state,
                                   std::size_t budget);
    // The tiering step for configuration `id` of the bucket copy `bucket` (`state` its reports
    // state): at most `budget` idle INTELLIGENT_TIERING versions moved into the tier the
    // configuration selects, each checked again under the gate; the count moved. Throws the
    // archive capability's refusal, "NotImplemented" for an Outposts bucket and the commit's
    // errors.
    std::size_t reconcile_tiering(const models::s3::BucketPtr& bucket, const State& state,
                                  const std::string& id, const nlohmann::json& configuration,
                                  std::size_t budget);
    // Stamps an INTELLIGENT_TIERING version with the clock's time as its last access (any other
    // version is left alone). Throws the lookup's errors ("NoSuchKey" …) and the commit's.
    void record_tiering_access(std::string_view bucket, const std::string& key,
                               const std::optional<std::string>& version);
    // The same after a successful GetObject, off the request's thread (the delivery runner once
    // started): the reply never waits for the stamp. The time is the read's; the stamps waiting
    // are made by one drainer, one commit per bucket, a version read again meanwhile taking the
    // later time. Failures are logged.
    void record_tiering_access_later(std::string_view bucket, const std::string& key,
                                     const std::optional<std::string>& version);
    // Runs a pass of at most 100 items one second after the previous one ended, on `runner`,
    // while `s3` lives and `pace` goes on. A report whose attempt failed is tried again after
    // 1 s, then after twice the wait each time, at most 5 minutes (`report_retry_delay`); a
    // put of its configuration, or the next period, asks for it at once.
    static void start_reports(const std::shared_ptr<S3Components>& s3,
                              std::shared_ptr<const loops::Pace> pace,
                              std::shared_ptr<background::Background> runner);
    // The buckets a pass visits, in name order.
    std::vector<std::string> report_buckets() const { return report_buckets_.names(); }
    // Holds every receipt back by `pause` after its report was written, so that fault tests can
    // stop the process between the two. Zero (the default) holds nothing.
    void set_report_receipt_pause(std::chrono::milliseconds pause) { receipt_pause_ = pause; }

  private:
    // The commit and the load note the buckets they install.
    friend class s3::S3State;

    // Notes the value of the bucket `name` that a commit (or the load) installed in place of
    // `previous` in the report buckets (`ReportBuckets::note`).
    void note_report_bucket(std::string_view name, const models::s3::Bucket* previous,
                            const models::s3::Bucket* value) {
        report_buckets_.note(name, previous, value);
    }

    S3Components& s3() const { return state_; }

    StoredChanges& changes_;

    // The wait before the next attempt of a report whose last `failures` attempts failed
    // (at least 1): 1 s, doubled with each failure, at most 5 minutes.
    static std::chrono::seconds report_retry_delay(unsigned failures);

    // The report work of each bucket whose last attempt failed, by work key: the configuration
    // it was (digest and generation), how many attempts failed in a row and when the next one
    // is due. In memory only: after a restart each is tried once more. Used by the pass alone.
    struct Retry {
        std::string digest;
        std::string generation;
        unsigned failures = 0;
        models::date_time::Instant next{};
    };
    std::mutex retries_mutex_;
    std::map<std::string, std::map<std::string, Retry>, std::less<>> retries_;
    // Whether the work `key` of `bucket` for that configuration waits for its next attempt.
    bool report_waits(const std::string& bucket, const std::string& key, const std::string& digest,
                      const std::string& generation, models::date_time::Instant now);
    // Notes the outcome of an attempt: a failure pushes the next one back, a success forgets
    // the work.
    void note_report_attempt(const std::string& bucket, const std::string& key,
                             const std::string& digest, const std::string& generation,
                             bool failed, models::date_time::Instant now);
    // Forgets the failed work of the buckets not among `names` (sorted), and the failed work of
    // `bucket` not among `keys` (its configuration gone, its period past).
    void keep_retries(const std::vector<std::string>& names);
    void keep_retries(const std::string& bucket, const std::set<std::string>& keys);

    // The rows and checkpoint of each metadata target as last built, with the bucket value,
    // the metadata record and the target they were built from, and the oldest journal row kept
    // under expiry: built again only when one of these changed or the cutoff passed that row.
    struct CachedProjection {
        models::s3::BucketPtr bucket;
        nlohmann::json metadata;
        std::shared_ptr<const Projection> projection;
        std::optional<models::date_time::Instant> oldest;
    };
    std::mutex projections_mutex_;
    std::map<std::string, CachedProjection, std::less<>> projections_;  // bucket NUL target
    // The projection of `target` of the bucket copy, from the cache when it still holds.
    std::shared_ptr<const Projection> cached_projection(const models::s3::BucketPtr& bucket,
                                                        const State& state,
                                                        const nlohmann::json& target);
    // Drops the cached projections of the buckets not among `names` (sorted).
    void keep_projections(const std::vector<std::string>& names);

    // The buckets holding report configurations, and what is due for tiering in each.
    ReportBuckets report_buckets_;
    tiering::TieringIndex tiering_index_;
    std::chrono::milliseconds receipt_pause_{0};
    // Last accesses waiting to be stamped: (bucket, key, version label) → the read's time.
    using StampKey = std::tuple<std::string, std::string, std::optional<std::string>>;
    std::mutex stamps_mutex_;
    std::map<StampKey, models::date_time::Instant> stamps_;
    bool stamps_draining_ = false;
    // Stamps the waiting last accesses until none is left.
    void drain_tiering_stamps();
    // Stamps the versions of one bucket in one commit under its gate; versions gone or no
    // longer INTELLIGENT_TIERING are left out. Throws the bucket's and the commit's errors.
    void stamp_tiering_accesses(
        const std::string& bucket,
        const std::vector<std::pair<StampKey, models::date_time::Instant>>& stamps);
};

}  // namespace quoravin::services::s3::reports
