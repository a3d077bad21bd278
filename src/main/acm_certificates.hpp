// The HTTPS listener's certificate store over the certificate manager: the material of issued
// certificates, and what a handshake presents for one, made once per (ARN, revision) and reused
// until the certificate's revision moves (a renewal, a reimport), so a handshake copies no state
// and reads no PEM. Safe to share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "routes/tls/certificates.hpp"

namespace quoravin::services::acm {
class CertificateManager;
}

namespace quoravin {

class AcmCertificates final : public routes::tls::CertificateMaterials {
  public:
    explicit AcmCertificates(std::shared_ptr<const services::acm::CertificateManager> manager);

    routes::tls::CertificateMaterial tls_material(const std::string& region,
                                                  const std::string& arn) const override;
    std::shared_ptr<const routes::tls::CertifiedKey> certified(
        const std::string& region, const std::string& arn) const override;

  private:
    struct Kept {
        std::uint64_t revision = 0;
        std::shared_ptr<const routes::tls::CertifiedKey> key;
    };

    std::shared_ptr<const services::acm::CertificateManager> manager_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, Kept, std::less<>> kept_;  // by certificate ARN
};

}  // namespace quoravin
