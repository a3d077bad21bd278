/*
 * Turns one decoded call into what authorization needs. targets checks the operation against the
 * served table, collects resources in the branch for that operation, and pairs each resource with
 * the same action name. condition_keys reads the input separately and is more lenient: where
 * targets refuses a member of the wrong type that it needs, condition_keys leaves it out.
 */
#include "routes/cloudwatch/actions.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "models/cloudwatch/arns.hpp"
#include "models/error.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "services/cloudwatch/input.hpp"

namespace quoravin::routes::cloudwatch::actions {

namespace {

using models::cloudwatch::alarm_arn;
using models::cloudwatch::dashboard_arn;
using nlohmann::json;
using services::cloudwatch::invalid_value;
using services::cloudwatch::member;

// The text member `name`, else the refusal naming it.
const std::string& named(const json& input, const char* name) {
    // The result refers into the input and is valid only as long as the input is. An empty text is
    // accepted here.
    const json* value = member(input, name);
    if (value == nullptr || !value->is_string()) throw invalid_value(name);
    return value->get_ref<const std::string&>();
}

bool one_of(std::string_view operation, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

}  // namespace

std::vector<models::endpoint::PermissionTarget> targets(std::string_view region,
                                                        std::string_view account,
                                                        std::string_view operation,
                                                        const json& input) {
    // Must come first: the last branch below takes whatever name no earlier branch matched, so an
    // unknown operation would otherwise be treated as a tagging call.
    if (operation_named(operation) == nullptr) {
        throw AwsError::unsupported_operation("monitoring", operation);
    }
    std::vector<std::string> resources;
    if (one_of(operation, {"ListMetrics", "PutMetricData", "GetMetricData", "GetMetricStatistics",
                           "ListDashboards", "DescribeAlarmsForMetric"})) {
        resources.emplace_back("*");
    } else if (one_of(operation, {"PutMetricAlarm", "SetAlarmState"})) {
        resources.push_back(alarm_arn(region, account, named(input, "AlarmName")));
    } else if (operation == "DescribeAlarmHistory") {
        // The name is optional for this operation, so a missing or non-text one widens the target
        // to "*" where named would refuse.
        const json* name = member(input, "AlarmName");
        resources.push_back(name != nullptr && name->is_string()
                                ? alarm_arn(region, account, name->get_ref<const std::string&>())
                                : std::string("*"));
    } else if (one_of(operation, {"DeleteAlarms", "EnableAlarmActions", "DisableAlarmActions",
                                  "DescribeAlarms"})) {
        const json* names = member(input, "AlarmNames");
        // With a list, each name becomes its own target. Without one, DescribeAlarms means all
        // alarms and gets "*", while the three changing operations add nothing and are refused
        // further down.
        if (names != nullptr && names->is_array()) {
            for (const json& name : *names) {
                if (!name.is_string()) throw invalid_value("AlarmNames");
                resources.push_back(alarm_arn(region, account, name.get_ref<const std::string&>()));
            }
        } else if (operation == "DescribeAlarms") {
            resources.emplace_back("*");
        }
    } else if (one_of(operation, {"PutDashboard", "GetDashboard"})) {
        resources.push_back(dashboard_arn(account, named(input, "DashboardName")));
    } else if (operation == "DeleteDashboards") {
        const json* names = member(input, "DashboardNames");
        if (names == nullptr || !names->is_array()) throw invalid_value("DashboardNames");
        for (const json& name : *names) {
            if (!name.is_string()) throw invalid_value("DashboardNames");
            resources.push_back(dashboard_arn(account, name.get_ref<const std::string&>()));
        }
    } else {
        // The tagging operations.
        resources.push_back(named(input, "ResourceARN"));
    }
    // Reached with no resources when a list of names is empty, also for DescribeAlarms, or when a
    // changing alarm operation has no list. It keeps the promise that the result holds at least
    // one target.
    if (resources.empty()) throw invalid_value("Empty authorization targets");
    const std::string action = "cloudwatch:" + std::string(operation);
    std::vector<models::endpoint::PermissionTarget> out;
    out.reserve(resources.size());
    // Order and duplicates are kept: DeleteAlarms with "a", "b" gives two targets, both with the
    // action "cloudwatch:DeleteAlarms".
    for (auto& resource : resources) out.push_back({action, std::move(resource)});
    return out;
}

models::authorization::Context condition_keys(std::string_view operation,
                                              const nlohmann::json& input) {
    models::authorization::Context context;
    if (!input.is_object()) return context;
    if (operation == "PutMetricData") {
        const json* found = member(input, "Namespace");
        if (found != nullptr && found->is_string()) {
            context["cloudwatch:namespace"] = {found->get<std::string>()};
        }
    }
    const json* tags = member(input, "Tags");
    if (tags == nullptr || !tags->is_array()) return context;
    std::vector<std::string> keys;
    for (const auto& tag : *tags) {
        // A malformed tag is skipped without dropping the good ones around it.
        if (!tag.is_object()) continue;
        const auto key = tag.find("Key");
        const auto value = tag.find("Value");
        if (key == tag.end() || value == tag.end() || !key->is_string() || !value->is_string()) {
            continue;
        }
        // A key given twice keeps its last value here, but appears twice in the list of keys.
        context["aws:RequestTag/" + key->get<std::string>()] = {value->get<std::string>()};
        keys.push_back(key->get<std::string>());
    }
    // Set only when a tag was read, so a call without usable tags has no such key at all, not an
    // empty one.
    if (!keys.empty()) context["aws:TagKeys"] = std::move(keys);
    return context;
}

}  // namespace quoravin::routes::cloudwatch::actions
