// The checks of a PutMetricAlarm input: a standard alarm over one metric with a basic statistic,
// a window of whole minutes up to a day, a finite threshold and SNS actions of this account and
// region. Stateless, safe from any thread; the first fault is thrown as AwsError (400) and
// nothing is stored.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/cloudwatch/metrics/sample.hpp"

namespace quoravin::services::cloudwatch::alarms {

inline constexpr std::size_t kMaxAlarmName = 255;
inline constexpr std::size_t kMaxActions = 5;
inline constexpr std::int64_t kMaxWindow = 86400;  // period × evaluation periods, seconds

// What the commit of a checked alarm needs besides the input itself.
struct AlarmDefinition {
    std::string name;
    metrics::Dimensions dimensions;  // sorted by name
    std::string treat_missing;
    nlohmann::json tags;  // the validated tag list
};

// The checks in their order: unsupported options, AlarmName, the metric identity, Statistic,
// the window, the comparison and threshold, TreatMissingData, ActionsEnabled, the three action
// lists and Tags.
AlarmDefinition check_alarm(std::string_view region, std::string_view account,
                            const nlohmann::json& input);

// Whether a threshold is a JSON number that is finite with magnitude at most 2^360.
bool valid_threshold(const nlohmann::json& value);

}  // namespace quoravin::services::cloudwatch::alarms
