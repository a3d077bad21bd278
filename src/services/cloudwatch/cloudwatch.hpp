// CloudWatch: the service object over the account's metric store and its monitoring catalog. It
// writes and reads metrics, keeps alarms, dashboards and tags, evaluates the alarms once a minute
// and delivers their actions, reading time from its injected clock. Built once and shared; safe
// to use from any thread (the store and the catalog serialise their own operations; no call
// holds the catalog's lock while it waits for SNS or EventBridge).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "services/clock/clock.hpp"
#include "services/cloudwatch/metrics/sample.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/health_monitoring.hpp"

namespace quoravin::services::invocation {
class ActingAuthority;
class InternalEvents;
class TopicPublication;
}  // namespace quoravin::services::invocation

namespace quoravin::services::cloudwatch {

namespace metrics {
class MetricStore;
}
namespace alarms {
struct AlarmDefinition;
}
class Catalog;

// The window of a statistics request: start rounded down to the minute, end, period (seconds).
struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t period = 60;

    bool operator==(const Range&) const = default;
};

class CloudWatch final : public invocation::HealthMonitoring {
  public:
    CloudWatch(std::string account, clock::ClockHandle clock,
               std::unique_ptr<metrics::MetricStore> store);
    CloudWatch(const CloudWatch&) = delete;
    CloudWatch& operator=(const CloudWatch&) = delete;
    ~CloudWatch() override;

    // The samples of a PutMetricData-shaped input, in input order, or the first fault (AwsError,
    // 400) with nothing taken. `internal` is set only by the emulator's own measurements, which
    // may use the reserved "AWS/" namespaces.
    std::vector<metrics::Sample> parse_metrics(std::string_view region, const nlohmann::json& input,
                                               bool internal) const;

    // PutMetricData: the input's samples written in one all-or-nothing store write, the new
    // identities among them counted to `creator` (a caller's principal_of ARN; the account root's
    // own ARN or empty: the root).
    void put_metrics(std::string_view region, const nlohmann::json& input,
                     std::string_view creator = {});
    // The same for the emulator's own measurements (`parse_metrics` with `internal`),
    // de-duplicated by `dedup`, at `now`.
    void put_internal_metrics(std::string_view region, const nlohmann::json& input,
                              const std::optional<std::string>& dedup, std::int64_t now) override;

    // StartTime, EndTime and Period of a statistics request, checked.
    static Range range(const nlohmann::json& input);

    // One API operation in `region` on its decoded input, for `maker` (as put_metric_alarm
    // takes it) and `creator` (as put_metrics takes it): the result object, or AwsError. Names
    // outside the served table: "InvalidAction".
    nlohmann::json request(std::string_view region, std::string_view operation,
                           const nlohmann::json& input, std::string_view maker = {},
                           std::string_view creator = {});

    // The identifier source of delivery and generation ids (random ones until set).
    CloudWatch& with_ids(ids::IdSourceHandle ids);
    // Where alarm actions are published; until set, every action attempt fails and is retried.
    CloudWatch& with_topics(std::shared_ptr<invocation::TopicPublication> topics);
    // The bus that takes state-change events; until set, their records wait in the outbox.
    CloudWatch& with_events(std::shared_ptr<invocation::InternalEvents> events);
    // The decision each alarm action's publication asks for its alarm's maker (IAM enforced);
    // until set, every publication goes ahead.
    CloudWatch& with_acting(std::shared_ptr<const invocation::ActingAuthority> acting);

    // The alarm operations. `maker` is the principal whose rights the alarm's actions publish
    // with (the role of her session, else her ARN), kept with the alarm; empty when nobody
    // enforces them.
    nlohmann::json put_metric_alarm(std::string_view region, const nlohmann::json& input,
                                    std::string_view maker = {});
    nlohmann::json describe_alarms(std::string_view region, const nlohmann::json& input,
                                   bool for_metric);
    // DeleteAlarms, EnableAlarmActions, DisableAlarmActions and SetAlarmState.
    nlohmann::json change_alarms(std::string_view region, std::string_view operation,
                                 const nlohmann::json& input);
    nlohmann::json describe_alarm_history(std::string_view region, const nlohmann::json& input);
    // TagResource, UntagResource and ListTagsForResource.
    nlohmann::json tag_request(std::string_view region, std::string_view operation,
                               const nlohmann::json& input);
    // PutDashboard, GetDashboard, ListDashboards and DeleteDashboards (account-wide).
    nlohmann::json dashboard_request(std::string_view operation, const nlohmann::json& input);

    // The evaluation pass: every alarm not yet evaluated in this wall-clock minute is evaluated
    // (off the catalog's lock) and its outcome committed in one change, unless the alarm changed
    // meanwhile (then it waits for the next pass). Answers the number of state changes. An alarm
    // whose evaluation fails is logged and tried again at the next pass; a refused transition
    // (the outbox is full) ends the pass with nothing of it kept.
    std::uint64_t tick();
    // The state and reason text of one alarm record in `region` from the metric store; changes
    // nothing.
    std::pair<std::string, std::string> evaluate_alarm(std::string_view region,
                                                       const nlohmann::json& alarm) override;
    // A copy of the stored alarm, or "ResourceNotFound".
    nlohmann::json alarm(std::string_view region, std::string_view name) override;
    // Delivers at most 100 due outbox records in key order, each published with the catalog's
    // lock released and its outcome (a history item; removal, or a retry 2^min(n, 8) s later)
    // committed when the record is still queued; event records stay untouched while no bus is
    // set. Answers the number delivered.
    std::uint64_t drain();

    // The metric read operations.
    nlohmann::json get_metric_statistics(std::string_view region, const nlohmann::json& input);
    nlohmann::json get_metric_data(std::string_view region, const nlohmann::json& input);
    nlohmann::json list_metrics(std::string_view region, const nlohmann::json& input);

    // Loads the monitoring catalog (alarms, dashboards, history, outbox) from the catalog
    // "monitoring" on a thread of its own; until then its readers wait. Without it the catalog
    // lives in memory only.
    void with_catalog_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                              std::shared_ptr<clients::catalog::ChangeLog> log,
                              std::function<void(std::exception_ptr)> finished,
                              std::chrono::milliseconds pause = {});
    Catalog& catalog() { return *catalog_; }

    metrics::MetricStore& store() { return *store_; }
    const std::string& account() const { return account_; }

  private:
    // The topics alarm actions publish to (`with_topics`); none before it.
    std::shared_ptr<invocation::TopicPublication> topics() const;
    std::shared_ptr<const invocation::ActingAuthority> acting() const;
    std::int64_t now() const;
    // The commit of PutMetricAlarm: the record built from the input, the quota, the history.
    void transact(std::string_view region, const nlohmann::json& input,
                  const alarms::AlarmDefinition& definition, std::string_view maker);
    ids::IdSourceHandle ids() const;
    std::shared_ptr<invocation::InternalEvents> events() const;

    std::string account_;
    clock::ClockHandle clock_;
    std::unique_ptr<metrics::MetricStore> store_;
    std::unique_ptr<Catalog> catalog_;
    mutable std::mutex adapters_;  // the four collaborators below
    ids::IdSourceHandle ids_;
    std::shared_ptr<invocation::TopicPublication> topics_;
    std::shared_ptr<invocation::InternalEvents> events_;
    std::shared_ptr<const invocation::ActingAuthority> acting_;
};

}  // namespace quoravin::services::cloudwatch
