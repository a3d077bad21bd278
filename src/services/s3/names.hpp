// The rules of S3 bucket names, shared by bucket creation, directory buckets and website
// hosting. Pure functions: safe from any thread.
#pragma once

#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::s3::names {

// Nothing, or "InvalidBucketName" "The specified bucket is not valid" (400) thrown when `name`
// breaks any rule: 3 to 63 bytes of a-z, 0-9, "-" and "."; a letter or digit first and last; no
// "..", no dotted-decimal IPv4 address; none of the reserved prefixes and suffixes.
void validate(std::string_view name);

}  // namespace quoravin::services::s3::names
