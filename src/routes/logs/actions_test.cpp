/*
 * Checks which IAM action and resource pairs `targets` yields for a CloudWatch Logs call, and
 * which error it raises when the input lacks the member that names the resource. One table pairs
 * inputs with expected targets and goes to a shared helper; a second pairs inputs with the member
 * that the error message must name.
 */
#include "routes/logs/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/action_targets.hpp"
#include "test_support/error_of.hpp"

namespace quoravin::routes::logs::actions {
namespace {

using nlohmann::json;

TEST(LogsTargets, ActionsAndResources) {
    const Scope scope{"us-east-1", "000000000000"};
    const std::string web = "arn:aws:logs:us-east-1:000000000000:log-group:/app/web";
    // A group given by name, by ARN, or by ARN with one or two trailing ":*" comes out with
    // exactly one: web + ":*:*" gives web + ":*". With both members present, logGroupName wins
    // over logGroupIdentifier, except in StartQuery, which uses both, skips the 3 and keeps the
    // repeated "/a". An empty list (StartQuery without groups) differs from nullopt (an unknown
    // operation).
    const test_support::TargetCase cases[] = {
        {"CreateLogGroup", {{"logGroupName", "/app/web"}}, Targets{{"logs:CreateLogGroup", web + ":*"}}},
        {"CreateLogGroup", {{"logGroupName", web + ":*"}}, Targets{{"logs:CreateLogGroup", web + ":*"}}},
        {"DescribeLogStreams", {{"logGroupIdentifier", web + ":*:*"}},
         Targets{{"logs:DescribeLogStreams", web + ":*"}}},
        {"DescribeLogStreams", {{"logGroupName", "/app/web"}, {"logGroupIdentifier", "/other"}},
         Targets{{"logs:DescribeLogStreams", web + ":*"}}},
        {"PutLogGroupDeletionProtection", {{"logGroupIdentifier", web}},
         Targets{{"logs:PutLogGroupDeletionProtection", web + ":*"}}},
        {"CreateLogStream", {{"logGroupName", "/app/web"}, {"logStreamName", "s1"}},
         Targets{{"logs:CreateLogStream", web + ":log-stream:s1"}}},
        {"TagResource", {{"resourceArn", web + ":*"}}, Targets{{"logs:TagResource", web + ":*"}}},
        {"DescribeLogGroups", json::object(), Targets{{"logs:DescribeLogGroups", "*"}}},
        {"PutResourcePolicy", {{"policyName", "p"}}, Targets{{"logs:PutResourcePolicy", "*"}}},
        {"StartQuery", json::object(), Targets{}},
        {"StartQuery", {{"logGroupNames", {"/a", 3, "/a"}}, {"logGroupIdentifier", web}},
         Targets{{"logs:StartQuery", "arn:aws:logs:us-east-1:000000000000:log-group:/a:*"},
                 {"logs:StartQuery", "arn:aws:logs:us-east-1:000000000000:log-group:/a:*"},
                 {"logs:StartQuery", web + ":*"}}},
        {"Frobnicate", json::object(), std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
    // Missing members name what is missing: the stream before the group, and always
    // logGroupName for a group.
    const struct {
        std::string operation;
        json input;
        // An identifier of the wrong type counts as absent: DescribeLogStreams with the number 5
        // reports logGroupName, not logGroupIdentifier.
        std::string member;
    } missing[] = {
        {"PutLogEvents", {{"logGroupName", "/app/web"}}, "logStreamName"},
        {"CreateLogStream", json::object(), "logStreamName"},
        {"DescribeLogStreams", {{"logGroupIdentifier", 5}}, "logGroupName"},
        {"TagResource", json::object(), "resourceArn"},
    };
    for (const auto& c : missing) {
        EXPECT_EQ(
            test_support::error_of([&] { targets(c.operation, scope, Input(c.input)); }).message,
            "The request must contain the parameter " + c.member)
            << c.operation;
    }
}

}  // namespace
}  // namespace quoravin::routes::logs::actions
