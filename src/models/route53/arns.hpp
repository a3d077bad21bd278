// The ARNs of Route 53's resources, in the installation's partition: the one place that writes
// them. Route 53 is global: its ARNs carry neither a region nor an account. Stateless
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::route53 {

// The resource "{kind}/{id}": `kind` "hostedzone", "change" or "healthcheck".
std::string resource_arn(std::string_view kind, std::string_view id);

}  // namespace quoravin::models::route53
