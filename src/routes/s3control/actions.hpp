// The IAM targets of S3 Control requests: which actions on which resources a request needs,
// for the endpoint's own decision and for IAM's built-in tables, by the terms of the operation's
// row in S3 Control's table (table.hpp, `Targets`). Pure functions of the account, the region and
// the decoded request; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/error.hpp"
#include "models/request.hpp"

namespace quoravin::routes::s3control {

using models::endpoint::PermissionTarget;
using models::request::AwsRequest;

// The service principals that "iam:PassedToService" names for a role passed by CreateJob, by
// PutBucketReplication, and by every other operation.
inline constexpr std::string_view batch_operations_principal = "batchoperations.s3.amazonaws.com";
inline constexpr std::string_view outposts_principal = "s3-outposts.amazonaws.com";
inline constexpr std::string_view access_grants_principal = "access-grants.s3.amazonaws.com";

// The action a request needs to pass a role, and the service principal that
// "iam:PassedToService" names for it: CreateJob's, PutBucketReplication's, or, for every other
// operation, Access Grants'.
inline constexpr std::string_view pass_role_action = "iam:PassRole";
std::string_view passed_to_service(std::string_view operation);

// "AccessDenied" (403) "Account header does not match".
AwsError foreign_account();

// The targets of `operation` with the decoded `input`, in `region` of `account`: first the
// operation's own action on the resource it addresses ("*" when it names none), then what the
// operation also needs (the role it passes, the bucket of a new access point, the tagging of a
// new Storage Lens group). The account public access block is decided by
// "s3:GetAccountPublicAccessBlock" and "s3:PutAccountPublicAccessBlock". Throws
// `foreign_account()` unless the input's "AccountId" is the text `account`.
std::vector<PermissionTarget> operation_targets(std::string_view operation,
                                                const nlohmann::json& input,
                                                std::string_view region, std::string_view account);

// The targets of `request` (decoded once: judged.hpp) for `account`. Throws the decoding's
// refusal and `foreign_account()`.
std::vector<PermissionTarget> permission_targets(const std::string& account,
                                                 const AwsRequest& request);

// Whether, without an "x-amz-account-id" header, a verified caller of the account stands for
// the account of `operation` (CreateBucket).
bool account_of_caller(std::string_view operation);

// The account check of the header "x-amz-account-id" before any target: the header must be
// `account`; without it only "CreateBucket" by a verified caller of `account` passes. Throws
// `foreign_account()`.
void check_account_header(const AwsRequest& request, std::string_view operation,
                          std::string_view account);

// True when the verified caller's ARN ("x-quoravin-verified-arn") has `account` as its account
// field (the fifth of its ":"-separated fields).
bool caller_of_account(const AwsRequest& request, std::string_view account);

}  // namespace quoravin::routes::s3control
