// Assembly: what putting the emulator together yields, the registry of services and the shared
// objects their factories kept, built in the fixed order of the registrations. Built once at
// start; shared read-only afterwards.
#pragma once

#include <memory>
#include <span>

#include "main/factory.hpp"
#include "main/services.hpp"
#include "main/serving_hooks.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin {

struct Foundation;

struct Assembly {
    // The registered services by name, each with its endpoint (when built), its rules, its
    // start and its stop.
    models::service::ServiceRegistry services;
    // What the factories kept: the IAM directory for the gateway's authentication and
    // authorization, the metric store that CloudWatch opened at start, the workload credentials
    // when workloads are on …
    SharedObjects shared;
    // The listeners the serving loop opens beside the HTTP server and the sources of the
    // certificates its HTTPS listener presents.
    ServingHooks hooks;
};

// Builds every shipped service and endpoint in the fixed order, then the `added` ones, starts
// their workers and schedulers, and registers them. Throws Failure with one text naming what
// failed; nothing built before the failure is undone.
Assembly endpoints(const std::shared_ptr<const Foundation>& foundation,
                   std::span<const Registration> added = {});

}  // namespace quoravin
