// The service object's construction and the operations not yet built.
#include "services/elbv2/elbv2.hpp"

#include <algorithm>

#include "services/ec2/ec2.hpp"

namespace quoravin::services::elbv2 {

namespace {

AwsError unbuilt() { return AwsError::internal("ELBv2 operation not built yet"); }

}  // namespace

Elbv2::Elbv2(std::string account, ids::IdSourceHandle ids,
             std::shared_ptr<const clock::Clock> clock, std::shared_ptr<const ec2::Ec2> ec2,
             std::uint16_t http_port)
    : account_(std::move(account)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      ec2_(std::move(ec2)),
      http_port_(http_port) {}

Elbv2::~Elbv2() = default;

Elbv2& Elbv2::with_tls(std::uint16_t tls_port,
                       std::shared_ptr<invocation::CertificateSource> certificates) {
    tls_port_ = tls_port;
    certificates_ = std::move(certificates);
    return *this;
}

std::optional<std::uint16_t> Elbv2::tls_port() const {
    if (!certificates_) return std::nullopt;
    return tls_port_;
}

std::string Elbv2::arn(const Region& region, std::string_view kind, std::string_view name) const {
    auto unique = ids_->uuid();
    std::erase(unique, '-');
    return "arn:aws:elasticloadbalancing:" + region.name() + ":" + account_ + ":" +
           std::string(kind) + "/" + std::string(name) + "/" + unique;
}

LoadBalancer Elbv2::create_balancer(const Region&, const std::string&,
                                    const std::vector<std::string>&) {
    throw unbuilt();
}
void Elbv2::delete_balancer(const Region&, const std::string&) { throw unbuilt(); }
std::vector<LoadBalancer> Elbv2::balancers(const Region&, const std::vector<std::string>&,
                                           const std::vector<std::string>&) const {
    throw unbuilt();
}
TargetGroup Elbv2::create_group(const Region&, const std::string&, const std::string&,
                                std::uint16_t, const HealthCheck&) {
    throw unbuilt();
}
TargetGroup Elbv2::create_lambda_group(const Region&, const std::string&, const HealthCheck&,
                                       bool) {
    throw unbuilt();
}
void Elbv2::delete_group(const Region&, const std::string&) { throw unbuilt(); }
std::vector<TargetGroup> Elbv2::groups(const Region&, const std::vector<std::string>&,
                                       const std::vector<std::string>&,
                                       const std::optional<std::string>&) const {
    throw unbuilt();
}
std::vector<std::string> Elbv2::group_balancers(const Region&, const std::string&) const {
    throw unbuilt();
}
Listener Elbv2::create_listener(const Region&, const std::string&, const std::string&,
                                std::uint16_t) {
    throw unbuilt();
}
Listener Elbv2::create_https_listener(const Region&, const std::string&, const std::string&,
                                      std::uint16_t, const std::string&) {
    throw unbuilt();
}
Listener Elbv2::replace_listener_certificate(const Region&, const std::string&,
                                             const std::string&) {
    throw unbuilt();
}
void Elbv2::delete_listener(const Region&, const std::string&) { throw unbuilt(); }
std::vector<Listener> Elbv2::listeners(const Region&, const std::vector<std::string>&,
                                       const std::optional<std::string>&) const {
    throw unbuilt();
}
ListenerRule Elbv2::create_rule(const Region&, const std::string&, std::uint16_t,
                                const std::vector<RuleCondition>&, const std::string&) {
    throw unbuilt();
}
ListenerRule Elbv2::modify_rule(const Region&, const std::string&,
                                const std::optional<std::vector<RuleCondition>>&,
                                const std::optional<std::string>&) {
    throw unbuilt();
}
void Elbv2::delete_rule(const Region&, const std::string&) { throw unbuilt(); }
std::vector<ListenerRule> Elbv2::set_rule_priorities(
    const Region&, const std::vector<std::pair<std::string, std::uint16_t>>&) {
    throw unbuilt();
}
std::vector<ListenerRule> Elbv2::rules(const Region&, const std::optional<std::string>&,
                                       const std::vector<std::string>&) const {
    throw unbuilt();
}
void Elbv2::change_targets(const Region&, const std::string&, const std::vector<Target>&, bool) {
    throw unbuilt();
}
std::vector<TargetHealth> Elbv2::health(const Region&, const std::string&,
                                        const std::vector<Target>&) const {
    throw unbuilt();
}
void Elbv2::validate_group(const Region&, const std::string&) const { throw unbuilt(); }
void Elbv2::attach_service(const Region&, const std::string&, const std::string&) {
    throw unbuilt();
}
void Elbv2::sync_service(const Region&, const std::string&, const std::string&,
                         const std::vector<Target>&) {}
void Elbv2::detach_service(const Region&, const std::string&, const std::string&) {}
void Elbv2::validate_tags(const std::vector<Tag>&) {}
void Elbv2::change_tags(const Region&, const std::vector<std::string>&, const std::vector<Tag>&,
                        const std::vector<std::string>&) {
    throw unbuilt();
}
std::vector<std::pair<std::string, std::vector<Tag>>> Elbv2::tags(
    const Region&, const std::vector<std::string>&) const {
    throw unbuilt();
}
std::map<std::string, std::string> Elbv2::attributes(
    const Region&, const std::string&, const std::vector<std::pair<std::string, std::string>>&) const {
    throw unbuilt();
}
std::optional<std::pair<Region, LoadBalancer>> Elbv2::balancer_by_dns(std::string_view) const {
    return std::nullopt;
}
std::optional<std::string> Elbv2::choose_group(const Region&, const std::string&,
                                               std::string_view, std::string_view) const {
    return std::nullopt;
}

}  // namespace quoravin::services::elbv2
