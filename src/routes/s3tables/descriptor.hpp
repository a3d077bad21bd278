// The descriptor through which S3 Tables is registered: its name, the rules the gateway applies
// to its calls, how the audit names them, and its endpoint. A pure function; what it returns is
// shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::s3tables {

// The name the service is registered under, and which its callers sign for.
inline constexpr std::string_view name = "s3tables";

// Its calls are small (policies of 20 KiB the largest members, JSON-escaped): 1 MiB holds any;
// a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 1'048'576;

// The descriptor of S3 Tables around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::s3tables
