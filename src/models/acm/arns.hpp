// The ARNs of ACM's certificates, in the installation's partition: the one place that writes
// them. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::acm {

// "certificate/{id}" of `account` in `region`.
std::string certificate_arn(std::string_view region, std::string_view account, std::string_view id);

}  // namespace quoravin::models::acm
