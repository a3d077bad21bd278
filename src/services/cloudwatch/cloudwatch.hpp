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
#include "services/cloudwatch/requests.hpp"
#include "services/ids/id_source.hpp"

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

class CloudWatch final {
  public:
    CloudWatch(std::string account, clock::ClockHandle clock,
               std::unique_ptr<metrics::MetricStore> store);
    CloudWatch(const CloudWatch&) = delete;
    CloudWatch& operator=(const CloudWatch&) = delete;
    ~CloudWatch();

    // The samples of a PutMetricData input, in input order, or the first fault (AwsError, 400)
    // with nothing taken. `internal` is set only by the emulator's own measurements, which may
    // use the reserved "AWS/" namespaces.
    std::vector<metrics::Sample> parse_metrics(std::string_view region, const PutMetricData& data,
                                               bool internal) const;

    // PutMetricData: the input's samples written in one all-or-nothing store write, the new
    // identities among them counted to `creator` (a caller's principal_of ARN; the account root's
    // own ARN or empty: the root).
    void put_metrics(std::string_view region, const PutMetricData& data,
                     std::string_view creator = {});
    // The same for the emulator's own measurements (`parse_metrics` with `internal`),
    // de-duplicated by `dedup`, at `now`.
    void put_internal_metrics(std::string_view region, const PutMetricData& data,
                              const std::optional<std::string>& dedup, std::int64_t now);

    // One API operation in `region` on its decoded input, for `maker` (the principal an alarm's
    // actions publish as; empty when nobody enforces them) and `creator` (as put_metrics takes
    // it): the result object, or AwsError.
    nlohmann::json execute(std::string_view region, const Request& request,
                           std::string_view maker = {}, std::string_view creator = {});

    // The identifier source of delivery and generation ids (random ones until set).
    CloudWatch& with_ids(ids::IdSourceHandle ids);
    // Where alarm actions are published; until set, every action attempt fails and is retried.
    CloudWatch& with_topics(std::shared_ptr<invocation::TopicPublication> topics);
    // The bus that takes state-change events; until set, their records wait in the outbox.
    CloudWatch& with_events(std::shared_ptr<invocation::InternalEvents> events);
    // The decision each alarm action's publication asks for its alarm's maker (IAM enforced);
    // until set, every publication goes ahead.
    CloudWatch& with_acting(std::shared_ptr<const invocation::ActingAuthority> acting);

    // The evaluation pass: every alarm not yet evaluated in this wall-clock minute is evaluated
    // (off the catalog's lock) and its outcome committed in one change, unless the alarm changed
    // meanwhile (then it waits for the next pass). Answers the number of state changes. An alarm
    // whose evaluation fails is logged and tried again at the next pass; a refused transition
    // (the outbox is full) ends the pass with nothing of it kept.
    std::uint64_t tick();
    // The state and reason text of one alarm record in `region` from the metric store; changes
    // nothing.
    std::pair<std::string, std::string> evaluate_alarm(std::string_view region,
                                                       const nlohmann::json& alarm);
    // A copy of the stored alarm, or "ResourceNotFound".
    nlohmann::json alarm(std::string_view region, std::string_view name);
    // Delivers at most 100 due outbox records in key order, each published with the catalog's
    // lock released and its outcome (a history item; removal, or a retry 2^min(n, 8) s later)
    // committed when the record is still queued; event records stay untouched while no bus is
    // set. Answers the number delivered.
    std::uint64_t drain();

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
    // The operations `execute` runs. An alarm put keeps `maker` as the principal whose rights
    // its actions publish with (the role of her session, else her ARN); empty when nobody
    // enforces them.
    nlohmann::json put_metric_alarm(std::string_view region, const PutMetricAlarm& alarm,
                                    std::string_view maker);
    // DescribeAlarms, and with `metric` the filters of DescribeAlarmsForMetric.
    nlohmann::json describe_alarms(std::string_view region, const DescribeAlarms& filters,
                                   const DescribeAlarmsForMetric* metric);
    // DeleteAlarms, EnableAlarmActions and DisableAlarmActions on the named alarms.
    nlohmann::json change_alarms(std::string_view region, std::string_view operation,
                                 const Texts& names);
    nlohmann::json set_alarm_state(std::string_view region, const SetAlarmState& state);
    nlohmann::json describe_alarm_history(std::string_view region,
                                          const DescribeAlarmHistory& filters);
    nlohmann::json tag_resource(std::string_view region, const TagResource& tags);
    nlohmann::json untag_resource(std::string_view region, const UntagResource& keys);
    nlohmann::json list_tags_for_resource(std::string_view region,
                                          const ListTagsForResource& resource);
    // The dashboards are account-wide.
    nlohmann::json put_dashboard(const PutDashboard& dashboard);
    nlohmann::json get_dashboard(const GetDashboard& dashboard);
    nlohmann::json list_dashboards(const ListDashboards& filters);
    nlohmann::json delete_dashboards(const DeleteDashboards& dashboards);
    nlohmann::json get_metric_statistics(std::string_view region, const GetMetricStatistics& query);
    nlohmann::json get_metric_data(std::string_view region, const GetMetricData& query);
    nlohmann::json list_metrics(std::string_view region, const ListMetrics& filters);

    // The topics alarm actions publish to (`with_topics`); none before it.
    std::shared_ptr<invocation::TopicPublication> topics() const;
    std::shared_ptr<const invocation::ActingAuthority> acting() const;
    std::int64_t now() const;
    // The commit of PutMetricAlarm: the record built from the input, the quota, the history.
    void transact(std::string_view region, const PutMetricAlarm& alarm,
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
