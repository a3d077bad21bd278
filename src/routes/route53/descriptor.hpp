// The descriptor through which Route 53 is registered: its name, the rules the gateway applies
// to its calls (global, REST-XML errors), how the audit names them, and its endpoint. Pure
// functions; what they return is shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "models/audit_classification.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::routes::route53 {

// The name the service is registered under, and which its callers sign for.
inline constexpr std::string_view name = "route53";

// A change batch of 1,000 records (32,000 characters of values) and a traffic policy document
// of 100 KiB (XML-escaped) are the largest calls: 1 MiB holds either; a body past it is refused
// from its length.
inline constexpr std::uint64_t body_limit = 1'048'576;

// The operation that a method and path name for the audit (reads use GET); nothing for a path
// that names none.
std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path);

// The descriptor of Route 53 around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::route53
