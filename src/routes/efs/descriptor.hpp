// The descriptor through which EFS is registered: its name, the rules the gateway applies to its
// calls and its endpoint. Pure functions; what they return is shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/audit_classification.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::routes::efs {

// The name the service is registered under.
inline constexpr std::string_view name = "elasticfilesystem";

// A file system policy of 20,000 characters (JSON-escaped) is the largest member: 1 MiB holds
// any call; a body past it is refused from its length.
inline constexpr std::uint64_t body_limit = 1'048'576;

// The operation that a method and path below "/2015-02-01" name for the audit (reads use GET);
// nothing for a path no operation has.
std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path);

// The file system ID a path carries: the segment after "file-systems", "tags", "create-tags" or
// "delete-tags".
std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view path);

// The descriptor of EFS around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::efs
