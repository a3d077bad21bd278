// The HTTPS listener's view of a service that attaches certificates to host names: any service
// with `tls_certificate(host)` giving the optional pair (region, certificate ARN) is presented as
// routes::tls::HostCertificates. Safe to share between threads as the service is.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "routes/tls/certificates.hpp"

namespace quoravin {

template <class Service>
class ServiceCertificates final : public routes::tls::HostCertificates {
  public:
    explicit ServiceCertificates(std::shared_ptr<const Service> service)
        : service_(std::move(service)) {}

    std::optional<routes::tls::CertificateReference> tls_certificate(
        std::string_view host) const override {
        auto found = service_->tls_certificate(host);
        if (!found) return std::nullopt;
        return routes::tls::CertificateReference{std::move(found->first), std::move(found->second)};
    }

  private:
    std::shared_ptr<const Service> service_;
};

}  // namespace quoravin
