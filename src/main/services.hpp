// The registration of every service: one line each names a service and the descriptor its
// routes/ folder exports; one table keeps the rules of the services not built yet. Functions over
// constant tables, safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/service_descriptor.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin {

// A service the assembly has built: its endpoint, and what it does when the server starts and
// stops (either may be empty).
struct BuiltService {
    std::string name;
    models::service::EndpointHandle endpoint;
    std::function<void(const models::service::Serving&)> start = {};
    std::function<void(models::service::Stopping, const models::service::Serving&)> stop = {};
};

// The descriptor of the service named `name` around `endpoint`: the registered one, else the
// rules kept for a service not built yet, else a plain descriptor with the gateway's defaults.
models::service::ServiceDescriptor describe(std::string_view name,
                                            models::service::EndpointHandle endpoint);

// The rules of every service, registered or not built yet, without endpoints: built once, then
// shared read-only.
const models::service::ServiceRegistry& service_rules();

// Makes `service_rules` the process's known services (models::service::known).
void know_services();

// The registry of the services not built yet (rules, no endpoint) and then `built`, each with
// its start and stop; a built service takes the place of its rules. Makes the services known
// (know_services) first.
models::service::ServiceRegistry register_services(const std::vector<BuiltService>& built);

// How the audit classifies the calls of every service, built or not: the registered services in
// their order, then the rules of those not built yet. What the audit registry installs at start.
std::vector<services::observability::registry::Entry> audit_classifications();

}  // namespace quoravin
