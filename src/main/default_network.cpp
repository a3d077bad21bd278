#include "main/default_network.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "models/error.hpp"
#include "models/failure.hpp"

namespace quoravin {

void create_default_network(const std::function<DefaultNetworkMade()>& create) {
    DefaultNetworkMade made;
    try {
        made = create();
    } catch (const models::error::AwsError& error) {
        throw Failure("cannot create the default network (set NO_DEFAULTS=true to skip it): " +
                      error.to_string());
    }
    // fmt's debug form of a list of texts: ["a", "b"], each quoted and escaped.
    spdlog::info("ec2 default network: {} with subnets {}", made.vpc_id, made.subnet_ids);
}

}  // namespace quoravin
