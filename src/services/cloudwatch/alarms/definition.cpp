/*
 * Reads the members of a decoded PutMetricAlarm one after another, where each dereference raises
 * the refusal that member holds, and gathers what the commit needs. The order of the reads decides
 * which of several faults is reported, so the dereferences with unused results are checks too.
 */
#include "services/cloudwatch/alarms/definition.hpp"

#include "models/error.hpp"
#include "models/sns/arns.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::services::cloudwatch::alarms {

AlarmDefinition check_alarm(std::string_view region, std::string_view account,
                            const PutMetricAlarm& alarm) {
    *alarm.unsupported;
    AlarmDefinition out;
    out.name = *alarm.alarm_name;
    out.dimensions = alarm.identity->dimensions;
    *alarm.statistic;
    *alarm.window;
    *alarm.comparison;
    out.treat_missing = *alarm.treat_missing_data;
    *alarm.actions_enabled;
    const std::string prefix = models::sns::topic_arn(region, account, "");
    for (const auto& list : alarm.actions) {
        for (const auto& action : *list) {
            const std::string& arn = *action;
            // A foreign ARN gives an empty view, as substr at size() is valid; "t:1" after the
            // prefix is refused for its colon.
            const std::string_view topic =
                std::string_view(arn).substr(arn.starts_with(prefix) ? prefix.size() : arn.size());
            if (!arn.starts_with(prefix) || topic.empty() || topic.find(':') != topic.npos) {
                throw invalid_value(
                    "Only same-account, same-region SNS alarm actions are supported");
            }
        }
    }
    out.tags = *alarm.tags;
    return out;
}

}  // namespace quoravin::services::cloudwatch::alarms
