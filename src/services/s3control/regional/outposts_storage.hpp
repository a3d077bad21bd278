// The names of Outposts buckets' storage on S3: the Outposts bucket ARN and the name of its
// backing bucket, the ordinary S3 bucket that holds its objects and configuration documents
// (invocation/outposts_storage.hpp says what it holds and how S3 Control reaches it). Pure
// functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "services/invocation/outposts_storage.hpp"

namespace quoravin::services::s3control::regional {

using invocation::BackingMarker;
using invocation::outposts_config_prefix;
using invocation::outposts_marker;

// "arn:<partition>:s3-outposts:" + region + ":" + account + ":outpost/" + outpost + "/bucket/" +
// name.
std::string outpost_arn(std::string_view region, std::string_view account, std::string_view outpost,
                        std::string_view name);

// "outposts-" + the first 40 lower-case hexadecimal digits of SHA-256(bucket ARN).
std::string backing_bucket_name(std::string_view bucket_arn);

}  // namespace quoravin::services::s3control::regional
