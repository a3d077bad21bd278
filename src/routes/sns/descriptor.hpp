// The descriptor through which SNS is registered: its name, the rules the gateway applies to its
// calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::sns {

// The name the service is registered under.
inline constexpr std::string_view name = "sns";

// A message takes at most 256 KiB with its attributes, and so does a batch; the Query form may
// write each byte as three ("%XX"), and base64 binary values four to three before that. 1.5 MiB
// holds the largest valid call; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 1'572'864;

// The most members (query pairs, JSON values) its calls' bodies hold: a batch of 10 publications,
// each with 10 attributes, holds some 400; a topic's 50 tags and its attributes some 130, so 4,096
// leaves ten times that; a body of more is refused before it is decoded.
inline constexpr std::size_t most_body_members = 4'096;

// The descriptor of SNS around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::sns
