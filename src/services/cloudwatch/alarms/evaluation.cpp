/*
 * Turns a tally of datapoints into an alarm state and its reason text, and tests one value against
 * a threshold. The functions keep no state: the result depends on the arguments alone.
 */
#include "services/cloudwatch/alarms/evaluation.hpp"

#include <fmt/format.h>

#include "models/error.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch::alarms {

std::string decide(const Tally& tally, std::string_view treat_missing,
                   const nlohmann::json& current) {
    const std::int64_t missing = tally.periods - tally.real;
    const bool alarm = tally.breaching >= tally.needed;
    if (missing == 0) return alarm ? "ALARM" : "OK";
    // Missing data keeps the current state, even when enough real datapoints breach.
    if (treat_missing == "ignore") {
        return current.is_string() ? current.get<std::string>() : "INSUFFICIENT_DATA";
    }
    // Missing periods count as breaching: with 1 breaching, 2 missing and 3 needed the state is
    // ALARM.
    if (treat_missing == "breaching")
        return tally.breaching + missing >= tally.needed ? "ALARM" : "OK";
    if (treat_missing == "notBreaching") return alarm ? "ALARM" : "OK";
    // Any other treatment ends here. With 3 needed of 5 periods and none breaching, 3 real
    // datapoints give OK (3 > 2), while 2 give INSUFFICIENT_DATA.
    if (alarm) return "ALARM";
    // So many real datapoints do not breach that M cannot be reached even if every missing one
    // breached.
    return tally.real - tally.breaching > tally.periods - tally.needed ? "OK" : "INSUFFICIENT_DATA";
}

std::string reason(const Tally& tally) {
    return fmt::format(
        "{} breaching datapoints of {} real datapoints; {} missing, {} of {} required",
        tally.breaching, tally.real, tally.periods - tally.real, tally.needed, tally.periods);
}

bool breaches(std::string_view comparison, double value, double threshold) {
    if (comparison == "GreaterThanThreshold") return value > threshold;
    if (comparison == "GreaterThanOrEqualToThreshold") return value >= threshold;
    if (comparison == "LessThanThreshold") return value < threshold;
    if (comparison == "LessThanOrEqualToThreshold") return value <= threshold;
    // An unknown operator is thrown, not taken as "does not breach".
    throw invalid_value("ComparisonOperator");
}

}  // namespace quoravin::services::cloudwatch::alarms
