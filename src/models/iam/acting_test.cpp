/*
 * Checks the table of acting sites and the functions that look rows up in it. One test spells the
 * rows out a second time and compares both lists as sets, so a row added or dropped on one side
 * only fails it. Another runs `misnamed` over the real table, where it must find nothing, and over
 * planted rows, where it must find each one. The last compares addresses to show that compile-time
 * and run-time lookups reach the same row, then checks the targets built from rows and the error
 * for an absent row.
 */
#include "models/iam/acting.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <span>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace quoravin::models::iam::acting {
namespace {

using Row =
    std::tuple<std::string_view, std::string_view, std::string_view, std::string_view, Need>;

// Every operation that hands a service a role or has it act on a target for the caller, with
// what it asks of her. A new call site is a new row here too.
TEST(ActingSites, EveryCallSiteAndWhatItNeeds) {
    constexpr auto caller = Need::caller;
    // A set, so the order of the rows here is free and need not follow the table's. The tuple
    // leaves out the kind of the target's policy, so a wrong kind passes this test; `misnamed`
    // below looks at that.
    const std::set<Row> expected{
        {"apigateway", "PutIntegration", "iam:PassRole", "apigateway.amazonaws.com", caller},
        {"apigateway", "UpdateIntegration", "iam:PassRole", "apigateway.amazonaws.com", caller},
        {"dynamodb", "ExportTableToPointInTime", "s3:PutObject", "dynamodb.amazonaws.com", caller},
        {"dynamodb", "ImportTable", "s3:GetObject", "dynamodb.amazonaws.com", caller},
        {"dynamodb", "ImportTable", "s3:ListBucket", "dynamodb.amazonaws.com", caller},
        {"ecs", "CreateService", "iam:PassRole", "ecs-tasks.amazonaws.com", caller},
        {"ecs", "RegisterTaskDefinition", "iam:PassRole", "ecs-tasks.amazonaws.com", caller},
        {"ecs", "RunTask", "iam:PassRole", "ecs-tasks.amazonaws.com", caller},
        {"ecs", "UpdateService", "iam:PassRole", "ecs-tasks.amazonaws.com", caller},
        {"ecs", "RegisterTaskDefinition", "ecr:BatchGetImage", "ecs-tasks.amazonaws.com", caller},
        {"ecs", "RegisterTaskDefinition", "ecr:GetDownloadUrlForLayer", "ecs-tasks.amazonaws.com",
         caller},
        {"ecs", "RegisterTaskDefinition", "logs:CreateLogStream", "ecs-tasks.amazonaws.com",
         caller},
        {"ecs", "RegisterTaskDefinition", "logs:PutLogEvents", "ecs-tasks.amazonaws.com", caller},
        {"ecs", "RegisterTaskDefinition", "secretsmanager:GetSecretValue",
         "ecs-tasks.amazonaws.com", caller},
        {"ecs", "RunTask", "iam:PassRole", "ecs.amazonaws.com", caller},
        {"ecs", "CreateService", "iam:PassRole", "ecs.amazonaws.com", caller},
        {"ecs", "UpdateService", "iam:PassRole", "ecs.amazonaws.com", caller},
        {"events", "PutRule", "iam:PassRole", "events.amazonaws.com", caller},
        {"events", "PutTargets", "iam:PassRole", "events.amazonaws.com", caller},
        {"events", "PutTargets", "lambda:InvokeFunction", "events.amazonaws.com", caller},
        {"events", "PutTargets", "sns:Publish", "events.amazonaws.com", caller},
        {"events", "PutTargets", "sqs:SendMessage", "events.amazonaws.com", caller},
        {"events", "PutTargets", "states:StartExecution", "events.amazonaws.com", caller},
        {"iam", "AddRoleToInstanceProfile", "iam:PassRole", "ec2.amazonaws.com", caller},
        {"lambda", "CreateFunction", "iam:PassRole", "lambda.amazonaws.com", caller},
        {"lambda", "UpdateFunctionConfiguration", "iam:PassRole", "lambda.amazonaws.com", caller},
        {"logs", "PutSubscriptionFilter", "iam:PassRole", "logs.amazonaws.com", caller},
        {"rds", "CreateDBInstance", "iam:PassRole", "monitoring.rds.amazonaws.com", caller},
        {"rds", "CreateDBInstance", "iam:PassRole", "rds.amazonaws.com", caller},
        {"rds", "ModifyDBInstance", "iam:PassRole", "monitoring.rds.amazonaws.com", caller},
        {"rds", "ModifyDBInstance", "iam:PassRole", "rds.amazonaws.com", caller},
        {"lambda", "CreateFunction", "s3:GetObject", "lambda.amazonaws.com", caller},
        {"lambda", "CreateFunction", "ecr:BatchGetImage", "lambda.amazonaws.com", caller},
        {"lambda", "CreateFunction", "ecr:GetDownloadUrlForLayer", "lambda.amazonaws.com", caller},
        {"lambda", "UpdateFunctionCode", "s3:GetObject", "lambda.amazonaws.com", caller},
        {"lambda", "UpdateFunctionCode", "ecr:BatchGetImage", "lambda.amazonaws.com", caller},
        {"lambda", "UpdateFunctionCode", "ecr:GetDownloadUrlForLayer", "lambda.amazonaws.com",
         caller},
        {"lambda", "CreateEventSourceMapping", "sqs:ReceiveMessage", "lambda.amazonaws.com",
         caller},
        {"lambda", "CreateEventSourceMapping", "sqs:DeleteMessage", "lambda.amazonaws.com", caller},
        {"lambda", "CreateEventSourceMapping", "sqs:GetQueueAttributes", "lambda.amazonaws.com",
         caller},
        {"lambda", "CreateEventSourceMapping", "dynamodb:DescribeStream", "lambda.amazonaws.com",
         caller},
        {"lambda", "CreateEventSourceMapping", "dynamodb:GetRecords", "lambda.amazonaws.com",
         caller},
        {"lambda", "CreateEventSourceMapping", "dynamodb:GetShardIterator", "lambda.amazonaws.com",
         caller},
        {"lambda", "CreateEventSourceMapping", "dynamodb:ListStreams", "lambda.amazonaws.com",
         caller},
        {"lambda", "CreateEventSourceMapping", "s3:PutObject", "lambda.amazonaws.com", caller},
        {"monitoring", "PutMetricAlarm", "sns:Publish", "cloudwatch.amazonaws.com",
         Need::caller_or_target_policy},
        {"s3", "CreateAccessGrantsLocation", "iam:PassRole", "access-grants.s3.amazonaws.com",
         caller},
        {"s3", "UpdateAccessGrantsLocation", "iam:PassRole", "access-grants.s3.amazonaws.com",
         caller},
        {"s3", "CreateBucketMetadataConfiguration", "iam:PassRole", "metadata.s3.amazonaws.com",
         caller},
        {"s3", "CreateJob", "iam:PassRole", "batchoperations.s3.amazonaws.com", caller},
        {"s3", "PutBucketNotificationConfiguration", "sqs:SendMessage", "s3.amazonaws.com", caller},
        {"s3", "PutBucketReplication", "iam:PassRole", "s3.amazonaws.com", caller},
        {"s3", "UpdateBucketMetadataAnnotationTableConfiguration", "iam:PassRole",
         "metadata.s3.amazonaws.com", caller},
        {"s3-outposts", "PutBucketReplication", "iam:PassRole", "s3-outposts.amazonaws.com",
         caller},
        {"s3files", "CreateFileSystem", "iam:PassRole", "s3files.amazonaws.com", caller},
        {"s3tables", "PutTableBucketReplication", "iam:PassRole", "s3tables.amazonaws.com", caller},
        {"s3tables", "PutTableReplication", "iam:PassRole", "s3tables.amazonaws.com", caller},
        {"secretsmanager", "RotateSecret", "lambda:InvokeFunction", "secretsmanager.amazonaws.com",
         Need::caller_and_target_policy},
        {"ses", "CreateConfigurationSetEventDestination", "sns:Publish", "ses.amazonaws.com",
         Need::caller_or_target_policy},
        {"ses", "UpdateConfigurationSetEventDestination", "sns:Publish", "ses.amazonaws.com",
         Need::caller_or_target_policy},
        {"ses", "SetIdentityNotificationTopic", "sns:Publish", "ses.amazonaws.com",
         Need::caller_or_target_policy},
        {"secretsmanager", "RotateSecret", "iam:PassRole", "secretsmanager.amazonaws.com", caller},
        {"ses", "CreateConfigurationSetEventDestination", "iam:PassRole", "ses.amazonaws.com",
         caller},
        {"ses", "UpdateConfigurationSetEventDestination", "iam:PassRole", "ses.amazonaws.com",
         caller},
        {"sns", "SetSubscriptionAttributes", "sqs:SendMessage", "sns.amazonaws.com", caller},
        {"sns", "Subscribe", "lambda:InvokeFunction", "sns.amazonaws.com", caller},
        {"sns", "Subscribe", "sqs:SendMessage", "sns.amazonaws.com", caller},
        {"sqs", "CreateQueue", "sqs:SendMessage", "sqs.amazonaws.com", caller},
        {"sqs", "SetQueueAttributes", "sqs:SendMessage", "sqs.amazonaws.com", caller},
        {"sqs", "StartMessageMoveTask", "sqs:SendMessage", "sqs.amazonaws.com", caller},
        {"states", "CreateStateMachine", "iam:PassRole", "states.amazonaws.com", caller},
        {"states", "UpdateStateMachine", "iam:PassRole", "states.amazonaws.com", caller},
        {"states", "CreateStateMachine", "lambda:InvokeFunction", "states.amazonaws.com", caller},
        {"states", "CreateStateMachine", "sqs:SendMessage", "states.amazonaws.com", caller},
        {"states", "CreateStateMachine", "sns:Publish", "states.amazonaws.com", caller},
    };
    std::set<Row> listed;
    for (const auto& row : sites) {
        // A set drops a repeated row silently, so the comparison below could not see one;
        // `emplace` reports it by returning false. The need is part of the key: the same row
        // listed with two different needs counts as two here, and it is the comparison that then
        // fails on the extra one.
        EXPECT_TRUE(
            listed.emplace(row.service, row.operation, row.action, row.principal, row.need).second)
            << row.service << " " << row.operation << " " << row.action << " is listed twice";
    }
    // Equality works both ways: it fails for a table row that is not expected and for an expected
    // row that the table lacks.
    EXPECT_EQ(listed, expected);
}

// The rows whose target policy is not the one of the service their action names: a role handed
// over carries none, and a target row's kind is the one its action's service owns.
std::vector<const Site*> misnamed(std::span<const Site> rows) {
    // The pointers lead into the caller's `rows`, so they are good only as long as that array
    // lives.
    std::vector<const Site*> out;
    for (const auto& row : rows) {
        const bool passing = row.action == pass_role_action;
        // The part of the action before the colon, such as "ecr" of "ecr:BatchGetImage". This is
        // the action's service and not the row's: a "lambda" row for "s3:GetObject" is held
        // against "s3". An action without a colon is kept whole, since `find` then gives npos.
        const auto prefix = row.action.substr(0, row.action.find(':'));
        // The conditional binds more loosely than `||`, so both tests after the colon belong to
        // target rows. `none` is tested by itself because its owner is the empty string, which
        // would match an action with nothing before its colon.
        if (passing ? row.policy != TargetPolicy::none
                    : row.policy == TargetPolicy::none || policy_owner(row.policy) != prefix) {
            // `row` is a reference to the element, so this address stays good after the loop; with
            // a copy as the loop variable it would dangle.
            out.push_back(&row);
        }
    }
    return out;
}

TEST(ActingSites, EveryTargetRowNamesItsTargetsPolicyKind) {
    EXPECT_TRUE(misnamed(sites).empty());
    // A target row of no kind, or of another service's kind, is named.
    const std::array planted{
        Site{"toy", "PutToy", "sns:Publish", "toy.amazonaws.com"},
        Site{"toy", "PutToy", "sqs:SendMessage", "toy.amazonaws.com", TargetPolicy::topic},
        Site{"toy", "PutToy", pass_role_action, "toy.amazonaws.com", TargetPolicy::function},
    };
    // Each planted row breaks the rule in its own way: the first names no policy and so defaults
    // to `none`, the second sets a topic's policy ("sns") against an "sqs" action, and the third
    // gives a handed-over role a policy. A check that found nothing at all would pass on the real
    // table but fail here.
    EXPECT_EQ(misnamed(planted).size(), planted.size());
    EXPECT_EQ(policy_owner(TargetPolicy::repository), "ecr");
    EXPECT_EQ(policy_owner(TargetPolicy::log_group), "logs");
    EXPECT_EQ(policy_owner(TargetPolicy::none), "");
}

TEST(ActingSites, RowsAreFoundByServiceOperationAndAction) {
    // A constexpr reference can bind only to an object of static storage, which a row of `sites`
    // is. That makes its address comparable with what `find` returns at run time.
    constexpr const auto& replication = site("s3", "PutBucketReplication", pass_role_action);
    EXPECT_EQ(find("s3", "PutBucketReplication", "iam:PassRole"), &replication);
    // The service and operation have a row, but not for this action.
    EXPECT_EQ(find("s3", "PutBucketReplication", "sqs:SendMessage"), nullptr);
    // "s3-outposts" and "CreateJob" both occur in the table, but in different rows: the three
    // names have to match within one row.
    EXPECT_EQ(find("s3-outposts", "CreateJob", "iam:PassRole"), nullptr);
    // The row is the first for its three names, so the result equals a target built from the
    // action and resource alone, with no principal named.
    EXPECT_EQ(
        target(replication, "arn:aws:iam::123456789012:role/r"),
        (models::endpoint::PermissionTarget{"iam:PassRole", "arn:aws:iam::123456789012:role/r"}));
    // Goes by names through `row` and then `target`, with the action filled in by `pass_role`.
    EXPECT_EQ(pass_role("lambda", "CreateFunction", "r"),
              (models::endpoint::PermissionTarget{"iam:PassRole", "r"}));
    // An operation that passes roles to several services: its first row is found by name, and
    // a target of a later one names that row's service.
    constexpr const auto& tasks = site("ecs", "RunTask", pass_role_action);
    // The fourth argument is what reaches this row: the lookup by three names stops at the earlier
    // "ecs-tasks.amazonaws.com" row.
    constexpr const auto& itself = site("ecs", "RunTask", pass_role_action, "ecs.amazonaws.com");
    EXPECT_EQ(tasks.principal, "ecs-tasks.amazonaws.com");
    EXPECT_EQ(find("ecs", "RunTask", "iam:PassRole"), &tasks);
    EXPECT_EQ(target(tasks, "r"), (models::endpoint::PermissionTarget{"iam:PassRole", "r"}));
    // `find` gives the address of `tasks` for these names, which differs from that of `itself`, so
    // `target` adds the principal.
    EXPECT_EQ(target(itself, "r"),
              (models::endpoint::PermissionTarget{"iam:PassRole", "r", "ecs.amazonaws.com"}));
    // A rule that hands over a role in an operation the table does not name is a fault of the
    // rule, not of the request.
    EXPECT_THROW(pass_role("lambda", "Invoke", "r"), std::logic_error);
    // Addresses are compared, not contents: `row` has to give the table's own element, since
    // `target` tells a first row from a later one by its address.
    EXPECT_EQ(&row("s3", "PutBucketReplication", "iam:PassRole"), &replication);
    // The operation has rows for other actions, yet none for this one, so `find` gives null and
    // `row` throws.
    EXPECT_THROW(row("states", "CreateStateMachine", "dynamodb:PutItem"), std::logic_error);
}

}  // namespace
}  // namespace quoravin::models::iam::acting
