// The ARN builders of the data and messaging services: each writes exactly the text clients and
// stored records hold, and each kind check accepts what begins with its service's prefix alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/cloudwatch/arns.hpp"
#include "models/dynamodb/arns.hpp"
#include "models/events/arns.hpp"
#include "models/kinesis/arns.hpp"
#include "models/kms/arns.hpp"
#include "models/lambda/arns.hpp"
#include "models/logs/arns.hpp"
#include "models/secretsmanager/arns.hpp"
#include "models/ses/arns.hpp"
#include "models/sns/arns.hpp"
#include "models/sqs/arns.hpp"
#include "models/ssm/arns.hpp"
#include "models/states/arns.hpp"

namespace quoravin::models {
namespace {

// Shared by the builder rows below, whose expected texts spell both values out again; changing
// either one here means changing those texts too.
constexpr std::string_view region = "eu-west-2";
constexpr std::string_view account = "123456789012";

// The expected ARNs are written in full instead of being joined from the constants, so a misplaced
// separator in a builder cannot be repeated in the expectation. They all begin "arn:aws:", so the
// test holds for an installation in the "aws" partition.
TEST(ServiceArns, EachBuilderWritesTheTextClientsHold) {
    // Rows with an empty name pin the builders' use as prefixes: the text must keep its last
    // separator, as in "function:" or "table/". Global tables and dashboards leave the region
    // empty but keep its colon, and the integration ARN leaves the account empty as well. A rule
    // on the "default" bus omits the bus from its path, while one on "orders" includes it. The
    // service setting's name brings its own leading slash, so none may be added after
    // "servicesetting".
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {sns::topic_arn(region, account, "alerts"), "arn:aws:sns:eu-west-2:123456789012:alerts"},
        {sns::topic_arn(region, account, ""), "arn:aws:sns:eu-west-2:123456789012:"},
        {sns::region_prefix(region), "arn:aws:sns:eu-west-2:"},
        {sqs::queue_arn(region, account, "jobs.fifo"),
         "arn:aws:sqs:eu-west-2:123456789012:jobs.fifo"},
        {sqs::region_prefix(region), "arn:aws:sqs:eu-west-2:"},
        {lambda::function_arn(region, account, "resize"),
         "arn:aws:lambda:eu-west-2:123456789012:function:resize"},
        {lambda::function_arn(region, account, "resize", "live"),
         "arn:aws:lambda:eu-west-2:123456789012:function:resize:live"},
        {lambda::function_arn(region, account, ""),
         "arn:aws:lambda:eu-west-2:123456789012:function:"},
        {lambda::event_source_mapping_arn(region, account, "a1-b2"),
         "arn:aws:lambda:eu-west-2:123456789012:event-source-mapping:a1-b2"},
        {states::state_machine_arn(region, account, "flow"),
         "arn:aws:states:eu-west-2:123456789012:stateMachine:flow"},
        {states::execution_arn(region, account, "flow", "run-1"),
         "arn:aws:states:eu-west-2:123456789012:execution:flow:run-1"},
        {states::integration_arn("lambda:invoke"), "arn:aws:states:::lambda:invoke"},
        {dynamodb::table_arn(region, account, "Music"),
         "arn:aws:dynamodb:eu-west-2:123456789012:table/Music"},
        {dynamodb::table_arn(region, account, ""),
         "arn:aws:dynamodb:eu-west-2:123456789012:table/"},
        {dynamodb::global_table_arn(account, "Music"),
         "arn:aws:dynamodb::123456789012:global-table/Music"},
        {kinesis::stream_arn(region, account, "clicks"),
         "arn:aws:kinesis:eu-west-2:123456789012:stream/clicks"},
        {kms::key_arn(region, account, "0b7c-11"),
         "arn:aws:kms:eu-west-2:123456789012:key/0b7c-11"},
        {logs::log_group_arn(region, account, "/aws-dynamodb/imports:*"),
         "arn:aws:logs:eu-west-2:123456789012:log-group:/aws-dynamodb/imports:*"},
        {events::event_bus_arn(region, account, "orders"),
         "arn:aws:events:eu-west-2:123456789012:event-bus/orders"},
        {events::rule_arn(region, account, "default", "nightly"),
         "arn:aws:events:eu-west-2:123456789012:rule/nightly"},
        {events::rule_arn(region, account, "orders", "nightly"),
         "arn:aws:events:eu-west-2:123456789012:rule/orders/nightly"},
        {cloudwatch::alarm_arn(region, account, "high cpu"),
         "arn:aws:cloudwatch:eu-west-2:123456789012:alarm:high cpu"},
        {cloudwatch::dashboard_arn(account, "ops"),
         "arn:aws:cloudwatch::123456789012:dashboard/ops"},
        {ses::identity_arn(region, account, "example.com"),
         "arn:aws:ses:eu-west-2:123456789012:identity/example.com"},
        {ses::ses_arn(region, account, "configuration-set/main"),
         "arn:aws:ses:eu-west-2:123456789012:configuration-set/main"},
        {secretsmanager::secret_arn(region, account, "db-AbC123"),
         "arn:aws:secretsmanager:eu-west-2:123456789012:secret:db-AbC123"},
        {ssm::parameter_arn_prefix(region, account),
         "arn:aws:ssm:eu-west-2:123456789012:parameter/"},
        {ssm::service_setting_arn(region, account, "/ssm/parameter-store/default-parameter-tier"),
         "arn:aws:ssm:eu-west-2:123456789012:servicesetting/ssm/parameter-store/"
         "default-parameter-tier"},
    };
    // A mismatch does not stop the loop, so one run reports every builder that is off.
    for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

// Runs the same seven texts against each check, with the service's name put into them.
TEST(ServiceArns, KindChecksTakeTheServicePrefixOnly) {
    using Check = std::function<bool(std::string_view)>;
    // `std::function` gives the checks of different namespaces one type, so that they fit in one
    // table.
    const std::vector<std::pair<Check, std::string_view>> checks = {
        {sns::sns_arn, "sns"},
        {lambda::lambda_arn, "lambda"},
        {states::states_arn, "states"},
        {dynamodb::dynamodb_arn, "dynamodb"},
        {logs::logs_arn, "logs"},
        {events::events_arn, "events"},
        {cloudwatch::cloudwatch_arn, "cloudwatch"},
        {secretsmanager::secretsmanager_arn, "secretsmanager"},
    };
    for (const auto& [check, service] : checks) {
        // An owned string, because the texts below are joined with `+`, which does not take a
        // string view beside a literal.
        const std::string name(service);
        // Adds the service to any failure in this pass, as the bare name row alone would not tell
        // which prefix was tried.
        SCOPED_TRACE(name);
        // For "sns", the bare prefix "arn:aws:sns:" is enough, and whatever follows it is not
        // examined. "arn:aws:sns" lacks the closing colon, and "arn:aws:snsx:" would slip through
        // a check that forgot that colon. The "aws-cn" row refuses another partition, and "xarn:"
        // catches a check that searches inside the text instead of at its start.
        const std::vector<std::pair<std::string, bool>> cases = {
            {"arn:aws:" + name + ":", true},
            {"arn:aws:" + name + ":eu-west-2:123456789012:anything/at:all", true},
            {"arn:aws:" + name, false},
            {"arn:aws:" + name + "x:eu-west-2:123456789012:a", false},
            {"arn:aws-cn:" + name + ":eu-west-2:123456789012:a", false},
            {"xarn:aws:" + name + ":eu-west-2:123456789012:a", false},
            {name, false},
        };
        // The text is printed because the two compared values are only booleans.
        for (const auto& [text, accepted] : cases) EXPECT_EQ(check(text), accepted) << text;
    }
}

}  // namespace
}  // namespace quoravin::models
