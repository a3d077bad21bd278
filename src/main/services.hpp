// The registration of every service: one line each names a service, the descriptor its
// routes/ folder exports and its factory; one table keeps the rules of the services not built
// yet. Constant tables, read from any thread; `build_services` runs once, on the start thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/factory.hpp"
#include "main/serving_hooks.hpp"
#include "models/service_descriptor.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin {

// One service: its name, the descriptor its routes/ folder exports (none: built at start but
// not served yet) and its factory.
struct Registration {
    std::string_view name;
    models::service::ServiceDescriptor (*describe)(models::service::EndpointHandle);
    Factory build;
};

// The descriptor of the service named `name` around `endpoint`: the registered one, else the
// rules kept for a service not built yet, else a plain descriptor with the gateway's defaults.
models::service::ServiceDescriptor describe(std::string_view name,
                                            models::service::EndpointHandle endpoint);

// The rules of every service, registered or not built yet, without endpoints: built once, then
// shared read-only.
const models::service::ServiceRegistry& service_rules();

// Makes `service_rules`, and the rules of `added`, the process's known services
// (models::service::known).
void know_services(std::span<const Registration> added = {});

// The registry of the services not built yet (rules, no endpoint) and then `built`, each with
// its start and stop; a built service takes the place of its rules. Makes the services known
// (know_services) first.
models::service::ServiceRegistry register_services(const std::vector<BuiltService>& built);

// How the audit classifies the calls of every service, built or not: the registered services in
// their order (the shipped ones, then `added`), then the rules of those not built yet. What the
// audit registry installs at start.
std::vector<services::observability::registry::Entry> audit_classifications(
    std::span<const Registration> added = {});

// Builds the shipped services and then `added` (a test program's own), each by its factory in
// the order listed, which is also the order of their start (their stop runs in reverse), and
// registers each after the rules of the services not built yet; their listeners and certificate
// sources go to `hooks` in the same order. Makes the services and `added` known (know_services)
// first. Throws the factories' Failure.
models::service::ServiceRegistry build_services(Build& build, ServingHooks& hooks,
                                                std::span<const Registration> added = {});

}  // namespace quoravin
