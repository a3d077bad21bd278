// The descriptor through which SES is registered: its name, the rules the gateway applies to
// its calls (either interface per request) and its endpoint. A pure function; what it returns is
// shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "models/audit_classification.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::routes::ses {

// The name the service is registered under.
inline constexpr std::string_view name = "ses";

// A v2 SendEmail of a 40 MiB raw message base64 in JSON (4/3), and a v1 SendRawEmail of
// 10 MiB base64'd and written "%XX", are the largest calls: 56 MiB holds either. A body past it
// is refused from its length.
inline constexpr std::uint64_t body_limit = 58'720'256;

// The operation that a v2 method and path name for the audit; nothing for any other path (v1
// calls are named by their "Action").
std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path);

// The descriptor of SES around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::ses
