/*
 * Gives TLS callers the manager's certificates, keeping one finished key per ARN. The manager is
 * asked at every handshake, even when a key is kept, so its errors for a wrong region or a lapsed
 * certificate still reach the caller.
 */
#include "main/acm_certificates.hpp"

#include <optional>
#include <utility>

#include "models/region.hpp"
#include "services/acm/certificate_manager.hpp"

namespace quoravin {

namespace {

routes::tls::CertificateMaterial presentable(models::acm::CertificateMaterial material) {
    return {std::move(material.certificate_pem), std::move(material.private_key_pem),
            std::move(material.chain_pem)};
}

}  // namespace

AcmCertificates::AcmCertificates(std::shared_ptr<const services::acm::CertificateManager> manager)
    : manager_(std::move(manager)) {}

routes::tls::CertificateMaterial AcmCertificates::tls_material(const std::string& region,
                                                               const std::string& arn) const {
    return presentable(manager_->tls_material(models::region::Region(region), arn));
}

std::shared_ptr<const routes::tls::CertifiedKey> AcmCertificates::certified(
    const std::string& region, const std::string& arn) const {
    std::optional<Kept> held;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = kept_.find(arn); found != kept_.end()) held = found->second;
    }
    // Called without the mutex, so a slow answer for one certificate does not hold up the others.
    auto presentation = manager_->tls_presentation(
        models::region::Region(region), arn, held ? std::optional(held->revision) : std::nullopt);
    if (!presentation.material) return held->key;
    auto key = routes::tls::certified_key(presentable(std::move(*presentation.material)));
    std::lock_guard lock(mutex_);
    auto& kept = kept_[arn];
    // A thread that finishes revision 4 after another stored 5 leaves 5 in place. A null key marks
    // an entry that operator[] has just created.
    if (kept.key == nullptr || kept.revision < presentation.revision) {
        kept = {presentation.revision, key};
    }
    return key;
}

}  // namespace quoravin
