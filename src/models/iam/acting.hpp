// Acting for a caller: every place where a service takes a role from its caller (it then acts
// with the role's rights) or acts on another resource for her (it then sends, publishes or
// invokes with its own authority). Each such place is one row of `sites`; its call site names the
// row by `site`, which fails to compile for a row the table does not hold, so the table is the
// whole list of them. A row says what the caller needs: "iam:PassRole" on the role (decided with
// "iam:PassedToService" the row's principal; an operation that passes roles to several services
// has a row for each), or the action on the target, alone, or else the
// target's own policy letting the row's principal act, or that policy besides. Constant data and
// pure functions; safe from any thread.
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

struct Site {
    std::string_view service;    // the acting service's signing name
    std::string_view operation;  // the operation that hands it the role or names the target
    std::string_view action;     // "iam:PassRole", or the action on the target
    std::string_view principal;  // the acting service's principal
    Need need = Need::caller;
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
    // Targets a service reads, writes, sends to, publishes to or invokes for the caller.
    Site{"dynamodb", "ImportTable", "s3:ListBucket", "dynamodb.amazonaws.com"},
    Site{"dynamodb", "ImportTable", "s3:GetObject", "dynamodb.amazonaws.com"},
    Site{"dynamodb", "ExportTableToPointInTime", "s3:PutObject", "dynamodb.amazonaws.com"},
    Site{"events", "PutTargets", "sqs:SendMessage", "events.amazonaws.com"},
    Site{"events", "PutTargets", "sns:Publish", "events.amazonaws.com"},
    Site{"events", "PutTargets", "lambda:InvokeFunction", "events.amazonaws.com"},
    Site{"events", "PutTargets", "states:StartExecution", "events.amazonaws.com"},
    Site{"lambda", "CreateFunction", "s3:GetObject", "lambda.amazonaws.com"},
    Site{"lambda", "CreateFunction", "ecr:BatchGetImage", "lambda.amazonaws.com"},
    Site{"lambda", "CreateFunction", "ecr:GetDownloadUrlForLayer", "lambda.amazonaws.com"},
    Site{"lambda", "UpdateFunctionCode", "s3:GetObject", "lambda.amazonaws.com"},
    Site{"lambda", "UpdateFunctionCode", "ecr:BatchGetImage", "lambda.amazonaws.com"},
    Site{"lambda", "UpdateFunctionCode", "ecr:GetDownloadUrlForLayer", "lambda.amazonaws.com"},
    Site{"monitoring", "PutMetricAlarm", "sns:Publish", "cloudwatch.amazonaws.com",
         Need::caller_or_target_policy},
    Site{"s3", "PutBucketNotificationConfiguration", "sqs:SendMessage", "s3.amazonaws.com"},
    Site{"secretsmanager", "RotateSecret", "lambda:InvokeFunction",
         "secretsmanager.amazonaws.com", Need::caller_and_target_policy},
    Site{"sns", "Subscribe", "sqs:SendMessage", "sns.amazonaws.com"},
    Site{"sns", "Subscribe", "lambda:InvokeFunction", "sns.amazonaws.com"},
    Site{"sns", "SetSubscriptionAttributes", "sqs:SendMessage", "sns.amazonaws.com"},
    Site{"sqs", "StartMessageMoveTask", "sqs:SendMessage", "sqs.amazonaws.com"},
    Site{"sqs", "CreateQueue", "sqs:SendMessage", "sqs.amazonaws.com"},
    Site{"sqs", "SetQueueAttributes", "sqs:SendMessage", "sqs.amazonaws.com"},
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
