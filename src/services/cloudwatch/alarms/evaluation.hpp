// How an alarm's state follows from its datapoints: the count of real and breaching datapoints
// of its newest N periods, the M of N rule and the treatment of missing data, and the reason text
// that says so. Stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::cloudwatch::alarms {

// The datapoints one evaluation saw.
struct Tally {
    std::int64_t periods = 1;    // N, EvaluationPeriods
    std::int64_t needed = 1;     // M, DatapointsToAlarm
    std::int64_t real = 0;       // datapoints evaluated, 0..N
    std::int64_t breaching = 0;  // real datapoints that breach
};

// "OK", "ALARM" or "INSUFFICIENT_DATA"; under "ignore" with missing datapoints, `current` (the
// alarm's StateValue) when it is text.
std::string decide(const Tally& tally, std::string_view treat_missing,
                   const nlohmann::json& current);

// "{breaching} breaching datapoints of {real} real datapoints; {missing} missing, {M} of {N}
// required".
std::string reason(const Tally& tally);

// Whether `value` breaches `threshold` under the comparison (a NaN never does). Any other
// comparison name: "InvalidParameterValue" "ComparisonOperator".
bool breaches(std::string_view comparison, double value, double threshold);

}  // namespace quoravin::services::cloudwatch::alarms
