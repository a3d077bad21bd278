#include "services/cloudwatch/alarms/definition.hpp"

#include <cmath>

#include "models/error.hpp"
#include "models/sns/arns.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch::alarms {

using nlohmann::json;

namespace {

constexpr double kMaxThreshold = 2.3485425827738332e108;  // 2^360

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        if (value == name) return true;
    }
    return false;
}

void check_window(const json& input) {
    const std::int64_t period = integer(input, "Period", 0);
    const std::int64_t periods = integer(input, "EvaluationPeriods", 0);
    const std::int64_t needed = integer(input, "DatapointsToAlarm", periods);
    // period × periods ≤ 86400 is read as periods ≤ 86400 / period, which cannot overflow.
    const bool valid = period >= 60 && period % 60 == 0 && periods >= 1 && needed >= 1 &&
                       needed <= periods && periods <= kMaxWindow / period;
    if (!valid) {
        throw invalid_value(
            "Standard alarms require periods in whole minutes and a window <= 1 day");
    }
}

void check_actions(const json& input, const std::string& prefix) {
    for (const char* list_name : {"AlarmActions", "OKActions", "InsufficientDataActions"}) {
        const json* list = member(input, list_name);
        if (list == nullptr) continue;
        if (!list->is_array()) throw invalid_value(list_name);
        if (list->size() > kMaxActions) throw invalid_value("At most five alarm actions");
        for (const json& action : *list) {
            if (!action.is_string()) throw invalid_value("Invalid action ARN");
            const auto& arn = action.get_ref<const std::string&>();
            const std::string_view topic =
                std::string_view(arn).substr(arn.starts_with(prefix) ? prefix.size() : arn.size());
            if (!arn.starts_with(prefix) || topic.empty() || topic.find(':') != topic.npos) {
                throw invalid_value(
                    "Only same-account, same-region SNS alarm actions are supported");
            }
        }
    }
}

}  // namespace

bool valid_threshold(const json& value) {
    if (!value.is_number()) return false;
    const double threshold = value.get<double>();
    return std::isfinite(threshold) && std::fabs(threshold) <= kMaxThreshold;
}

AlarmDefinition check_alarm(std::string_view region, std::string_view account, const json& input) {
    reject(input, {"Metrics", "ExtendedStatistic", "ThresholdMetricId",
                   "EvaluateLowSampleCountPercentile", "EvaluationState", "AlarmRule"});
    AlarmDefinition out;
    out.name = string(input, "AlarmName", kMaxAlarmName);
    const auto identity = metrics::identity(region, text(input, "Namespace"), input);
    out.dimensions = identity.dimensions;
    if (!one_of(text(input, "Statistic"),
                {"Sum", "Minimum", "Maximum", "Average", "SampleCount"})) {
        throw invalid_value("Only basic alarm statistics are supported");
    }
    check_window(input);
    const bool comparison = one_of(text(input, "ComparisonOperator"),
                                   {"GreaterThanThreshold", "GreaterThanOrEqualToThreshold",
                                    "LessThanThreshold", "LessThanOrEqualToThreshold"});
    const json* threshold = member(input, "Threshold");
    if (!comparison || threshold == nullptr || !valid_threshold(*threshold)) {
        throw invalid_value("Invalid comparison or threshold");
    }
    out.treat_missing = member(input, "TreatMissingData") == nullptr
                            ? "missing"
                            : std::string(text(input, "TreatMissingData"));
    if (!one_of(out.treat_missing, {"missing", "ignore", "breaching", "notBreaching"})) {
        throw invalid_value("TreatMissingData");
    }
    if (const json* enabled = member(input, "ActionsEnabled");
        enabled != nullptr && !enabled->is_boolean()) {
        throw invalid_value("ActionsEnabled must be boolean");
    }
    check_actions(input, models::sns::topic_arn(region, account, ""));
    out.tags = validated_tags(member(input, "Tags"));
    return out;
}

}  // namespace quoravin::services::cloudwatch::alarms
