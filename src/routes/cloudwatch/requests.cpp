/*
 * Turns the decoded members of a CloudWatch call into the typed request the service takes.
 * request_of finds the operation's row in a constant table and runs its handler, which reads the
 * members one after another. A refused member does not end the reading: attempt and check catch
 * the AwsError and keep it in that member's slot, so the service gets the request together with
 * its refusals. Helpers such as range_of and metric_data_queries do throw, and count on a caller
 * that wraps them in attempt. Paged reads share page_request, which ties a token to the request's
 * other members.
 */
#include "routes/cloudwatch/requests.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <type_traits>

#include "models/aws/paging.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "routes/cloudwatch/operations.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/dashboards/validation.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/metrics/sample.hpp"
#include "services/cloudwatch/paging.hpp"

namespace quoravin::routes::cloudwatch {

namespace {

using nlohmann::json;
namespace svc = services::cloudwatch;
namespace metrics = services::cloudwatch::metrics;
namespace paging = models::aws::paging;
using models::cloudwatch::Aggregate;
using svc::invalid_value;
using svc::member;
using svc::member_or_null;

constexpr std::size_t kMaxMetricData = 1000;
constexpr std::size_t kMaxValues = 150;
constexpr std::int64_t kMaxWindow = 39312000;  // 455 days
// Absolute slack for the sum bounds in statistic_values, so that rounding in a caller's own
// arithmetic does not get a correct sum refused.
constexpr double kTolerance = 1e-9;
// Exactly one day at the shortest period: 86400 / 60 = 1440.
constexpr std::int64_t kMaxStatisticPoints = 1440;
constexpr std::size_t kMaxQueries = 500;
// Serves three times: as the limit on the points of a single query, as the default and ceiling of
// MaxDatapoints, and as the largest page of GetMetricData.
constexpr std::int64_t kMaxPoints = 100800;
constexpr std::size_t kMaxMetricsPage = 500;
constexpr std::size_t kMaxAlarmName = 255;
// Counts for each of the three action lists separately, so an alarm may name up to fifteen actions
// in all.
constexpr std::size_t kMaxActions = 5;
constexpr std::int64_t kMaxAlarmWindow = 86400;           // period × evaluation periods, seconds
constexpr double kMaxThreshold = 2.3485425827738332e108;  // 2^360
constexpr std::size_t kMaxNames = 100;
constexpr std::size_t kAlarmPage = 100;
constexpr std::size_t kMaxStateReason = 1023;
constexpr std::size_t kMaxDashboardName = 255;
constexpr std::size_t kMaxBody = 1048576;
constexpr std::size_t kMaxDeleted = 100;
constexpr std::size_t kDashboardPage = 1000;

// The value `read` gives, or the refusal it throws.
template <class Read>
auto attempt(Read read) -> svc::Member<std::decay_t<decltype(read())>> {
    using Out = svc::Member<std::decay_t<decltype(read())>>;
    // Only AwsError becomes a stored refusal. Any other exception, such as a type error of the
    // JSON library, passes through to the caller, so readers must test a value's type before
    // converting it.
    try {
        return Out(read());
    } catch (const AwsError& error) {
        return Out::refused(error);
    }
}

// The check `run` makes, or the refusal it throws.
template <class Run>
svc::Check check(Run run) {
    // attempt needs a value to hold, so a check that passes is represented by an empty
    // std::monostate.
    return attempt([&] {
        run();
        return std::monostate{};
    });
}

// Keeps the refusal of an unsupported member in a slot of its own, so the handler goes on to read
// the rest of the request.
svc::Check unsupported(const json& members, std::initializer_list<std::string_view> names) {
    return check([&] { svc::reject(members, names); });
}

// A text filter: absent, given as text, or given as anything else.
svc::TextFilter text_filter(const json& members, std::string_view name) {
    // Three outcomes stay distinct: no member gives {}, "App" gives {true, "App"}, and the number
    // 5 gives {true, nullopt}. A wrong type is therefore neither refused here nor mistaken for a
    // missing filter.
    const json* value = member(members, name);
    if (value == nullptr) return {};
    if (!value->is_string()) return {true, std::nullopt};
    return {true, value->get<std::string>()};
}

// The text of a prefix filter, when given; one that is not text acts as ".".
std::optional<std::string> prefix_filter(const json& members, std::string_view name) {
    const json* value = member(members, name);
    if (value == nullptr) return std::nullopt;
    return value->is_string() ? value->get<std::string>() : std::string(".");
}

// Copies the member as raw JSON with no check of its type, so a Label or Period of an odd type is
// passed on instead of being refused here.
std::optional<json> given(const json& members, std::string_view name) {
    const json* value = member(members, name);
    if (value == nullptr) return std::nullopt;
    return *value;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// The match is exact and case-sensitive: "Sum" passes, while "sum" and "p99" do not.
bool standard_statistic(std::string_view name) {
    return one_of(name, {"SampleCount", "Sum", "Minimum", "Maximum", "Average"});
}

// The identity of a metric from its Namespace and the member that carries MetricName,
// Dimensions and Unit; its region is the service's to set.
svc::Member<models::cloudwatch::Sample> identity(const json& namespace_of, const json& metric) {
    // Reading the Namespace happens inside the lambda too, so a bad Namespace and a bad metric
    // both end up as the refusal of this one member.
    return attempt(
        [&] { return metrics::identity({}, svc::text(namespace_of, "Namespace"), metric); });
}

// ---- PutMetricData

Aggregate statistic_values(const json& values) {
    // The four numbers must be able to describe real samples. With a count of 2, a minimum of 1
    // and a maximum of 3, the sum has to lie between 2 and 6, give or take the tolerance; a sum of
    // 7 is refused.
    const double count = metrics::number(member_or_null(values, "SampleCount"));
    const double sum = metrics::number(member_or_null(values, "Sum"));
    const double min = metrics::number(member_or_null(values, "Minimum"));
    const double max = metrics::number(member_or_null(values, "Maximum"));
    const bool consistent = count > 0 && min <= max && count * min - kTolerance <= sum &&
                            sum <= count * max + kTolerance;
    // The condition is written as what must hold, so a NaN, which fails every ordered comparison,
    // would be refused as well.
    if (!consistent) throw invalid_value("Invalid StatisticValues");
    return {count, sum, min, max};
}

Aggregate value_list(const json& element) {
    const json& values = member_or_null(element, "Values");
    if (!values.is_array()) throw invalid_value("Values");
    if (values.empty() || values.size() > kMaxValues) {
        throw invalid_value("Values requires 1..150 members");
    }
    // Counts is optional, but when given it must pair up with Values one to one; the loop below
    // indexes both with the same i and relies on this length check.
    const json* counts = member(element, "Counts");
    if (counts != nullptr) {
        if (!counts->is_array()) throw invalid_value("Counts");
        if (counts->size() != values.size()) throw invalid_value("Counts length");
    }
    // Starting the minimum at +infinity and the maximum at -infinity lets the first value replace
    // both. Values is known not to be empty by now, so neither infinity is left over as a starting
    // value.
    Aggregate aggregate{0, 0, std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = metrics::number(values[i]);
        if (counts != nullptr) {
            const double c = metrics::number((*counts)[i]);
            // Written as !(c > 0) and not c <= 0, so that a NaN is refused along with zero and
            // negative counts. Fractional counts pass.
            if (!(c > 0)) throw invalid_value("Counts must be positive");
            // Each value weighs as much as its count. Values [2, 5] with Counts [3, 1] give a sum
            // of 2*3 + 5*1 = 11, a count of 4, a minimum of 2 and a maximum of 5.
            aggregate.sum += v * c;
            aggregate.count += c;
        } else {
            aggregate.sum += v;
            aggregate.count += 1;
        }
        aggregate.min = std::min(aggregate.min, v);
        aggregate.max = std::max(aggregate.max, v);
    }
    return aggregate;
}

// Reduces the three ways of giving a measurement to one Aggregate, so later steps need not know
// which form the caller used.
Aggregate element_aggregate(const json& element) {
    const bool value = member(element, "Value") != nullptr;
    const bool values = member(element, "Values") != nullptr;
    const bool statistics = member(element, "StatisticValues") != nullptr;
    const bool counts = member(element, "Counts") != nullptr;
    // The booleans add up as integers, so the sum is the number of forms present and must be 1.
    // Counts has meaning only beside Values: {"Value": 1, "Counts": [1]} has one form and is still
    // refused.
    if (value + values + statistics != 1 || (counts && !values)) {
        throw invalid_value("Specify one of Value, Values, StatisticValues");
    }
    Aggregate aggregate;
    if (value) {
        const double x = metrics::number(member_or_null(element, "Value"));
        // A single value is one sample that is its own sum, minimum and maximum; a Value of 4
        // gives {1, 4, 4, 4}.
        aggregate = {1, x, x, x};
    } else if (statistics) {
        aggregate = statistic_values(member_or_null(element, "StatisticValues"));
    } else {
        aggregate = value_list(element);
    }
    // Checked after the arithmetic, because finite inputs can still overflow: two Values of 1e308
    // add up to infinity.
    if (!aggregate.finite()) throw invalid_value("Metric aggregate overflow");
    return aggregate;
}

// The Namespace comes from the request and everything else from the element. Every part is read
// into its own slot, so an element with a bad Timestamp still carries its identity and aggregate.
svc::MetricDatum datum(const json& members, const json& element) {
    svc::MetricDatum out;
    out.identity = identity(members, element);
    out.storage_resolution = check([&] {
        if (member(element, "StorageResolution") != nullptr &&
            svc::integer(element, "StorageResolution", 60) != 60) {
            throw invalid_value("Only standard resolution (60) is supported");
        }
    });
    // A missing Timestamp is kept as an empty optional and not replaced by the current time,
    // leaving that choice to the service.
    out.timestamp = attempt([&] {
        const json* timestamp = member(element, "Timestamp");
        return timestamp == nullptr ? std::optional<std::int64_t>()
                                    : std::optional<std::int64_t>(svc::time(*timestamp));
    });
    out.aggregate = attempt([&] { return element_aggregate(element); });
    return out;
}

// ---- the metric reads

std::int64_t point_count(const svc::Range& window) {
    // Rounds up, so a last period that is only partly covered still counts. From 0 to 90 with a
    // period of 60 this is (90 + 59) / 60 = 2 points. The period must be positive, which range_of
    // guarantees.
    return (window.end - window.start + window.period - 1) / window.period;
}

svc::Request get_metric_statistics(const json& members) {
    svc::GetMetricStatistics out;
    out.unsupported = unsupported(members, {"ExtendedStatistics"});
    // The same object is passed twice because this operation has Namespace, MetricName and
    // Dimensions side by side at the top level.
    out.identity = identity(members, members);
    out.window = attempt([&] {
        const auto window = range_of(members);
        // One day at a period of 60 gives 1440 points and passes; one more minute gives 1441 and
        // is refused. A longer window needs a longer period.
        if (point_count(window) > kMaxStatisticPoints) {
            throw invalid_value("GetMetricStatistics supports at most 1440 points");
        }
        return window;
    });
    out.statistics = attempt([&] {
        std::vector<std::string> names;
        for (const json& statistic : svc::array(members, "Statistics")) {
            if (!statistic.is_string() ||
                !standard_statistic(statistic.get_ref<const std::string&>())) {
                throw invalid_value("Unsupported statistic");
            }
            names.push_back(statistic.get<std::string>());
        }
        // The loop above does not run for an empty list, so that case has to be refused on its
        // own.
        if (names.empty()) throw invalid_value("Unsupported statistic");
        return names;
    });
    // The unit the identity read, when the request names one.
    if (member(members, "Unit") != nullptr && !out.identity.refusal())
        out.unit = out.identity->unit;
    return out;
}

// An Id starts with a lower-case letter and goes on with ASCII letters, digits or underscores:
// "m1_a" passes, "M1" and "1m" do not. The empty test must come first, since front() on an empty
// string is undefined.
bool query_id(std::string_view id) {
    if (id.empty() || id.front() < 'a' || id.front() > 'z') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// The window of one query: the request's StartTime and EndTime with the query's Period.
svc::Range query_range(const json& members, const json& metric_stat) {
    // The times stand on the request and the period on the query, so both are put into one object
    // of the shape range_of reads. This way queries follow the same window rules as
    // GetMetricStatistics.
    json window = json::object();
    for (const char* name : {"StartTime", "EndTime"}) {
        if (const json* value = member(members, name)) window[name] = *value;
    }
    const json* period = member(metric_stat, "Period");
    window["Period"] = period == nullptr ? json(nullptr) : *period;
    return range_of(window);
}

// Throws at the first problem and leaves catching to get_metric_data, so a single bad query
// refuses the whole list, unlike the elements of PutMetricData, which keep their refusals
// separately.
svc::MetricDataQueries metric_data_queries(const json& members) {
    svc::MetricDataQueries out;
    const json& queries = svc::array(members, "MetricDataQueries");
    if (queries.empty() || queries.size() > kMaxQueries) {
        throw invalid_value("MetricDataQueries requires 1..500");
    }
    // Without ScanBy, the order stays at whatever default MetricDataQueries gives it.
    if (member(members, "ScanBy") != nullptr) {
        const auto order = svc::text(members, "ScanBy");
        if (order != "TimestampDescending" && order != "TimestampAscending") {
            throw invalid_value("ScanBy");
        }
        out.descending = order == "TimestampDescending";
    }
    out.max_datapoints = svc::integer(members, "MaxDatapoints", kMaxPoints);
    if (out.max_datapoints < 1 || out.max_datapoints > kMaxPoints) {
        throw invalid_value("MaxDatapoints");
    }
    // Lives outside the loop so that an Id must be unique across the whole request.
    std::set<std::string> ids;
    for (const json& query : queries) {
        svc::reject(query, {"Expression", "AccountId"});
        svc::MetricDataQuery one;
        one.id = svc::string(query, "Id", 255);
        // insert reports false for an Id already in the set, so two queries named "m1" are refused
        // at the second. An ill-formed Id is caught first and never enters the set.
        if (!query_id(one.id) || !ids.insert(one.id).second) {
            throw invalid_value("Invalid/duplicate query Id");
        }
        // A null that stands in for a missing MetricStat or Metric, so the references below always
        // have an object to bind to. Being static, it is built once and outlives them.
        static const json absent;
        const json* stat_member = member(query, "MetricStat");
        const json& metric_stat = stat_member == nullptr ? absent : *stat_member;
        const json* metric_member = member(metric_stat, "Metric");
        const json& metric = metric_member == nullptr ? absent : *metric_member;
        one.stat = std::string(svc::text(metric_stat, "Stat"));
        if (!standard_statistic(one.stat)) throw invalid_value("Unsupported statistic");
        one.identity = metrics::identity({}, svc::text(metric, "Namespace"), metric);
        one.window = query_range(members, metric_stat);
        // The limit applies to each query alone and not to their total. At a period of 60 it
        // allows 70 days, as 100800 / 1440 = 70.
        if (point_count(one.window) > kMaxPoints) throw invalid_value("Too many requested points");
        if (member(metric_stat, "Unit") != nullptr) one.unit = metrics::unit(metric_stat);
        const json* keep = member(query, "ReturnData");
        // Only a literal false turns the data off. A missing ReturnData, true, or a value of
        // another type such as the text "false" all leave it on.
        one.return_data = !(keep != nullptr && keep->is_boolean() && !keep->get<bool>());
        one.label = given(query, "Label");
        out.queries.push_back(std::move(one));
    }
    return out;
}

svc::Request get_metric_data(const json& members) {
    svc::GetMetricData out;
    out.unsupported = unsupported(members, {"IncludeLinkedAccounts", "LabelOptions"});
    out.queries = attempt([&] { return metric_data_queries(members); });
    // The page is bound to the request with MaxRecords as MaxDatapoints asks.
    json bound = members;
    // Replaces any MaxRecords the caller sent. When the queries were refused there is no
    // max_datapoints to read, so the maximum takes its place; the refusal itself stays in
    // out.queries.
    bound["MaxRecords"] = out.queries.refusal() ? kMaxPoints : out.queries->max_datapoints;
    out.page = page_request(bound, "Points", static_cast<std::size_t>(kMaxPoints));
    return out;
}

svc::Request list_metrics(const json& members) {
    svc::ListMetrics out;
    out.unsupported = check([&] {
        svc::reject(members, {"IncludeLinkedAccounts", "OwningAccount"});
        const json* recent = member(members, "RecentlyActive");
        // Compares the JSON value itself, so a number or a list is refused just like a different
        // text.
        if (recent != nullptr && *recent != "PT3H") throw invalid_value("RecentlyActive");
    });
    // Presence alone sets the flag; a value other than "PT3H" has already left its refusal in the
    // member above.
    out.recently_active = member(members, "RecentlyActive") != nullptr;
    out.namespace_ = text_filter(members, "Namespace");
    out.metric_name = text_filter(members, "MetricName");
    out.dimensions = attempt([&] {
        const json* filter = member(members, "Dimensions");
        if (filter == nullptr) return std::optional<std::vector<svc::DimensionFilter>>();
        if (!filter->is_array()) throw invalid_value("Dimensions");
        std::vector<svc::DimensionFilter> wanted;
        for (const json& want : *filter) {
            svc::DimensionFilter one;
            // A Name that is missing or not text does not refuse the filter; the field simply
            // keeps its initial state.
            if (const json* name = member(want, "Name"); name != nullptr && name->is_string()) {
                one.name = name->get<std::string>();
            }
            one.value = text_filter(want, "Value");
            wanted.push_back(std::move(one));
        }
        // An empty Dimensions list yields an optional holding an empty vector, which stays
        // distinct from the empty optional of a missing member.
        return std::optional(std::move(wanted));
    });
    out.page = page_request(members, "Metrics", kMaxMetricsPage);
    return out;
}

// ---- the alarms

svc::Check alarm_window(const json& members) {
    return check([&] {
        // Missing members read as 0 and then fail the lower bounds below, so both Period and
        // EvaluationPeriods are in effect required.
        const std::int64_t period = svc::integer(members, "Period", 0);
        const std::int64_t periods = svc::integer(members, "EvaluationPeriods", 0);
        // Defaults to all evaluation periods, and may be lower but not higher: with 5 periods, 3
        // datapoints pass and 6 are refused. The test of period >= 60 also has to stay ahead of
        // the division, which would otherwise meet a zero. For a period of 300 the limit is 86400
        // / 300 = 288 periods.
        const std::int64_t needed = svc::integer(members, "DatapointsToAlarm", periods);
        // period × periods ≤ 86400 is read as periods ≤ 86400 / period, which cannot overflow.
        const bool valid = period >= 60 && period % 60 == 0 && periods >= 1 && needed >= 1 &&
                           needed <= periods && periods <= kMaxAlarmWindow / period;
        if (!valid) {
            throw invalid_value(
                "Standard alarms require periods in whole minutes and a window <= 1 day");
        }
    });
}

// Whether a threshold is a JSON number that is finite with magnitude at most 2^360.
bool valid_threshold(const json& value) {
    if (!value.is_number()) return false;
    const double threshold = value.get<double>();
    return std::isfinite(threshold) && std::fabs(threshold) <= kMaxThreshold;
}

// Refuses on two levels. A list of the wrong type or length refuses the member as a whole, while
// an entry that is not text becomes a refusal in its own place and leaves its neighbours readable.
// A missing list counts as empty.
svc::Member<std::vector<svc::Text>> actions(const json& members, const char* list_name) {
    return attempt([&] {
        std::vector<svc::Text> out;
        const json* list = member(members, list_name);
        if (list == nullptr) return out;
        if (!list->is_array()) throw invalid_value(list_name);
        if (list->size() > kMaxActions) throw invalid_value("At most five alarm actions");
        for (const json& action : *list) {
            out.push_back(action.is_string()
                              ? svc::Text(action.get<std::string>())
                              : svc::Text::refused(invalid_value("Invalid action ARN")));
        }
        return out;
    });
}

// A missing Tags member is passed on as a null pointer, so validated_tags decides what having no
// tags means.
svc::Member<json> tags(const json& members) {
    return attempt([&] { return svc::alarms::validated_tags(member(members, "Tags")); });
}

svc::Request put_metric_alarm(const json& members) {
    svc::PutMetricAlarm out;
    out.unsupported =
        unsupported(members, {"Metrics", "ExtendedStatistic", "ThresholdMetricId",
                              "EvaluateLowSampleCountPercentile", "EvaluationState", "AlarmRule"});
    out.alarm_name = attempt([&] { return svc::string(members, "AlarmName", kMaxAlarmName); });
    out.identity = identity(members, members);
    // This slot and the others filled by check record only whether the member passed, not its
    // value; the values travel in `configuration`.
    out.statistic = check([&] {
        if (!one_of(svc::text(members, "Statistic"),
                    {"Sum", "Minimum", "Maximum", "Average", "SampleCount"})) {
            throw invalid_value("Only basic alarm statistics are supported");
        }
    });
    out.window = alarm_window(members);
    out.comparison = check([&] {
        const bool comparison = one_of(svc::text(members, "ComparisonOperator"),
                                       {"GreaterThanThreshold", "GreaterThanOrEqualToThreshold",
                                        "LessThanThreshold", "LessThanOrEqualToThreshold"});
        const json* threshold = member(members, "Threshold");
        if (!comparison || threshold == nullptr || !valid_threshold(*threshold)) {
            throw invalid_value("Invalid comparison or threshold");
        }
    });
    // A missing member becomes the text "missing", so the service finds one of the four accepted
    // words here whenever the slot is not refused.
    out.treat_missing_data = attempt([&] {
        std::string treat = member(members, "TreatMissingData") == nullptr
                                ? "missing"
                                : std::string(svc::text(members, "TreatMissingData"));
        if (!one_of(treat, {"missing", "ignore", "breaching", "notBreaching"})) {
            throw invalid_value("TreatMissingData");
        }
        return treat;
    });
    out.actions_enabled = check([&] {
        if (const json* enabled = member(members, "ActionsEnabled");
            enabled != nullptr && !enabled->is_boolean()) {
            throw invalid_value("ActionsEnabled must be boolean");
        }
    });
    out.actions = {actions(members, "AlarmActions"), actions(members, "OKActions"),
                   actions(members, "InsufficientDataActions")};
    out.tags = tags(members);
    // A full copy of the members, needed because the checks above keep no values: Period,
    // Threshold and ActionsEnabled, for example, can be read only from here. It is const and
    // shared, so copying the request does not copy the document again.
    out.configuration = std::make_shared<const json>(members);
    return out;
}

// Returns the concrete type and not svc::Request, so that describe_alarms_for_metric can embed the
// result in its own request.
svc::DescribeAlarms describe_alarms_of(const json& members) {
    svc::DescribeAlarms out;
    out.alarm_types = check([&] {
        // An empty AlarmTypes list passes, since all_of is true for no elements. One entry other
        // than "MetricAlarm" refuses the member.
        if (const json* types = member(members, "AlarmTypes")) {
            const bool metric_only =
                types->is_array() &&
                std::all_of(types->begin(), types->end(),
                            [](const json& type) { return type == "MetricAlarm"; });
            if (!metric_only) throw invalid_value("Composite alarms are not supported");
        }
    });
    out.unsupported = unsupported(members, {"ChildrenOfAlarmName", "ParentsOfAlarmName"});
    out.alarm_names = attempt([&] {
        const json* names = member(members, "AlarmNames");
        if (names == nullptr) return std::optional<std::vector<std::string>>();
        // The list is checked before get converts it, because a conversion error of the JSON
        // library is not an AwsError and would escape attempt.
        if (!svc::text_list(*names, kMaxNames)) throw invalid_value("AlarmNames");
        return std::optional(names->get<std::vector<std::string>>());
    });
    out.alarm_name_prefix = prefix_filter(members, "AlarmNamePrefix");
    out.state_value = text_filter(members, "StateValue");
    out.action_prefix = prefix_filter(members, "ActionPrefix");
    out.page = page_request(members, "MetricAlarms", kAlarmPage);
    return out;
}

svc::Request describe_alarms(const json& members) { return describe_alarms_of(members); }

// Treats a member of the wrong type like a missing one, where text_filter keeps the two apart.
std::optional<std::string> text_or_none(const json& members, std::string_view name) {
    const json* value = member(members, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

svc::Request describe_alarms_for_metric(const json& members) {
    svc::DescribeAlarmsForMetric out;
    // Reads the paging and filter members by the rules of DescribeAlarms. The page scope takes in
    // the metric's members too, since page_request covers everything but NextToken.
    out.alarms = describe_alarms_of(members);
    out.dimensions = attempt([&] { return metrics::dimensions(members); });
    out.namespace_ = text_or_none(members, "Namespace");
    out.metric_name = text_or_none(members, "MetricName");
    // Statistic, Unit and Period stay raw JSON here, so a value that no alarm could have is not
    // refused at this point.
    out.statistic = given(members, "Statistic");
    out.unit = given(members, "Unit");
    out.period = given(members, "Period");
    return out;
}

// The AlarmNames of DeleteAlarms, EnableAlarmActions and DisableAlarmActions.
svc::Texts alarm_names(const json& members) {
    return attempt([&] {
        const json& names = svc::array(members, "AlarmNames");
        // Emptiness is tested separately because these operations need at least one name, whereas
        // DescribeAlarms may go without the list altogether.
        if (names.empty() || !svc::text_list(names, kMaxNames))
            throw invalid_value("AlarmNames requires 1..100 names");
        return names.get<std::vector<std::string>>();
    });
}

// One handler for three operations that differ only in the type they produce; the table
// instantiates it with each Change.
template <class Change>
svc::Request named_alarms(const json& members) {
    return Change{alarm_names(members)};
}

// Makes an owned string, so the request does not depend on the JSON document staying alive.
svc::Text text(const json& members, std::string_view name) {
    return attempt([&] { return std::string(svc::text(members, name)); });
}

svc::Request set_alarm_state(const json& members) {
    svc::SetAlarmState out;
    out.alarm_name = text(members, "AlarmName");
    out.state_value = attempt([&] {
        const std::string_view state = svc::text(members, "StateValue");
        if (state != "OK" && state != "ALARM" && state != "INSUFFICIENT_DATA") {
            throw invalid_value("StateValue");
        }
        return std::string(state);
    });
    out.state_reason =
        attempt([&] { return svc::string(members, "StateReason", kMaxStateReason); });
    out.state_reason_data = attempt([&] {
        const json* data = member(members, "StateReasonData");
        if (data == nullptr) return std::optional<std::string>();
        if (!data->is_string()) throw invalid_value("StateReasonData");
        // Parses only to prove that the text is JSON. The result is dropped and the caller's
        // original text is kept, spacing included. Whatever the parser throws is turned into the
        // one refusal below.
        try {
            models::json::parse(data->get_ref<const std::string&>());
        } catch (const std::exception&) {
            throw invalid_value("StateReasonData must encode JSON");
        }
        return std::optional(data->get<std::string>());
    });
    return out;
}

// Reads through time_millis, while the metric operations use svc::time; the two results must not
// be compared without converting.
svc::Member<std::optional<std::int64_t>> date(const json& members, std::string_view name) {
    return attempt([&] {
        const json* value = member(members, name);
        return value == nullptr ? std::optional<std::int64_t>()
                                : std::optional<std::int64_t>(svc::time_millis(*value));
    });
}

svc::Request describe_alarm_history(const json& members) {
    svc::DescribeAlarmHistory out;
    out.start_date = date(members, "StartDate");
    out.end_date = date(members, "EndDate");
    out.alarm_name = text_filter(members, "AlarmName");
    out.history_item_type = text_filter(members, "HistoryItemType");
    // Any value other than "TimestampAscending", even an unknown one, means not ascending and is
    // not refused, unlike ScanBy in GetMetricData.
    out.ascending = member_or_null(members, "ScanBy") == "TimestampAscending";
    out.page = page_request(members, "AlarmHistoryItems", kAlarmPage);
    return out;
}

// ---- the tags

svc::Request tag_resource(const json& members) {
    return svc::TagResource{text(members, "ResourceARN"), tags(members)};
}

svc::Request untag_resource(const json& members) {
    return svc::UntagResource{text(members, "ResourceARN"), attempt([&] {
                                  std::vector<std::string> keys;
                                  for (const json& key : svc::array(members, "TagKeys")) {
                                      // One key that is not text refuses the whole list, so no
                                      // partial set of keys is handed on for removal.
                                      if (!key.is_string()) throw invalid_value("TagKeys");
                                      keys.push_back(key.get<std::string>());
                                  }
                                  return keys;
                              })};
}

svc::Request list_tags_for_resource(const json& members) {
    return svc::ListTagsForResource{text(members, "ResourceARN")};
}

// ---- the dashboards

svc::Request put_dashboard(const json& members) {
    svc::PutDashboard out;
    out.dashboard_name = attempt([&] {
        std::string name = svc::string(members, "DashboardName", kMaxDashboardName);
        // Only ASCII letters, digits, underscore and hyphen pass: "ops-1" is accepted, "ops.1" and
        // names with accents or spaces are not.
        const bool valid = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
        if (!valid) throw invalid_value("Invalid DashboardName");
        return name;
    });
    out.dashboard_body = attempt([&] {
        const std::string_view body = svc::text(members, "DashboardBody");
        // Counts bytes, not characters, and comes before parsing so that an oversized body costs
        // no parse.
        if (body.size() > kMaxBody) throw invalid_value("DashboardBody exceeds 1 MiB");
        json parsed;
        try {
            // The reader's nesting bound applies: a body nested deeper is not JSON to us.
            parsed = models::json::parse(body);
        } catch (const std::exception&) {
            throw invalid_value("DashboardBody must be JSON");
        }
        // Keeps the text as sent beside the result of the validation. validate_dashboard runs
        // outside the try block, so a refusal of its own is not replaced by "must be JSON".
        return svc::DashboardBody{std::string(body), svc::dashboards::validate_dashboard(parsed)};
    });
    out.tags = tags(members);
    return out;
}

svc::Request get_dashboard(const json& members) {
    return svc::GetDashboard{text(members, "DashboardName")};
}

svc::Request list_dashboards(const json& members) {
    return svc::ListDashboards{text_filter(members, "DashboardNamePrefix"),
                               page_request(members, "DashboardEntries", kDashboardPage)};
}

svc::Request delete_dashboards(const json& members) {
    return svc::DeleteDashboards{attempt([&] {
        const json& names = svc::array(members, "DashboardNames");
        // As with alarm names, the entries are proved to be text before the conversion, and an
        // empty list is refused.
        if (names.empty() || !svc::text_list(names, kMaxDeleted)) {
            throw invalid_value("DashboardNames");
        }
        return names.get<std::vector<std::string>>();
    })};
}

// The table's handlers return svc::Request, while put_metric_data returns its concrete type for
// callers inside the process; this wrapper joins the two.
svc::Request put_metric_data_request(const json& members) { return put_metric_data(members); }

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"PutMetricData", false, put_metric_data_request},
    {"GetMetricStatistics", true, get_metric_statistics},
    {"GetMetricData", true, get_metric_data},
    {"ListMetrics", true, list_metrics},
    {"PutMetricAlarm", false, put_metric_alarm},
    {"DescribeAlarms", true, describe_alarms},
    {"DescribeAlarmsForMetric", true, describe_alarms_for_metric},
    {"DeleteAlarms", false, named_alarms<svc::DeleteAlarms>},
    {"SetAlarmState", false, set_alarm_state},
    {"EnableAlarmActions", false, named_alarms<svc::EnableAlarmActions>},
    {"DisableAlarmActions", false, named_alarms<svc::DisableAlarmActions>},
    {"DescribeAlarmHistory", true, describe_alarm_history},
    {"TagResource", false, tag_resource},
    {"UntagResource", false, untag_resource},
    {"ListTagsForResource", true, list_tags_for_resource},
    {"PutDashboard", false, put_dashboard},
    {"GetDashboard", true, get_dashboard},
    {"ListDashboards", true, list_dashboards},
    {"DeleteDashboards", false, delete_dashboards},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

// Gives a null pointer for a name that is not in the table, which callers must test for. The table
// is a constant with static lifetime.
const Operation* operation_named(std::string_view name) { return operations_table.find(name); }

std::span<const Operation> operation_rows() { return operations_table.rows(); }

// An unknown operation is thrown at once, because there is no request type to hold the refusal;
// refusals of single members come back inside the result.
svc::Request request_of(std::string_view operation, const json& members) {
    const auto* row = operation_named(operation);
    if (row == nullptr) throw AwsError::unsupported_operation("monitoring", operation);
    return row->handler(members);
}

svc::PutMetricData put_metric_data(const json& members) {
    svc::PutMetricData out;
    out.unsupported = unsupported(members, {"EntityMetricData", "StrictEntityValidation"});
    out.namespace_ = text(members, "Namespace");
    out.metric_data = attempt([&] {
        const json& data = svc::array(members, "MetricData");
        if (data.empty() || data.size() > kMaxMetricData) {
            throw invalid_value("MetricData requires 1..1000 members");
        }
        // This vector is local to the lambda and hides the outer `out`; returning it fills
        // metric_data.
        std::vector<svc::MetricDatum> out;
        out.reserve(data.size());
        // datum stores refusals instead of throwing them, so the vector keeps one entry per
        // element, in order, even when some are bad.
        for (const json& element : data) out.push_back(datum(members, element));
        return out;
    });
    return out;
}

// Throws on bad input, so callers wrap it in attempt. A window it returns has passed the period
// checks, which is what lets point_count divide by the period.
svc::Range range_of(const json& members) {
    svc::Range window;
    window.start = svc::time(member_or_null(members, "StartTime"));
    window.end = svc::time(member_or_null(members, "EndTime"));
    window.period = svc::integer(members, "Period", 60);
    // The start must lie strictly before the end, so an empty window is refused. The period must
    // be whole minutes up to a day: 120 passes, 90 does not.
    const bool valid = window.start < window.end && window.end - window.start <= kMaxWindow &&
                       window.period >= 60 && window.period <= 86400 && window.period % 60 == 0;
    if (!valid) throw invalid_value("Invalid time range or standard period");
    // Adjusted only after the checks, so the limit on the window's length is judged on the times
    // as sent, while point_count works with the adjusted start.
    window.start = metrics::minute_of(window.start);
    return window;
}

svc::PageRequest page_request(const json& members, std::string_view list, std::size_t largest) {
    svc::PageRequest out;
    // The scope is built from the list's name and all members except NextToken. With the token
    // left in, the second page would have a different scope from the first. It must be set before
    // the cursor, whose lambda reads it to interpret the token.
    out.scope.text = paging::scope_of({std::string(list), paging::without(members, {"NextToken"})});
    out.cursor = attempt([&] {
        const auto& refusals = svc::page_refusals();
        // Without a token, reading starts at the beginning of the list.
        std::uint64_t offset = 0;
        if (const json* token = member(members, "NextToken")) {
            if (!token->is_string()) throw invalid_value("NextToken");
            offset = paging::offset(token->get<std::string>(), out.scope, refusals);
        }
        std::optional<std::int64_t> size;
        if (const json* records = member(members, "MaxRecords")) {
            // The JSON library keeps unsigned and signed integers apart, and is_number_integer is
            // true for both. An unsigned value is taken only if it fits the signed type;
            // 9223372036854775808 is one too large and falls through to the refusal.
            if (records->is_number_unsigned() &&
                records->get<std::uint64_t>() <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                size = static_cast<std::int64_t>(records->get<std::uint64_t>());
            } else if (records->is_number_integer() && !records->is_number_unsigned()) {
                // Reached by negative numbers and by the signed value get_metric_data sets itself.
                // The range is left for page_size to judge.
                size = records->get<std::int64_t>();
            } else {
                // Fractions land here too: 10.0 is a floating-point number to the JSON library and
                // is refused, although it is whole.
                throw invalid_value("MaxRecords");
            }
        }
        return svc::PageRequest::Cursor{offset,
                                        paging::page_size(size, {largest, largest}, refusals)};
    });
    return out;
}

}  // namespace quoravin::routes::cloudwatch
