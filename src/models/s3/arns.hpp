// The ARNs of S3's resources in the installation's partition (`<partition>` below):
// general-purpose buckets and their objects, directory buckets, and the kinds of ARN S3 tells
// apart (multi-region access points, Outposts resources). Stateless functions, safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::s3 {

// "arn:<partition>:s3:::<name>".
std::string bucket_arn(std::string_view name);
// "arn:<partition>:s3:::<bucket>/<key>".
std::string object_arn(std::string_view bucket, std::string_view key);
// The text every bucket and object ARN begins with, "arn:<partition>:s3:::".
std::string_view bucket_arn_prefix();
// What follows that prefix in `arn` ("<bucket>" or "<bucket>/<key>"); nothing when `arn` does not
// begin with it.
std::optional<std::string_view> bucket_arn_path(std::string_view arn);

// "arn:<partition>:s3express:<region>:<account>:bucket/<name>".
std::string directory_bucket_arn(std::string_view region, std::string_view account,
                                 std::string_view name);
// Whether `arn` is of the directory buckets' service ("arn:<partition>:s3express:…").
bool directory_arn(std::string_view arn);
// Whether `arn` is of S3 on Outposts ("arn:<partition>:s3-outposts:…").
bool outposts_arn(std::string_view arn);
// Whether `arn` is S3's and names no region ("arn:<partition>:s3::…"), as a multi-region access
// point's does.
bool multi_region_arn(std::string_view arn);

}  // namespace quoravin::models::s3
