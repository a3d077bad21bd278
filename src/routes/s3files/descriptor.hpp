// The descriptor through which S3 Files is registered: its name, the rules the gateway applies
// to its calls, how the audit names them, and its endpoint. A pure function; what it returns is
// shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::s3files {

// The name the service is registered under, and which its callers sign for.
inline constexpr std::string_view name = "s3files";

// Its calls are small (file system and mount target settings, policies, tags): 1 MiB holds any;
// a body past it is refused from its length. File data goes over NFS, not here.
inline constexpr std::uint64_t body_limit = 1'048'576;

// The descriptor of S3 Files around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::s3files
