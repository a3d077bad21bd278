/*
 * Checks the two functions of the CloudWatch rows with tables of cases: the resources an operation
 * names, the refusals for input that lacks what a target needs, and the condition keys. The cases
 * build their JSON input directly, so no request is decoded and no endpoint or service is
 * involved.
 */
#include "routes/cloudwatch/actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support/refusal.hpp"

namespace quoravin::routes::cloudwatch::actions {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// Fixed, so that the expected ARNs can be written out in full.
constexpr const char* kAccount = "123456789012";

// Checks the action of every target on the way and returns only the resources, which lets the
// cases below list plain texts. Order is kept and therefore compared.
std::vector<std::string> resources(std::string_view operation, const json& input) {
    std::vector<std::string> out;
    for (const auto& target : targets("eu-west-1", kAccount, operation, input)) {
        EXPECT_EQ(target.action, "cloudwatch:" + std::string(operation));
        out.push_back(target.resource);
    }
    return out;
}

TEST(CloudWatchPermissions, NamesTheResourcesOfEachOperation) {
    // An alarm ARN carries the region, while in a dashboard ARN that field is empty, hence the two
    // colons in a row.
    const std::string alarm = "arn:aws:cloudwatch:eu-west-1:123456789012:alarm:";
    const std::string dashboard = "arn:aws:cloudwatch::123456789012:dashboard/";
    struct Case {
        std::string operation;
        json input;
        std::vector<std::string> resources;
    };
    // DescribeAlarms appears without and with a list to show "*" against one target per name. The
    // AlarmName 5 shows that DescribeAlarmHistory falls back to "*" and does not refuse.
    const Case cases[] = {
        {"PutMetricData", {{"Namespace", "App"}}, {"*"}},
        {"ListDashboards", json::object(), {"*"}},
        {"DescribeAlarms", json::object(), {"*"}},
        {"DescribeAlarms", {{"AlarmNames", {"a", "b"}}}, {alarm + "a", alarm + "b"}},
        {"SetAlarmState", {{"AlarmName", "a"}}, {alarm + "a"}},
        {"DescribeAlarmHistory", {{"AlarmName", 5}}, {"*"}},
        {"DescribeAlarmHistory", {{"AlarmName", "h"}}, {alarm + "h"}},
        {"PutDashboard", {{"DashboardName", "d"}}, {dashboard + "d"}},
        {"DeleteDashboards", {{"DashboardNames", {"d", "e"}}}, {dashboard + "d", dashboard + "e"}},
        {"TagResource", {{"ResourceARN", "arn:x"}}, {"arn:x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resources(c.operation, c.input), c.resources) << c.operation << c.input.dump();
    }
}

TEST(CloudWatchPermissions, RefusesInputTheTargetsNeed) {
    struct Case {
        std::string operation;
        json input;
        Refusal refusal;
    };
    // These refusals share code and status, so a case differs only in the message, which is mostly
    // the name of the member at fault.
    const auto invalid = [](std::string message) {
        return Refusal{"InvalidParameterValue", std::move(message), 400};
    };
    // In the list "a", 1 the good first name does not help: the whole call is refused. An absent
    // and an empty list both end in the message about empty targets. The lower-case
    // "getmetricdata" shows that operation names are matched with their case.
    const Case cases[] = {
        {"PutMetricAlarm", json::object(), invalid("AlarmName")},
        {"DeleteAlarms", {{"AlarmNames", {"a", 1}}}, invalid("AlarmNames")},
        {"DeleteAlarms", json::object(), invalid("Empty authorization targets")},
        {"DescribeAlarms", {{"AlarmNames", json::array()}}, invalid("Empty authorization targets")},
        {"GetDashboard", {{"DashboardName", 1}}, invalid("DashboardName")},
        {"DeleteDashboards", {{"DashboardNames", "d"}}, invalid("DashboardNames")},
        {"UntagResource", json::object(), invalid("ResourceARN")},
        {"PutCompositeAlarm", json::object(),
         {"InvalidAction", "The action PutCompositeAlarm is not supported by monitoring", 400}},
        {"getmetricdata", json::object(),
         {"InvalidAction", "The action getmetricdata is not supported by monitoring", 400}},
    };
    for (const auto& c : cases) {
        // The refusal is compared whole, so a right code with a wrong message still fails.
        EXPECT_EQ(refusal_of([&] { targets("eu-west-1", kAccount, c.operation, c.input); }),
                  c.refusal)
            << c.operation;
    }
}

TEST(CloudWatchEndpoint, ConditionKeysComeFromTheDecodedInput) {
    struct Case {
        std::string operation;
        json input;
        models::authorization::Context expected;
    };
    // The same Namespace gives a key for PutMetricData and none for ListMetrics, and the number 5
    // gives none either. Of the three tags, the one with a numeric Key and the bare text "odd" are
    // skipped, leaving "team" alone.
    const Case cases[] = {
        {"PutMetricData", {{"Namespace", "App"}}, {{"cloudwatch:namespace", {"App"}}}},
        {"ListMetrics", {{"Namespace", "App"}}, {}},
        {"PutMetricData", {{"Namespace", 5}}, {}},
        // Positions count every element; only text pairs become keys.
        {"PutMetricAlarm",
         {{"Tags", {{{"Key", 1}, {"Value", "x"}}, {{"Key", "team"}, {"Value", "a"}}, "odd"}}},
         {{"aws:RequestTag/team", {"a"}}, {"aws:TagKeys", {"team"}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(condition_keys(c.operation, c.input), c.expected) << c.input.dump();
    }
}

}  // namespace
}  // namespace quoravin::routes::cloudwatch::actions
