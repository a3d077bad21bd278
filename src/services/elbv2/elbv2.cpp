// The service object's construction and assembly, and its reads across regions.
#include "services/elbv2/elbv2.hpp"

#include <algorithm>

#include "services/elbv2/components.hpp"
#include "services/elbv2/forwarding.hpp"
#include "services/elbv2/lambda.hpp"
#include "services/elbv2/probes.hpp"

namespace quoravin::services::elbv2 {

// Assembles the service around one shared state and answers the reads that span regions. The state
// is built first because each component takes a reference to it, and the function targets come
// next because target groups, targets and probes are handed them. The with_ calls then complete
// the assembly: the TLS and forwarder ones write the shared state without its lock, so they must
// finish before other threads use the service. The reads across regions hold the shared lock from
// start to end.
Elbv2::Elbv2(std::string account, ids::IdSourceHandle ids,
             std::shared_ptr<const clock::Clock> clock,
             std::shared_ptr<const invocation::VpcNetworks> ec2, std::uint16_t http_port)
    : shared_(std::move(account), std::move(ids), std::move(clock), std::move(ec2), http_port),
      functions_(std::make_unique<FunctionTargets>(shared_)),
      balancers_(std::make_unique<Balancers>(shared_)),
      target_groups_(std::make_unique<TargetGroups>(shared_, *functions_)),
      listeners_(std::make_unique<Listeners>(shared_)),
      listener_rules_(std::make_unique<ListenerRules>(shared_)),
      targets_(std::make_unique<Targets>(shared_, *functions_)),
      metadata_(std::make_unique<Metadata>(shared_)),
      forwarding_(std::make_unique<Forwarding>(shared_)),
      probes_(std::make_unique<Probes>(shared_, *functions_)) {}

// Defined here because the header only forward-declares the components, and unique_ptr needs their
// complete types to delete them.
Elbv2::~Elbv2() = default;

// A const service still hands out a mutable component, since the constness of a unique_ptr does
// not reach what it points to.
Balancers& Elbv2::balancers() const { return *balancers_; }
TargetGroups& Elbv2::target_groups() const { return *target_groups_; }
Listeners& Elbv2::listeners() const { return *listeners_; }
ListenerRules& Elbv2::listener_rules() const { return *listener_rules_; }
Targets& Elbv2::targets() const { return *targets_; }
Metadata& Elbv2::metadata() const { return *metadata_; }
Forwarding& Elbv2::forwarding() const { return *forwarding_; }
Probes& Elbv2::probes() const { return *probes_; }
FunctionTargets& Elbv2::functions() const { return *functions_; }

Elbv2& Elbv2::with_tls(std::uint16_t tls_port,
                       std::shared_ptr<invocation::CertificateSource> certificates) {
    shared_.tls_listen_port = tls_port;
    // Host resolution accepts the TLS port only while this pointer is set, so the port alone does
    // not enable it.
    shared_.certificates = std::move(certificates);
    return *this;
}

Elbv2& Elbv2::with_forwarder(std::shared_ptr<const clients::alb_http::AlbHttp> forwarder) {
    shared_.forwarder = std::move(forwarder);
    return *this;
}

Elbv2& Elbv2::with_lambda(std::shared_ptr<const invocation::ServiceFunctions> functions,
                          std::shared_ptr<const invocation::FunctionInvocation> invocation) {
    // Target groups and targets hold a reference to this same object, so they see the change
    // without being rebuilt.
    functions_->with_lambda(std::move(functions), std::move(invocation));
    return *this;
}

Elbv2& Elbv2::with_hosted_zones(std::shared_ptr<const invocation::PublicRecords> zones) {
    forwarding_->with_hosted_zones(std::move(zones));
    return *this;
}

std::vector<Region> Elbv2::all_regions() const {
    auto lock = shared_.shared();
    std::vector<Region> regions;
    shared_.regions.read_all(
        [&](const Region& region, const State&) { regions.push_back(region); });
    std::sort(regions.begin(), regions.end());
    return regions;
}

bool Elbv2::indexes_hold() const {
    auto lock = shared_.shared();
    const auto& dns_names = shared_.dns_names;
    std::size_t count = 0;
    bool hold = true;
    shared_.regions.read_all([&](const Region& region, const State& state) {
        if (!state.indexes_hold()) hold = false;
        for (const auto& entry : state.balancers) {
            const auto found = dns_names.find(entry.second.dns_name);
            // The name must lead back to this very balancer, so two balancers sharing a DNS name
            // fail here.
            if (found == dns_names.end() || found->second.first != region ||
                found->second.second != entry.first) {
                hold = false;
            }
            ++count;
        }
    });
    // The lookups alone miss leftover names: with two balancers and three indexed names each
    // lookup succeeds, but 2 differs from 3.
    return hold && count == dns_names.size();
}

}  // namespace quoravin::services::elbv2
