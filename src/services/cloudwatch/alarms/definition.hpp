// The definition of a decoded PutMetricAlarm: a standard alarm over one metric with a basic
// statistic, a window of whole minutes up to a day, a finite threshold and SNS actions of this
// account and region. Stateless, safe from any thread; the first fault is thrown as AwsError
// (400) and nothing is stored.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/cloudwatch/metrics/sample.hpp"
#include "services/cloudwatch/requests.hpp"

namespace quoravin::services::cloudwatch::alarms {

// What the commit of a checked alarm needs besides its configuration.
struct AlarmDefinition {
    std::string name;
    metrics::Dimensions dimensions;  // sorted by name
    std::string treat_missing;
    nlohmann::json tags;  // the validated tag list
};

// The members read in their order: unsupported options, AlarmName, the metric identity,
// Statistic, the window, the comparison and threshold, TreatMissingData, ActionsEnabled, the
// three action lists (each action a topic of `account` in `region`) and Tags.
AlarmDefinition check_alarm(std::string_view region, std::string_view account,
                            const PutMetricAlarm& alarm);

}  // namespace quoravin::services::cloudwatch::alarms
