// The ARNs of EC2's resources, in the installation's partition: the one place that writes them.
// Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::ec2 {

// The resource "{kind}/{id}" ("instance/i-…", "vpc/vpc-…", "subnet/subnet-…") of `account` in
// `region`.
std::string resource_arn(std::string_view region, std::string_view account, std::string_view kind,
                         std::string_view id);
std::string instance_arn(std::string_view region, std::string_view account, std::string_view id);
// Images carry no account.
std::string image_arn(std::string_view region, std::string_view id);

}  // namespace quoravin::models::ec2
