// Assembly: what putting the emulator together yields, the registry of services and the
// emulator's own fixed routes, plus the frame in which every service is built and wired in its
// fixed order. Built once at start; shared read-only afterwards.
#pragma once

#include <memory>
#include <optional>

#include "models/service_descriptor.hpp"
#include "routes/server/router.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin {

struct Foundation;

namespace services::iam::directory {
class Iam;
}
namespace services::cloudwatch {
class CloudWatch;
}

struct Assembly {
    // The registered services by name, each with its endpoint (when built), its rules, its
    // start and its stop.
    models::service::ServiceRegistry services;
    // The emulator's own fixed routes, matched before the gateway.
    routes::server::Router admin_routes;
    // What Lambda and ECS obtain workload credentials from; none when workloads are off.
    std::optional<services::workload_identity::WorkloadCredentialSource> workload_credentials;
    // The IAM directory, for the gateway's authentication and authorization.
    std::shared_ptr<services::iam::directory::Iam> iam;
    // CloudWatch, which owns the metric store opened at start (held here until its API is
    // registered as a service).
    std::shared_ptr<services::cloudwatch::CloudWatch> cloudwatch;
};

// Builds every service and endpoint in the fixed order, starts their workers and schedulers, and
// registers them. Throws Failure with one text naming what failed; nothing built before the
// failure is undone.
Assembly endpoints(const std::shared_ptr<const Foundation>& foundation);

}  // namespace quoravin
