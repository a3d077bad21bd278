// The ARNs that S3 Control writes and tells apart, in the installation's partition
// (`<partition>` below): its own resources (access points, Object Lambda and multi-region access
// points, jobs, Storage Lens, Access Grants, S3 on Outposts) and the buckets, objects, functions
// and identities they name. Each builds on models::aws::arn_of. Stateless functions, safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::s3control {

// The text every ARN of `service` begins with, whatever its region and account
// ("arn:<partition>:<service>:"). Built once per service by the callers that compare often.
std::string service_arn_prefix(std::string_view service);

// "arn:<partition>:s3:::<name>" and "arn:<partition>:s3:::<bucket>/<key>".
std::string bucket_arn(std::string_view name);
std::string object_arn(std::string_view bucket, std::string_view key);
// The text every bucket and object ARN begins with, "arn:<partition>:s3:::".
std::string_view bucket_arn_prefix();

// "arn:<partition>:s3:<region>:<account>:<resource>": a regional S3 resource of the account.
std::string s3_arn(std::string_view region, std::string_view account, std::string_view resource);
// The text every regional S3 ARN begins with, "arn:<partition>:s3:".
std::string_view s3_arn_prefix();
// "…:accesspoint/<name>".
std::string access_point_arn(std::string_view region, std::string_view account,
                             std::string_view name);
// "arn:<partition>:s3-object-lambda:<region>:<account>:accesspoint/<name>".
std::string object_lambda_access_point_arn(std::string_view region, std::string_view account,
                                           std::string_view name);
// "arn:<partition>:s3::<account>:accesspoint/<alias>" (no region).
std::string multi_region_access_point_arn(std::string_view account, std::string_view alias);
// The text every multi-region access point ARN begins with, "arn:<partition>:s3::".
std::string_view multi_region_arn_prefix();
// "arn:<partition>:s3:<region>:<account>:async-request/mrap/<id>".
std::string multi_region_request_arn(std::string_view region, std::string_view account,
                                     std::string_view id);
// "…:job/<id>".
std::string job_arn(std::string_view region, std::string_view account, std::string_view id);
// "…:storage-lens/<id>" and "…:storage-lens-group/<name>".
std::string storage_lens_arn(std::string_view region, std::string_view account,
                             std::string_view id);
std::string storage_lens_group_arn(std::string_view region, std::string_view account,
                                   std::string_view name);
// "…:access-grants/default".
std::string access_grants_instance_arn(std::string_view region, std::string_view account);

// "arn:<partition>:s3-outposts:<region>:<account>:<resource>".
std::string outposts_arn(std::string_view region, std::string_view account,
                         std::string_view resource);
// The text every S3 on Outposts ARN begins with, "arn:<partition>:s3-outposts:".
std::string_view outposts_arn_prefix();
// "arn:<partition>:outposts:<region>:<account>:outpost/<id>": the Outpost itself.
std::string outpost_arn(std::string_view region, std::string_view account, std::string_view id);

// "arn:<partition>:sso:::instance/ssoins-": the text every IAM Identity Center instance ARN
// begins with.
std::string_view identity_center_instance_prefix();
// "arn:<partition>:iam::<account>": what every IAM ARN of the account begins with, before ':'.
std::string iam_account_arn(std::string_view account);

}  // namespace quoravin::models::s3control
