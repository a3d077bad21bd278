// The descriptors through which API Gateway is registered under its two names: "apigateway",
// the control plane, and "execute-api", the requests to deployed stages; both around the one
// endpoint. Pure functions; what they return is shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/audit_classification.hpp"
#include "models/raw_call.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::routes::apigateway {

// The names the service is registered under.
inline constexpr std::string_view name = "apigateway";
inline constexpr std::string_view execute_api_name = "execute-api";

// A control-plane call may carry a method's mapping templates (300 KB each, up to the API's
// 10 MiB of them) in JSON, whose escapes take more than a byte a character: 32 MiB holds them at
// three. Stages' traffic is not held to it (it has a descriptor of its own). A body past it is
// refused from its length.
inline constexpr std::uint64_t body_limit = 33'554'432;
// A stage takes a payload of at most 10 MB, signed or not, as the cloud's quota; past it, 413
// {"message":"Request Too Long"}.
inline constexpr std::uint64_t invoke_body_limit = 10'485'760;

// The control plane's operation for the audit: the verb from the method, the noun from the
// path (reads use GET); nothing for a path no operation has.
std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path);
// The domain name or REST API identifier a control-plane path carries.
std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view path);

// An unsigned call to a stage: /restapis/{api}/{stage}/_user_request_/…
bool user_request_path(const models::raw_call::RawCall& call);

// The control plane around `endpoint` (none: the rules alone).
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);
// The stages' traffic around the same endpoint: unsigned calls by path, unaudited.
models::service::ServiceDescriptor execute_api_descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::apigateway
