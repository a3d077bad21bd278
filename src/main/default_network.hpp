// The default EC2 network made at start unless NO_DEFAULTS says not to: the frame around EC2's
// own creation of it, which fixes the refusal and what is logged. Stateless.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quoravin {

// What the creation made.
struct DefaultNetworkMade {
    std::string vpc_id;
    std::vector<std::string> subnet_ids;
};

// Runs EC2's creation (which throws AwsError) and logs at information level
// "ec2 default network: vpc-… with subnets ["subnet-…", …]". Throws Failure "cannot create the
// default network (set NO_DEFAULTS=true to skip it): " and the error's code and message.
void create_default_network(const std::function<DefaultNetworkMade()>& create);

}  // namespace quoravin
