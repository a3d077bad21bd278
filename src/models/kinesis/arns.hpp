// The ARNs of Kinesis streams in the installation's partition: the one place that writes them,
// for Kinesis and for every service that names a stream. Stateless functions, safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::kinesis {

// "arn:<partition>:kinesis:<region>:<account>:stream/<name>"; with an empty name, the text every
// stream ARN of the region and account begins with.
std::string stream_arn(std::string_view region, std::string_view account, std::string_view name);

}  // namespace quoravin::models::kinesis
