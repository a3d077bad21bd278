// The descriptor through which SES is registered: its name, the rules the gateway applies to
// its calls (either interface per request) and its endpoint. A pure function; what it returns is
// shared read-only.
#pragma once

#include <optional>
#include <string_view>

#include "models/audit_classification.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::routes::ses {

// The name the service is registered under.
inline constexpr std::string_view name = "ses";

// The operation that a v2 method and path name for the audit; nothing for any other path (v1
// calls are named by their "Action").
std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path);

// The descriptor of SES around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::ses
