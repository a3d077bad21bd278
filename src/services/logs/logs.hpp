// CloudWatchLogs: log groups, streams, retention, deletion protection, tags and account resource
// policies, kept on the logged-state engine (state "logs"). Every call runs retention expiry and
// its operation in one change; a read stages only what its expiry removed. Storage is bounded:
// a change that would pass the bound first evicts the oldest events of the emulator's own groups
// and is then refused. Built once by its factory and shared; safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/log_ingestion.hpp"
#include "services/invocation/metric_sources.hpp"
#include "services/logs/book.hpp"
#include "services/logs/requests.hpp"

namespace quoravin::services::logs {

// The storage bound when none is configured: 256 MiB of document.
inline constexpr std::uint64_t default_max_bytes = 268'435'456;

using invocation::StructuredEntry;

class CloudWatchLogs final : public invocation::LogIngestion {
  public:
    // `max_bytes`: the bound of the document's compact size (at most default_max_bytes).
    CloudWatchLogs(std::string account, std::shared_ptr<const clock::Clock> clock,
                   std::uint64_t max_bytes = default_max_bytes);

    // Loads the document and replays the log; once, before the service is shared. Throws the
    // store's and log's AwsError, and "Invalid CloudWatch Logs catalog".
    void with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                    std::shared_ptr<clients::catalog::ChangeLog> log);
    // As `with_store`, on a thread of its own after `pause`; calls wait for it meanwhile.
    void with_store_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                            std::shared_ptr<clients::catalog::ChangeLog> log,
                            std::function<void(std::exception_ptr)> finished,
                            std::chrono::milliseconds pause);

    // The source of the UUIDs that event identifiers begin with; PutLogEvents needs it. Before
    // the service is shared.
    void with_ids(std::shared_ptr<const ids::IdSource> ids);

    // Runs the operation of the API that `request` is the input of (as routes/logs/requests.hpp
    // decodes it) in `region`; the reply once what it wrote, or saw, is durable. Throws AwsError:
    // a member's refusal where the operation reads it.
    nlohmann::json request(std::string_view region, Request request);

    // Refuses a call of the API from a caller (not the server's own delivery) that would write
    // into, or change, a group that only delivery writes (delivery_only): creating or deleting
    // the group or its streams, putting events, changing its retention, settings, protection
    // or key; the group named by "logGroupName" or "logGroupIdentifier" (a name or a group ARN).
    // Throws delivery_only_refusal; every other call passes unread.
    void check_writer(std::string_view region, std::string_view operation,
                      const NamedGroup& named) const;

    // Whether EventBridge rule `source_arn` may deliver to the group of `target_arn` (the group
    // ARN, with or without ":*"; the group need not exist) under the account resource policies
    // of `region`; returns the group name. Throws "ValidationException" (400) for an ARN of
    // another account or region, the group name's "InvalidParameterException", and
    // "AccessDeniedException" (403) when a policy denies it or none allows it, or the group is
    // one that only the server's own delivery writes (delivery_only_refusal).
    std::string authorize_event_target(std::string_view region, std::string_view target_arn,
                                       std::string_view source_arn) override;

    // Writes `message` into the stream as events of `timestamp_ms`, in pieces of at most
    // 1,048,550 bytes that never split a character, creating the group and stream when
    // missing (nothing more for an empty message). Throws delivery_only_refusal for a group
    // that only the server's own delivery writes, the calls' AwsError, and
    // "InvalidParameterException" "Captured event is outside the ingestion time window" when a
    // piece falls outside the window PutLogEvents accepts; pieces stored before stay.
    void capture(std::string_view region, const std::string& group, const std::string& stream,
                 std::int64_t timestamp_ms, std::string_view message);

    // Stores each entry as one event dated now, creating its group (with `retention` days, when
    // given) and stream when missing, in one change for the whole batch; returns one outcome
    // per entry, in order: nothing once it is stored, or its refusal. An entry is taken in
    // without a second copy while its group exists and its producer key ("region|group|id") was
    // taken in within 15 days (the newest 100,000 keys are kept), or its id names an event of
    // its group, or an earlier entry of the batch has its key. Refusals: "InvalidParameterException" (400) "Invalid logGroupName",
    // "Invalid logStreamName", "Internal event exceeds bounds" (an id of 1 to 256 bytes, a
    // message of at most 1,048,550) for that entry; "Unsupported retention" and a failure to
    // store for every entry.
    std::vector<std::optional<AwsError>> ingest_structured_many(
        std::vector<StructuredEntry> entries, std::optional<std::int64_t> retention) override;
    // A batch of one; throws its refusal.
    void ingest_structured(StructuredEntry entry, std::optional<std::int64_t> retention) override;

    // What PutMetricFilter checks a filter's metric identity with: CloudWatch's own rules for
    // PutMetricData input (region, input; throws the refusal). Before the service is shared;
    // without it the identity is not checked beyond the filter's own rules.
    void with_metric_check(std::function<void(std::string_view, const nlohmann::json&)> check);

    // One delivery round of the metric filters' work: closes the minutes that owe only their
    // default value, writes up to 100 queued aggregates into `store` (each as one source at its
    // revision, so a repeat changes nothing) and removes those still unchanged. A work item the
    // store refuses as bad input (4xx) is dropped with a warning naming it. Returns how many
    // items left the queue; throws the store's other errors (what was written before stays
    // acknowledged) and the Logs log's.
    std::size_t drain_metrics(invocation::MetricSources& store);
    // As above, each item written through `write` (samples, source, revision, now in seconds).
    using MetricWrite = std::function<void(const std::vector<models::cloudwatch::Sample>&,
                                           std::string_view, std::int64_t, std::int64_t)>;
    std::size_t drain_metrics(const MetricWrite& write);

    const std::string& account() const { return account_; }
    // The group ARN, models::logs::log_group_arn.
    std::string arn(std::string_view region, std::string_view group) const;
    // The document's compact size, as the bound counts it.
    std::size_t stored_bytes();

  private:
    // StartQuery: the query runs over the groups as they stand, off the lock; its record is
    // committed after.
    nlohmann::json start_query(std::string_view region, const StartQuery& input);
    bool over_budget(std::size_t bytes) const { return bytes > budget_; }
    // Under the lock: keeps the change within the bound, evicting the emulator's own events.
    void bound(Book& book, Book::Change& change) const;

    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::function<void(std::string_view, const nlohmann::json&)> check_metric_;
    std::size_t budget_;
    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::logs
