// The attribute maps and tag limits of ELBv2 resources: fixed tables and free functions without
// state (those taking a State read it under the caller's lock); safe to call from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "models/aws/tags.hpp"
#include "services/elbv2/state.hpp"

namespace quoravin::services::elbv2::metadata {

// What the ARN names in the region: "loadbalancer", "targetgroup", "listener" or "rule" (a stored
// rule). Throws "ResourceNotFound".
std::string_view resource(const State& state, const std::string& arn);

// A resource's tags: keys of 1 to 128 bytes, values of at most 256.
inline constexpr models::aws::tags::Limits tag_limits{};

// The default attributes of each kind, keys in byte order.
const std::map<std::string, std::string>& balancer_attributes();
const std::map<std::string, std::string>& group_attributes();
const std::map<std::string, std::string>& lambda_group_attributes();
const std::map<std::string, std::string>& listener_attributes();

}  // namespace quoravin::services::elbv2::metadata
