/*
 * Walks the widgets of a parsed dashboard body and gathers at most one message for each; only a
 * missing or oversized widget list throws. Within a widget, each failed check overwrites the
 * message of the one before, so the order of the checks decides what the caller reads and moving
 * one changes replies. Inside a metric widget's series list the rule is reversed: the walk returns
 * at its first fault, which the later property checks may then replace.
 */
#include "services/cloudwatch/dashboards/validation.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "models/cloudwatch/arns.hpp"
#include "models/error.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/metrics/sample.hpp"

namespace quoravin::services::cloudwatch::dashboards {

using models::error::AwsError;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxWidgets = 500;
constexpr std::size_t kMaxSeries = 100;
constexpr std::int64_t kColumns = 24;

// Comparing JSON with a C string is false for a value that is not a string, so numbers and null
// fail here without throwing. Case matters.
bool is_statistic(const json& value) {
    for (const char* name : {"SampleCount", "Sum", "Minimum", "Maximum", "Average"}) {
        if (value == name) return true;
    }
    return false;
}

// Accepts 60, 120 and so on up to and including the limit; 90 fails because it leaves a remainder
// of 30. A value that yields no integer fails before the range is looked at.
bool whole_minutes(const json& value, std::int64_t most) {
    const auto seconds = alarms::integer_of(value);
    return seconds && *seconds >= 60 && *seconds <= most && *seconds % 60 == 0;
}

// The layout member `name` fails unless absent or an integer in [low, high].
bool bad_layout(const json& widget, const char* name, std::int64_t low, std::int64_t high) {
    const json* value = member(widget, name);
    if (value == nullptr) return false;
    const auto number = alarms::integer_of(*value);
    return !number || *number < low || *number > high;
}

// Falls back only when the member is absent or yields no integer. An integer that bad_layout
// refused is still returned, so the grid check works with the number as given.
std::int64_t layout_or(const json& widget, const char* name, std::int64_t fallback) {
    const json* value = member(widget, name);
    const auto number = value == nullptr ? std::nullopt : alarms::integer_of(*value);
    return number.value_or(fallback);
}

bool alarm_arns(const json* alarms) {
    // The test for an empty list is needed because all_of is true when there is nothing to check.
    // The null test comes first, so a widget without the member can be passed straight in.
    return alarms != nullptr && alarms->is_array() && !alarms->empty() &&
           std::all_of(alarms->begin(), alarms->end(), [](const json& arn) {
               if (!arn.is_string()) return false;
               const auto& text = arn.get_ref<const std::string&>();
               return models::cloudwatch::cloudwatch_arn(text) && text.find(":alarm:") != text.npos;
           });
}

// The options object that may end a series.
std::optional<std::string> series_options(const json& options) {
    // Unknown keys are looked for before any value is checked, so options with both a "color" and
    // a period of 90 report the unsupported property.
    for (auto it = options.begin(); it != options.end(); ++it) {
        const auto& key = it.key();
        if (key != "label" && key != "stat" && key != "region" && key != "period") {
            return "Unsupported per-series properties";
        }
    }
    if (const json* stat = member(options, "stat"); stat != nullptr && !is_statistic(*stat)) {
        return "Unsupported series statistic";
    }
    // A series period may not exceed one day, whereas the widget's own period has no upper limit.
    if (const json* period = member(options, "period");
        period != nullptr && !whole_minutes(*period, 86400)) {
        return "Invalid series period";
    }
    if (const json* region = member(options, "region");
        region != nullptr &&
        (!region->is_string() || region->get_ref<const std::string&>().empty())) {
        return "Invalid series region";
    }
    return std::nullopt;
}

// The message of the first series that fails, or none.
std::optional<std::string> series_fault(const json& series_list, const std::string& region) {
    if (!series_list.is_array()) return "Metric widgets require metrics";
    // Holds the fields of the preceding series with its shorthand already resolved, so a run of
    // series can each lean on the one before. It is empty for the first series, where "."
    // therefore fails.
    std::vector<std::string> previous;
    for (const json& series : series_list) {
        if (!series.is_array()) return "Expression widgets are unsupported";
        if (series.empty()) return "Metric series require namespace/name and dimension pairs";
        std::vector<std::string> fields;
        for (std::size_t at = 0; at < series.size(); ++at) {
            const json& part = series[at];
            if (part.is_string()) {
                const auto& field = part.get_ref<const std::string&>();
                if (field != ".") {
                    fields.push_back(field);
                } else if (fields.size() < previous.size()) {
                    // The number of fields collected so far is the position being filled. After
                    // App, Latency, Host, a the series ".", ".", "Host", "b" becomes App, Latency,
                    // Host, b.
                    fields.push_back(previous[fields.size()]);
                } else {
                    return "Shorthand has no previous field";
                }
            } else if (part.is_object()) {
                // An options object must come last, which also keeps it from shifting the
                // positions that shorthand relies on.
                if (at + 1 != series.size()) return "Unsupported per-series properties";
                if (auto fault = series_options(part)) return fault;
            } else {
                return "Invalid metric series member";
            }
        }
        // Options are not counted here. Namespace and name make two fields and each dimension adds
        // two, so App, Latency, Host fails with three.
        if (fields.size() < 2 || fields.size() % 2 != 0) {
            return "Metric series require namespace/name and dimension pairs";
        }
        json identity = {{"MetricName", fields[1]}, {"Dimensions", json::array()}};
        for (std::size_t at = 2; at < fields.size(); at += 2) {
            identity["Dimensions"].push_back({{"Name", fields[at]}, {"Value", fields[at + 1]}});
        }
        // Called for its checks alone, with the result dropped. Catching the error turns it into
        // this widget's message, so one bad name does not end the validation of the other widgets.
        try {
            metrics::identity(region, fields[0], identity);
        } catch (const AwsError& error) {
            return error.message;
        }
        previous = std::move(fields);
    }
    return std::nullopt;
}

// The series limit is enforced here and nowhere else, so 101 series get the same message as an
// expression. An options object counts towards the size of two, so a name missing before it is
// left for series_fault to find.
bool direct_series(const json* series_list) {
    if (series_list == nullptr || !series_list->is_array() || series_list->empty() ||
        series_list->size() > kMaxSeries) {
        return false;
    }
    return std::all_of(series_list->begin(), series_list->end(), [](const json& series) {
        return series.is_array() && series.size() >= 2 &&
               std::all_of(series.begin(), series.end(), [](const json& part) {
                   return part.is_string() || (part.is_object() && !part.contains("expression") &&
                                               !part.contains("accountId"));
               });
    });
}

// The message of a metric widget's checks after its layout's, or none.
std::optional<std::string> metric_fault(const json& properties) {
    const json* region = member(properties, "region");
    // A region that is not text is treated like a missing one.
    const std::string region_text =
        region != nullptr && region->is_string() ? region->get<std::string>() : std::string();
    const json* series_list = member(properties, "metrics");
    // A missing list is passed as null, which series_fault refuses because it is not an array.
    std::optional<std::string> message =
        series_fault(series_list == nullptr ? json() : *series_list, region_text);
    if (region_text.empty()) message = "Metric widgets require region";
    if (const json* view = member(properties, "view");
        view != nullptr && *view != "timeSeries" && *view != "singleValue") {
        message = "Supported metric views: timeSeries, singleValue";
    }
    if (const json* stat = member(properties, "stat"); stat != nullptr && !is_statistic(*stat)) {
        message = "Unsupported statistic";
    }
    if (const json* period = member(properties, "period");
        period != nullptr && !whole_minutes(*period, std::numeric_limits<std::int64_t>::max())) {
        message = "Period must be a multiple of 60";
    }
    // Runs last, so its message wins over every earlier one: a widget with neither region nor
    // metrics is told about the series, not the region.
    if (!direct_series(series_list)) {
        message = "Only direct metric series are supported; expressions are unsupported";
    }
    return message;
}

std::optional<std::string> widget_fault(const json& widget) {
    std::optional<std::string> message;
    // The list order settles ties: with both x and height out of range, height is reported.
    for (const auto& [name, low, high] :
         {std::tuple{"x", 0, 23}, std::tuple{"y", 0, 100000}, std::tuple{"width", 1, 24},
          std::tuple{"height", 1, 1000}}) {
        if (bad_layout(widget, name, low, high))
            message = "Invalid layout property " + std::string(name);
    }
    std::int64_t right = 0;
    // Defaults are x 0 and width 6, so x 18 alone ends at 24 and fits, while x 19 ends at 25 and
    // does not. Overflow needs two numbers of the same sign, so the sign of x tells its direction;
    // a downward one keeps the layout message already set.
    const bool overflow =
        __builtin_add_overflow(layout_or(widget, "x", 0), layout_or(widget, "width", 6), &right);
    // A sum past the 64-bit range is beyond the grid when it overflowed upwards.
    if (overflow ? layout_or(widget, "x", 0) > 0 : right > kColumns) {
        message = "Widget extends beyond the 24-column grid";
    }
    // Stands in for properties that are missing or not an object, so the checks below report the
    // member they need. It is static because a reference to it is used for the rest of the
    // function.
    static const json none = json::object();
    const json* found = member(widget, "properties");
    const json& properties = found != nullptr && found->is_object() ? *found : none;
    const json* type = member(widget, "type");
    if (type != nullptr && *type == "alarm") {
        if (!alarm_arns(member(properties, "alarms"))) message = "Alarm widgets require alarm ARNs";
    } else if (type != nullptr && *type == "text") {
        const json* markdown = member(properties, "markdown");
        if (markdown == nullptr || !markdown->is_string())
            message = "Text widgets require markdown";
    } else if (type != nullptr && *type == "metric") {
        // Assigned only on a fault, so a layout message survives when the metric properties pass.
        if (auto fault = metric_fault(properties)) message = std::move(fault);
    } else {
        message = "Supported widget types: metric, text, alarm";
    }
    return message;
}

}  // namespace

json validate_dashboard(const json& dashboard) {
    const json* widgets = member(dashboard, "widgets");
    if (widgets == nullptr || !widgets->is_array()) {
        throw invalid_value("Dashboard requires a widgets array");
    }
    if (widgets->size() > kMaxWidgets) throw invalid_value("At most 500 widgets");
    json messages = json::array();
    for (std::size_t i = 0; i < widgets->size(); ++i) {
        if (auto message = widget_fault((*widgets)[i])) {
            // The path uses the position in the submitted list, counted from 0, so passing widgets
            // leave gaps in the numbering.
            messages.push_back(
                {{"DataPath", "/widgets/" + std::to_string(i)}, {"Message", *message}});
        }
    }
    return messages;
}

}  // namespace quoravin::services::cloudwatch::dashboards
