// How the audit names the calls of the REST service that is not built yet (API Gateway) by
// method and path: the rules that its row in main/services.cpp carries until it exports its own
// descriptor. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/audit_classification.hpp"

namespace quoravin::pending_paths {

using models::audit::Operation;
using Identifier = std::optional<std::pair<std::string_view, std::string>>;

// API Gateway's control plane: the verb from the method, the noun from the path; the domain
// name or API id its paths carry.
std::optional<Operation> api_gateway_operation(std::string_view method, std::string_view path);
Identifier api_gateway_identifier(std::string_view path);

}  // namespace quoravin::pending_paths
