// The service object's construction and the ARNs of its resources.
#include "services/elbv2/elbv2.hpp"

#include <algorithm>

#include "services/elbv2/access.hpp"

namespace quoravin::services::elbv2 {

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

Elbv2& Elbv2::with_forwarder(std::shared_ptr<const clients::alb_http::AlbHttp> forwarder) {
    forwarder_ = std::move(forwarder);
    return *this;
}

Elbv2& Elbv2::with_lambda(std::shared_ptr<lambda::Lambda> lambda) {
    lambda_ = std::move(lambda);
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
    return "arn:aws:elasticloadbalancing:" + region.name() + ":" + account_ + ":" +
           std::string(kind) + "/" + std::string(name) + "/" + unique;
}

bool Elbv2::indexes_hold() const {
    auto lock = Access::shared(*this);
    std::size_t count = 0;
    for (const auto& region : regions_) {
        if (!region.second.indexes_hold()) return false;
        for (const auto& entry : region.second.balancers) {
            const auto found = dns_names_.find(entry.second.dns_name);
            if (found == dns_names_.end() || found->second.first != region.first ||
                found->second.second != entry.first) {
                return false;
            }
            ++count;
        }
    }
    return count == dns_names_.size();
}

}  // namespace quoravin::services::elbv2
