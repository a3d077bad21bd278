// Elbv2: the ELBv2 service object: application load balancers, "ip" and Lambda target groups,
// HTTP and HTTPS listeners, listener rules, targets, tags and attributes, all in memory (a
// restart begins empty). It owns the state the components share (Shared, shared.hpp) and one
// component per area: the API's (components.hpp), the data plane's forwarding (forwarding.hpp)
// and health probes (probes.hpp), and the function targets (lambda.hpp); it builds them, hands
// each the faces of the others it calls (faces.hpp) and hands them out, and its callers include
// the headers of the components they call. Built once at start and shared by reference counting
// with the query endpoint, the data plane and ECS; safe for concurrent calls. Every operation
// throws AwsError on failure and then leaves the state as it was. Reads share one
// writer-preferring lock, changes hold it alone; the EC2 ledger is read before the lock is taken
// and the certificate source is never called under it (a change that needs it reserves under the
// lock, calls, then commits or releases).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/elbv2/shared.hpp"
#include "services/invocation/certificate_source.hpp"

namespace quoravin::services::invocation {
class FunctionInvocation;
class PublicRecords;
class ServiceFunctions;
}  // namespace quoravin::services::invocation

namespace quoravin::services::elbv2 {

class Balancers;
class TargetGroups;
class Listeners;
class ListenerRules;
class Targets;
class Metadata;
class Forwarding;
class Probes;
class FunctionTargets;

class Elbv2 {
  public:
    // The service for `account`, with ARNs and DNS names from `ids`, creation times from `clock`,
    // VPCs and subnets read from `ec2`, and HTTP listeners on `http_port`. Without
    // with_tls it makes no HTTPS listener.
    Elbv2(std::string account, ids::IdSourceHandle ids, std::shared_ptr<const clock::Clock> clock,
          std::shared_ptr<const invocation::VpcNetworks> ec2, std::uint16_t http_port);
    ~Elbv2();
    Elbv2(const Elbv2&) = delete;
    Elbv2& operator=(const Elbv2&) = delete;

    // HTTPS listeners on `tls_port` with certificates of `certificates` (replacing any earlier
    // source). Once, at assembly, before the service is shared.
    Elbv2& with_tls(std::uint16_t tls_port,
                    std::shared_ptr<invocation::CertificateSource> certificates);

    // The hop to "ip" targets, for forwarded requests and health probes. Once, at assembly.
    Elbv2& with_forwarder(std::shared_ptr<const clients::alb_http::AlbHttp> forwarder);
    // Lambda groups and their function targets. Once, at assembly.
    Elbv2& with_lambda(std::shared_ptr<const invocation::ServiceFunctions> functions,
                       std::shared_ptr<const invocation::FunctionInvocation> invocation);
    // The public hosted zones whose names lead to balancers. Once, at assembly.
    Elbv2& with_hosted_zones(std::shared_ptr<const invocation::PublicRecords> zones);

    const std::string& account() const { return shared_.account; }
    std::uint16_t http_port() const { return shared_.http_port; }
    // The TLS port; none without a certificate source.
    std::optional<std::uint16_t> tls_port() const { return shared_.tls_port(); }
    // The hop to "ip" targets; null until with_forwarder.
    const clients::alb_http::AlbHttp* forwarder() const { return shared_.forwarder.get(); }

    // The components, one per area; each lives as long as the service and works on its state.
    Balancers& balancers() const;
    TargetGroups& target_groups() const;
    Listeners& listeners() const;
    ListenerRules& listener_rules() const;
    Targets& targets() const;
    Metadata& metadata() const;
    Forwarding& forwarding() const;
    Probes& probes() const;
    FunctionTargets& functions() const;

    // The regions that hold ELBv2 state, in order.
    std::vector<Region> all_regions() const;
    // Runs `operation` on the region's State (made empty when absent) under the exclusive lock
    // and gives its result.
    template <class Operation>
    auto with(const Region& region, Operation&& operation) {
        return shared_.update(region, std::forward<Operation>(operation));
    }
    // Whether every region's indexes, and the DNS names, equal the ones built afresh from the
    // records: a check for tests.
    bool indexes_hold() const;

  private:
    Shared shared_;
    // Built in this order, each handed the faces of those before it.
    const std::unique_ptr<FunctionTargets> functions_;
    const std::unique_ptr<Balancers> balancers_;
    const std::unique_ptr<TargetGroups> target_groups_;
    const std::unique_ptr<Listeners> listeners_;
    const std::unique_ptr<ListenerRules> listener_rules_;
    const std::unique_ptr<Targets> targets_;
    const std::unique_ptr<Metadata> metadata_;
    const std::unique_ptr<Forwarding> forwarding_;
    const std::unique_ptr<Probes> probes_;
};

}  // namespace quoravin::services::elbv2
