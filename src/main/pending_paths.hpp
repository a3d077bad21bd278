// How the audit names the calls of the REST services that are not built yet (Route 53) by method
// and path: the rules that their rows in main/services.cpp carry until each exports its own
// descriptor. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/audit_classification.hpp"

namespace quoravin::pending_paths {

using models::audit::Operation;

// Route 53 below "2013-04-01".
std::optional<Operation> route53_operation(std::string_view method, std::string_view path);

}  // namespace quoravin::pending_paths
