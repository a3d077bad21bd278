// The ARNs of KMS keys in the installation's partition: the one place that writes them, for KMS
// and for every service that names a key. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::kms {

// "arn:<partition>:kms:<region>:<account>:key/<id>".
std::string key_arn(std::string_view region, std::string_view account, std::string_view id);

}  // namespace quoravin::models::kms
