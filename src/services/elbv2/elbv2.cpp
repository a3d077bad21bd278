// The service object's construction, its components, the regions' states and the ARNs of its
// resources.
#include "services/elbv2/elbv2.hpp"

#include <algorithm>

#include "models/elbv2/arns.hpp"
#include "services/elbv2/access.hpp"
#include "services/elbv2/components.hpp"

namespace quoravin::services::elbv2 {

struct Elbv2::Components {
    explicit Components(Elbv2& elbv2)
        : balancers(elbv2),
          target_groups(elbv2),
          listeners(elbv2),
          listener_rules(elbv2),
          targets(elbv2),
          metadata(elbv2) {}

    Balancers balancers;
    TargetGroups target_groups;
    Listeners listeners;
    ListenerRules listener_rules;
    Targets targets;
    Metadata metadata;
};

Elbv2::Elbv2(std::string account, ids::IdSourceHandle ids,
             std::shared_ptr<const clock::Clock> clock,
             std::shared_ptr<const invocation::VpcNetworks> ec2, std::uint16_t http_port)
    : account_(std::move(account)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      ec2_(std::move(ec2)),
      http_port_(http_port),
      components_(std::make_unique<Components>(*this)) {}

Elbv2::~Elbv2() = default;

Balancers& Elbv2::balancers() const { return components_->balancers; }
TargetGroups& Elbv2::target_groups() const { return components_->target_groups; }
Listeners& Elbv2::listeners() const { return components_->listeners; }
ListenerRules& Elbv2::listener_rules() const { return components_->listener_rules; }
Targets& Elbv2::targets() const { return components_->targets; }
Metadata& Elbv2::metadata() const { return components_->metadata; }

Elbv2& Elbv2::with_tls(std::uint16_t tls_port,
                       std::shared_ptr<invocation::CertificateSource> certificates) {
    tls_port_ = tls_port;
    certificates_ = std::move(certificates);
    return *this;
}

Elbv2& Elbv2::with_forwarder(std::shared_ptr<const clients::alb_http::AlbHttp> forwarder) {
    forwarder_ = std::move(forwarder);
    return *this;
}

Elbv2& Elbv2::with_lambda(std::shared_ptr<const invocation::ServiceFunctions> functions,
                          std::shared_ptr<const invocation::FunctionInvocation> invocation) {
    functions_ = std::move(functions);
    invocation_ = std::move(invocation);
    return *this;
}

Elbv2& Elbv2::with_hosted_zones(std::shared_ptr<const invocation::PublicRecords> zones) {
    hosted_zones_ = std::move(zones);
    return *this;
}

std::optional<std::uint16_t> Elbv2::tls_port() const {
    if (!certificates_) return std::nullopt;
    return tls_port_;
}

std::string Elbv2::arn(const Region& region, std::string_view kind, std::string_view name) const {
    auto unique = ids_->uuid();
    std::erase(unique, '-');
    return models::elbv2::resource_arn(region.name(), account_, kind, name, unique);
}

const State& Elbv2::readable(const Region& region) const {
    return *regions_.read(region, [](const State& state) { return &state; });
}

State& Elbv2::writable(const Region& region) {
    return *regions_.update(region, [](auto& change) { return &change.state(); });
}

std::vector<Region> Elbv2::all_regions() const {
    auto lock = Access::shared(*this);
    std::vector<Region> regions;
    regions_.read_all([&](const Region& region, const State&) { regions.push_back(region); });
    std::sort(regions.begin(), regions.end());
    return regions;
}

bool Elbv2::indexes_hold() const {
    auto lock = Access::shared(*this);
    std::size_t count = 0;
    bool hold = true;
    regions_.read_all([&](const Region& region, const State& state) {
        if (!state.indexes_hold()) hold = false;
        for (const auto& entry : state.balancers) {
            const auto found = dns_names_.find(entry.second.dns_name);
            if (found == dns_names_.end() || found->second.first != region ||
                found->second.second != entry.first) {
                hold = false;
            }
            ++count;
        }
    });
    return hold && count == dns_names_.size();
}

}  // namespace quoravin::services::elbv2
