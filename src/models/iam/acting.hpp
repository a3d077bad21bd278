// Acting for a caller: every place where a service takes a role from its caller (it then acts
// with the role's rights) or acts on another resource as a role or for her (it then reads,
// sends, publishes or invokes with its own authority). Each such place is one row of `sites`; its
// call site names the row by `site`, which fails to compile for a row the table does not hold, so
// the table is the whole list of them. A row says what the caller needs: "iam:PassRole" on the
// role (decided with "iam:PassedToService" the row's principal; an operation that passes roles to
// several services has a row for each), or the action on the target, alone, or else the target's
// own policy letting the row's principal act, or that policy besides. A target row names the kind
// of its target's own policy, which every decision on it joins
// (services/iam/authentication/acting.hpp). Constant data and pure functions; safe from any
// thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "models/endpoint.hpp"

namespace quoravin::models::iam::acting {

// What a row asks beyond the caller's own decision on the target.
enum class Need {
    // The caller's decision alone (her policies with the target's).
    caller,
    // The caller's decision, or else the target's policy letting the row's principal act.
    caller_or_target_policy,
    // The caller's decision and the target's policy letting the row's principal act.
    caller_and_target_policy,
};

// The kind of policy a target carries of its own, which a decision on it joins as the target's
// service would join it for a direct call; `none` for a role handed over.
enum class TargetPolicy {
    none,
    repository,     // an ECR repository's policy
    topic,          // an SNS topic's policy
    queue,          // an SQS queue's policy
    bucket,         // an S3 bucket's policy (and what the bucket's access control adds)
    function,       // a Lambda function's policy
    log_group,      // what CloudWatch Logs holds for a log group
    stream,         // a DynamoDB table's or stream's resource policy
    state_machine,  // a Step Functions state machine (which carries none)
    secret,         // a Secrets Manager secret's resource policy
};

// The signing name of the service that owns targets of `kind`; empty for `none`.
std::string_view policy_owner(TargetPolicy kind);

struct Site {
    // A row names its target's policy and its need in either order (a role handed over names
    // neither).
    constexpr Site(std::string_view service, std::string_view operation, std::string_view action,
                   std::string_view principal, TargetPolicy policy = TargetPolicy::none,
                   Need need = Need::caller)
        : service(service),
          operation(operation),
          action(action),
          principal(principal),
          policy(policy),
          need(need) {}
    constexpr Site(std::string_view service, std::string_view operation, std::string_view action,
                   std::string_view principal, Need need, TargetPolicy policy = TargetPolicy::none)
        : Site(service, operation, action, principal, policy, need) {}

    std::string_view service;    // the acting service's signing name
    std::string_view operation;  // the operation that hands it the role or names the target
    std::string_view action;     // "iam:PassRole", or the action on the target
    std::string_view principal;  // the acting service's principal
    TargetPolicy policy;         // the target's own policy; none for a role
    Need need;
};

inline constexpr std::string_view pass_role_action = "iam:PassRole";

// clang-format off
inline constexpr std::array sites{
    // Roles handed to a service.
    Site{"apigateway", "PutIntegration", pass_role_action, "apigateway.amazonaws.com"},
    Site{"apigateway", "UpdateIntegration", pass_role_action, "apigateway.amazonaws.com"},
    Site{"ecs", "RegisterTaskDefinition", pass_role_action, "ecs-tasks.amazonaws.com"},
    Site{"ecs", "RunTask", pass_role_action, "ecs-tasks.amazonaws.com"},
    Site{"ecs", "CreateService", pass_role_action, "ecs-tasks.amazonaws.com"},
    Site{"ecs", "UpdateService", pass_role_action, "ecs-tasks.amazonaws.com"},
    // The infrastructure roles ECS itself takes: load balancers, volumes, hooks, service mesh.
    Site{"ecs", "RunTask", pass_role_action, "ecs.amazonaws.com"},
    Site{"ecs", "CreateService", pass_role_action, "ecs.amazonaws.com"},
    Site{"ecs", "UpdateService", pass_role_action, "ecs.amazonaws.com"},
    Site{"events", "PutRule", pass_role_action, "events.amazonaws.com"},
    Site{"events", "PutTargets", pass_role_action, "events.amazonaws.com"},
    Site{"iam", "AddRoleToInstanceProfile", pass_role_action, "ec2.amazonaws.com"},
    Site{"lambda", "CreateFunction", pass_role_action, "lambda.amazonaws.com"},
    Site{"lambda", "UpdateFunctionConfiguration", pass_role_action, "lambda.amazonaws.com"},
    Site{"logs", "PutSubscriptionFilter", pass_role_action, "logs.amazonaws.com"},
    Site{"rds", "CreateDBInstance", pass_role_action, "monitoring.rds.amazonaws.com"},
    Site{"rds", "CreateDBInstance", pass_role_action, "rds.amazonaws.com"},
    Site{"rds", "ModifyDBInstance", pass_role_action, "monitoring.rds.amazonaws.com"},
    Site{"rds", "ModifyDBInstance", pass_role_action, "rds.amazonaws.com"},
    Site{"s3", "PutBucketReplication", pass_role_action, "s3.amazonaws.com"},
    Site{"s3", "CreateBucketMetadataConfiguration", pass_role_action, "metadata.s3.amazonaws.com"},
    Site{"s3", "UpdateBucketMetadataAnnotationTableConfiguration", pass_role_action,
         "metadata.s3.amazonaws.com"},
    Site{"s3", "CreateJob", pass_role_action, "batchoperations.s3.amazonaws.com"},
    Site{"s3", "CreateAccessGrantsLocation", pass_role_action, "access-grants.s3.amazonaws.com"},
    Site{"s3", "UpdateAccessGrantsLocation", pass_role_action, "access-grants.s3.amazonaws.com"},
    Site{"s3-outposts", "PutBucketReplication", pass_role_action, "s3-outposts.amazonaws.com"},
    Site{"s3files", "CreateFileSystem", pass_role_action, "s3files.amazonaws.com"},
    Site{"s3tables", "PutTableBucketReplication", pass_role_action, "s3tables.amazonaws.com"},
    Site{"s3tables", "PutTableReplication", pass_role_action, "s3tables.amazonaws.com"},
    Site{"secretsmanager", "RotateSecret", pass_role_action, "secretsmanager.amazonaws.com"},
    Site{"ses", "CreateConfigurationSetEventDestination", pass_role_action, "ses.amazonaws.com"},
    Site{"ses", "UpdateConfigurationSetEventDestination", pass_role_action, "ses.amazonaws.com"},
    Site{"states", "CreateStateMachine", pass_role_action, "states.amazonaws.com"},
    Site{"states", "UpdateStateMachine", pass_role_action, "states.amazonaws.com"},
    // Targets a service reads, writes, sends to, publishes to or invokes, for the caller or as
    // the role it took; runtime rows name the operation that names the target.
    Site{"dynamodb", "ImportTable", "s3:ListBucket", "dynamodb.amazonaws.com", TargetPolicy::bucket},
    Site{"dynamodb", "ImportTable", "s3:GetObject", "dynamodb.amazonaws.com", TargetPolicy::bucket},
    Site{"dynamodb", "ExportTableToPointInTime", "s3:PutObject", "dynamodb.amazonaws.com",
         TargetPolicy::bucket},
    Site{"ecs", "RegisterTaskDefinition", "ecr:BatchGetImage", "ecs-tasks.amazonaws.com",
         TargetPolicy::repository},
    Site{"ecs", "RegisterTaskDefinition", "ecr:GetDownloadUrlForLayer", "ecs-tasks.amazonaws.com",
         TargetPolicy::repository},
    Site{"ecs", "RegisterTaskDefinition", "logs:CreateLogStream", "ecs-tasks.amazonaws.com",
         TargetPolicy::log_group},
    Site{"ecs", "RegisterTaskDefinition", "logs:PutLogEvents", "ecs-tasks.amazonaws.com",
         TargetPolicy::log_group},
    Site{"ecs", "RegisterTaskDefinition", "secretsmanager:GetSecretValue",
         "ecs-tasks.amazonaws.com", TargetPolicy::secret},
    Site{"events", "PutTargets", "sqs:SendMessage", "events.amazonaws.com", TargetPolicy::queue},
    Site{"events", "PutTargets", "sns:Publish", "events.amazonaws.com", TargetPolicy::topic},
    Site{"events", "PutTargets", "lambda:InvokeFunction", "events.amazonaws.com",
         TargetPolicy::function},
    Site{"events", "PutTargets", "states:StartExecution", "events.amazonaws.com",
         TargetPolicy::state_machine},
    Site{"lambda", "CreateFunction", "s3:GetObject", "lambda.amazonaws.com", TargetPolicy::bucket},
    Site{"lambda", "CreateFunction", "ecr:BatchGetImage", "lambda.amazonaws.com",
         TargetPolicy::repository},
    Site{"lambda", "CreateFunction", "ecr:GetDownloadUrlForLayer", "lambda.amazonaws.com",
         TargetPolicy::repository},
    Site{"lambda", "UpdateFunctionCode", "s3:GetObject", "lambda.amazonaws.com",
         TargetPolicy::bucket},
    Site{"lambda", "UpdateFunctionCode", "ecr:BatchGetImage", "lambda.amazonaws.com",
         TargetPolicy::repository},
    Site{"lambda", "UpdateFunctionCode", "ecr:GetDownloadUrlForLayer", "lambda.amazonaws.com",
         TargetPolicy::repository},
    Site{"lambda", "CreateEventSourceMapping", "sqs:ReceiveMessage", "lambda.amazonaws.com",
         TargetPolicy::queue},
    Site{"lambda", "CreateEventSourceMapping", "sqs:DeleteMessage", "lambda.amazonaws.com",
         TargetPolicy::queue},
    Site{"lambda", "CreateEventSourceMapping", "sqs:GetQueueAttributes", "lambda.amazonaws.com",
         TargetPolicy::queue},
    Site{"lambda", "CreateEventSourceMapping", "dynamodb:DescribeStream", "lambda.amazonaws.com",
         TargetPolicy::stream},
    Site{"lambda", "CreateEventSourceMapping", "dynamodb:GetRecords", "lambda.amazonaws.com",
         TargetPolicy::stream},
    Site{"lambda", "CreateEventSourceMapping", "dynamodb:GetShardIterator",
         "lambda.amazonaws.com", TargetPolicy::stream},
    Site{"lambda", "CreateEventSourceMapping", "dynamodb:ListStreams", "lambda.amazonaws.com",
         TargetPolicy::stream},
    Site{"lambda", "CreateEventSourceMapping", "s3:PutObject", "lambda.amazonaws.com",
         TargetPolicy::bucket},
    Site{"monitoring", "PutMetricAlarm", "sns:Publish", "cloudwatch.amazonaws.com",
         TargetPolicy::topic, Need::caller_or_target_policy},
    Site{"s3", "PutBucketNotificationConfiguration", "sqs:SendMessage", "s3.amazonaws.com",
         TargetPolicy::queue},
    Site{"secretsmanager", "RotateSecret", "lambda:InvokeFunction",
         "secretsmanager.amazonaws.com", TargetPolicy::function, Need::caller_and_target_policy},
    Site{"ses", "CreateConfigurationSetEventDestination", "sns:Publish", "ses.amazonaws.com",
         TargetPolicy::topic, Need::caller_or_target_policy},
    Site{"ses", "UpdateConfigurationSetEventDestination", "sns:Publish", "ses.amazonaws.com",
         TargetPolicy::topic, Need::caller_or_target_policy},
    Site{"ses", "SetIdentityNotificationTopic", "sns:Publish", "ses.amazonaws.com",
         TargetPolicy::topic, Need::caller_or_target_policy},
    Site{"sns", "Subscribe", "sqs:SendMessage", "sns.amazonaws.com", TargetPolicy::queue},
    Site{"sns", "Subscribe", "lambda:InvokeFunction", "sns.amazonaws.com", TargetPolicy::function},
    Site{"sns", "SetSubscriptionAttributes", "sqs:SendMessage", "sns.amazonaws.com",
         TargetPolicy::queue},
    Site{"sqs", "StartMessageMoveTask", "sqs:SendMessage", "sqs.amazonaws.com",
         TargetPolicy::queue},
    Site{"sqs", "CreateQueue", "sqs:SendMessage", "sqs.amazonaws.com", TargetPolicy::queue},
    Site{"sqs", "SetQueueAttributes", "sqs:SendMessage", "sqs.amazonaws.com", TargetPolicy::queue},
    Site{"states", "CreateStateMachine", "lambda:InvokeFunction", "states.amazonaws.com",
         TargetPolicy::function},
    Site{"states", "CreateStateMachine", "sqs:SendMessage", "states.amazonaws.com",
         TargetPolicy::queue},
    Site{"states", "CreateStateMachine", "sns:Publish", "states.amazonaws.com",
         TargetPolicy::topic},
};
// clang-format on

// The row of `service`, `operation` and `action` (the first, where an operation passes roles to
// several services); a call naming no row does not compile.
consteval const Site& site(std::string_view service, std::string_view operation,
                           std::string_view action) {
    for (const auto& row : sites) {
        if (row.service == service && row.operation == operation && row.action == action) {
            return row;
        }
    }
    throw "no acting site";  // not a constant expression: the call does not compile
}

// The row of `service`, `operation` and `action` whose acting service is `principal`.
consteval const Site& site(std::string_view service, std::string_view operation,
                           std::string_view action, std::string_view principal) {
    for (const auto& row : sites) {
        if (row.service == service && row.operation == operation && row.action == action &&
            row.principal == principal) {
            return row;
        }
    }
    throw "no acting site";  // not a constant expression: the call does not compile
}

// The row of a request's service and operation for `action`, found at run time; none when the
// table has none.
const Site* find(std::string_view service, std::string_view operation, std::string_view action);

// The row of `service`, `operation` and `action`, found at run time. Throws std::logic_error when
// the table has no such row: a rule that names one the table does not hold is a fault of the rule.
const Site& row(std::string_view service, std::string_view operation, std::string_view action);

// The permission target of `site` on `resource` (the role's or the target's ARN), for the caller;
// a hand-over on a row after its operation's first names the row's principal (`passed_to`).
models::endpoint::PermissionTarget target(const Site& site, std::string resource);

// The target on `resource` of the row of `service`, `operation` and `action` (found at run time).
// Throws std::logic_error when the table has no such row.
models::endpoint::PermissionTarget target(std::string_view service, std::string_view operation,
                                          std::string_view action, std::string resource);

// The "iam:PassRole" target on `role` of the row of `service` and `operation` (found at run time,
// for the rules that serve several operations). Throws std::logic_error when the table has no
// such row: every operation that hands over a role has one.
models::endpoint::PermissionTarget pass_role(std::string_view service, std::string_view operation,
                                             std::string role);

}  // namespace quoravin::models::iam::acting
