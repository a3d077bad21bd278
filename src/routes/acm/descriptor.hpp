// The descriptor through which the certificate manager is registered: its name, the rules the
// gateway applies to its calls, how the audit names them, and its endpoint. A pure function;
// what it returns is shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::acm {

// The name the service is registered under, and which its callers sign for.
inline constexpr std::string_view name = "acm";

// ImportCertificate is the largest call: a certificate of 32 KiB, its key and a chain
// of 2 MiB, each base64 in JSON (4/3). 4 MiB holds it; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 4'194'304;

// The descriptor of the certificate manager around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::acm
