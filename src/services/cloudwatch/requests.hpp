// The inputs of the CloudWatch operations as the request layer decodes them
// (routes/cloudwatch/requests.hpp), one struct per operation with the members of the API's model.
// A member holds its checked value or the refusal its decoding met, which the operation raises
// where it reads that member, so a call with several faults is refused for the one the service
// meets first, as before in every protocol. Plain values, made once per call and read only
// after; safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/aws/paging.hpp"
#include "models/cloudwatch/sample.hpp"
#include "models/decoded_member.hpp"
#include "models/error.hpp"

namespace quoravin::services::cloudwatch {

// A decoded member: its value, or the AwsError reading it throws (models/decoded_member.hpp).
template <class T>
using Member = models::decoding::Member<T>;

// A check with no value of its own (options CloudWatch does not serve, a bound across members).
using Check = Member<std::monostate>;
using Text = Member<std::string>;
using Texts = Member<std::vector<std::string>>;

// The window of a statistics request: start rounded down to the minute, end, period (seconds).
struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t period = 60;

    bool operator==(const Range&) const = default;
};

// A filter on a text member: absent, it passes everything; given, the records whose member is
// that text (a value that is no text passes nothing).
struct TextFilter {
    bool given = false;
    std::optional<std::string> text;

    bool passes(std::string_view value) const { return !given || (text && *text == value); }
};

// One page of a listing: where it resumes and how many it holds, checked in the order
// NextToken, MaxRecords; `scope` binds the tokens issued to the list and the request's other
// members.
struct PageRequest {
    struct Cursor {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    Member<Cursor> cursor;
    models::aws::paging::Scope scope;
};

// One element of MetricData: the identity (its region left to the service), the storage
// resolution's check, the Timestamp (none: now) and the aggregate of Value, Values with Counts,
// or StatisticValues.
struct MetricDatum {
    Member<models::cloudwatch::Sample> identity;
    Check storage_resolution;
    Member<std::optional<std::int64_t>> timestamp;
    Member<models::cloudwatch::Aggregate> aggregate;
};
struct PutMetricData {
    Check unsupported;
    Text namespace_;
    Member<std::vector<MetricDatum>> metric_data;  // 1..1000
};
struct GetMetricStatistics {
    Check unsupported;
    Member<models::cloudwatch::Sample> identity;  // with Namespace
    Member<Range> window;                         // at most 1440 points
    Texts statistics;                             // 1 or more basic statistics
    std::optional<std::string> unit;              // when the request names one
};
// One query of GetMetricData, checked: Id, the MetricStat's metric, statistic, window and unit.
struct MetricDataQuery {
    std::string id;
    models::cloudwatch::Sample identity;
    std::string stat;
    Range window;
    std::optional<std::string> unit;
    bool return_data = true;
    std::optional<nlohmann::json> label;  // answered as given
};
struct MetricDataQueries {
    std::vector<MetricDataQuery> queries;  // 1..500
    bool descending = true;                // ScanBy
    std::int64_t max_datapoints = 100800;
};
struct GetMetricData {
    Check unsupported;
    Member<MetricDataQueries> queries;
    PageRequest page;  // bound with MaxRecords = MaxDatapoints
};
// A Dimensions filter of ListMetrics: the metrics with a dimension of that name (and value,
// when given); one without a Name passes nothing.
struct DimensionFilter {
    std::optional<std::string> name;
    TextFilter value;
};
struct ListMetrics {
    Check unsupported;
    bool recently_active = false;  // "PT3H"
    TextFilter namespace_;
    TextFilter metric_name;
    Member<std::optional<std::vector<DimensionFilter>>> dimensions;
    PageRequest page;
};

struct PutMetricAlarm {
    Check unsupported;
    Text alarm_name;
    Member<models::cloudwatch::Sample> identity;
    Check statistic;
    Check window;             // Period, EvaluationPeriods, DatapointsToAlarm
    Check comparison;         // ComparisonOperator and Threshold
    Text treat_missing_data;  // "missing" when absent
    Check actions_enabled;
    // AlarmActions, OKActions and InsufficientDataActions, at most five each, each a text; the
    // service judges their topics.
    std::array<Member<std::vector<Text>>, 3> actions;
    Member<nlohmann::json> tags;  // the checked tag list
    // The alarm's configuration as sent, which its record and history keep.
    std::shared_ptr<const nlohmann::json> configuration;
};
struct DescribeAlarms {
    Check alarm_types;  // metric alarms only
    Check unsupported;
    Member<std::optional<std::vector<std::string>>> alarm_names;
    std::optional<std::string> alarm_name_prefix;  // a prefix that is no text acts as "."
    TextFilter state_value;
    std::optional<std::string> action_prefix;
    PageRequest page;
};
struct DescribeAlarmsForMetric {
    DescribeAlarms alarms;
    Member<models::cloudwatch::Dimensions> dimensions;
    std::optional<std::string> namespace_;  // none passes nothing
    std::optional<std::string> metric_name;
    // Compared as given with the alarm's own member, when given.
    std::optional<nlohmann::json> statistic;
    std::optional<nlohmann::json> unit;
    std::optional<nlohmann::json> period;
};
// DeleteAlarms, EnableAlarmActions, DisableAlarmActions: 1..100 names.
struct DeleteAlarms {
    Texts alarm_names;
};
struct EnableAlarmActions {
    Texts alarm_names;
};
struct DisableAlarmActions {
    Texts alarm_names;
};
struct SetAlarmState {
    Text alarm_name;
    Text state_value;
    Text state_reason;
    Member<std::optional<std::string>> state_reason_data;  // a JSON text
};
struct DescribeAlarmHistory {
    Member<std::optional<std::int64_t>> start_date;  // Unix milliseconds
    Member<std::optional<std::int64_t>> end_date;
    TextFilter alarm_name;
    TextFilter history_item_type;
    bool ascending = false;  // ScanBy
    PageRequest page;
};
struct TagResource {
    Text resource_arn;
    Member<nlohmann::json> tags;  // the checked tag list
};
struct UntagResource {
    Text resource_arn;
    Texts tag_keys;
};
struct ListTagsForResource {
    Text resource_arn;
};
// A checked dashboard body: its text and the validation messages of its widgets.
struct DashboardBody {
    std::string text;
    nlohmann::json messages;
};
struct PutDashboard {
    Text dashboard_name;
    Member<DashboardBody> dashboard_body;
    Member<nlohmann::json> tags;  // the checked tag list
};
struct GetDashboard {
    Text dashboard_name;
};
struct ListDashboards {
    TextFilter dashboard_name_prefix;  // a filter, not a bound: no text lists nothing
    PageRequest page;
};
struct DeleteDashboards {
    Texts dashboard_names;  // 1..100
};

using Request = std::variant<PutMetricData, GetMetricStatistics, GetMetricData, ListMetrics,
                             PutMetricAlarm, DescribeAlarms, DescribeAlarmsForMetric, DeleteAlarms,
                             SetAlarmState, EnableAlarmActions, DisableAlarmActions,
                             DescribeAlarmHistory, TagResource, UntagResource, ListTagsForResource,
                             PutDashboard, GetDashboard, ListDashboards, DeleteDashboards>;

}  // namespace quoravin::services::cloudwatch
