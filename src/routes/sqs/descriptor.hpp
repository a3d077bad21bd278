// The descriptor through which SQS is registered: its name, the rules the gateway applies to its
// calls and its endpoint. A pure function; what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::sqs {

// The name the service is registered under.
inline constexpr std::string_view name = "sqs";

// A message takes at most 1 MiB with its attributes, and so does a batch; the Query form may
// write each byte as three ("%XX"), and base64 binary values four to three before that. 5 MiB
// holds the largest valid call in either protocol; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 5'242'880;

// The descriptor of SQS around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::sqs
