// Assembly: what putting the emulator together yields, the table of request endpoints by service
// name and the emulator's own fixed routes, plus the frame in which every service is built and
// wired in its fixed order. Built once at start; shared read-only afterwards.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/server/router.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin {

struct Foundation;

namespace services::iam::directory {
class Iam;
}
namespace services::s3 {
class S3;
}
namespace services::lambda {
class Lambda;
}
namespace routes::sqs {
class SqsEndpoint;
}
namespace services::cloudwatch {
class CloudWatch;
}

using EndpointHandle = std::shared_ptr<const models::endpoint::Endpoint>;

struct Assembly {
    // Service name → the endpoint serving it; several names may share one endpoint object.
    std::map<std::string, EndpointHandle, std::less<>> endpoints;
    // The emulator's own fixed routes, matched before the gateway.
    routes::server::Router admin_routes;
    // What Lambda and ECS obtain workload credentials from; none when workloads are off.
    std::optional<services::workload_identity::WorkloadCredentialSource> workload_credentials;
    // The IAM directory, for the gateway's authentication and authorization.
    std::shared_ptr<services::iam::directory::Iam> iam;
    // The S3 service; holding it keeps its catalog's owner lock for the server's lifetime.
    std::shared_ptr<services::s3::S3> s3;
    // The SQS endpoint, whose waiting receives the server bounds and ends at the stop.
    std::shared_ptr<routes::sqs::SqsEndpoint> sqs;
    // The Lambda service, whose warm containers are removed at the stop.
    std::shared_ptr<services::lambda::Lambda> lambda;
    // CloudWatch, which owns the metric store opened at start.
    std::shared_ptr<services::cloudwatch::CloudWatch> cloudwatch;
};

// The endpoint entries in the order the assembly makes them; when a name comes twice the later
// entry replaces the earlier one in the table.
class EndpointList {
  public:
    void add(std::string name, EndpointHandle endpoint) {
        entries_.emplace_back(std::move(name), std::move(endpoint));
    }
    void append(const EndpointList& other) {
        entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
    }
    std::map<std::string, EndpointHandle, std::less<>> table() const {
        std::map<std::string, EndpointHandle, std::less<>> out;
        for (const auto& [name, endpoint] : entries_) out[name] = endpoint;
        return out;
    }

  private:
    std::vector<std::pair<std::string, EndpointHandle>> entries_;
};

// Builds every service and endpoint in the fixed order, starts their workers and schedulers, and
// returns the table. Throws Failure with one text naming what failed; nothing built before the
// failure is undone.
Assembly endpoints(const std::shared_ptr<const Foundation>& foundation);

}  // namespace quoravin
