// The certificate manager as the TLS listeners use it: the material of issued certificates, the
// references of the resources that serve them and the local authority's certificate.
#include <algorithm>
#include <utility>

#include "clients/certificates/certificates.hpp"
#include "services/acm/certificate_manager.hpp"

namespace quoravin::services::acm {

namespace {

const Certificate& referenced_in(const AcmState& state, const models::region::Region& region,
                                 std::string_view arn) {
    return found_in(state, region.name(), std::string(arn));
}

TlsPresentation presented(const Certificate& certificate, const std::string& status,
                          std::optional<std::uint64_t> known) {
    if (status != "ISSUED" || !certificate.material) {
        throw AwsError::client("InvalidStateException",
                               "TLS requires a currently issued certificate");
    }
    TlsPresentation out{certificate.revision, std::nullopt};
    if (known != certificate.revision) out.material = certificate.material;
    return out;
}

// The service field of a reference: its third ':'-separated field; none with fewer fields.
std::optional<std::string_view> service_field(std::string_view reference) {
    const auto first = reference.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = reference.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto rest = reference.substr(second + 1);
    return rest.substr(0, rest.find(':'));
}

bool dropped_at_start(std::string_view reference, const std::vector<std::string>& live) {
    const auto service = service_field(reference);
    if (!service || (*service != "elasticloadbalancing" && *service != "apigateway")) {
        return false;
    }
    return std::find(live.begin(), live.end(), reference) == live.end();
}

}  // namespace

models::acm::CertificateMaterial CertificateManager::tls_material(
    const models::region::Region& region, std::string_view certificate_arn) const {
    return std::move(*tls_presentation(region, certificate_arn, std::nullopt).material);
}

TlsPresentation CertificateManager::tls_presentation(const models::region::Region& region,
                                                     std::string_view certificate_arn,
                                                     std::optional<std::uint64_t> known) const {
    if (const auto snapshot = settled_snapshot()) {
        const auto& certificate = referenced_in(snapshot->state, region, certificate_arn);
        const auto at = now();
        if (!may_change(certificate, at)) {
            return presented(certificate, status_at(certificate, at), known);
        }
    }
    std::optional<TlsPresentation> out;
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            const auto arn = referenced_in(change.state(), region, certificate_arn).arn;
            ensure_issued(change, arn);
            const auto& certificate = referenced_in(change.state(), region, arn);
            out.emplace(presented(certificate, status(certificate), known));
        },
        engine::Settle::record_or_reads);
    return std::move(*out);
}

void CertificateManager::attach(const models::region::Region& region,
                                std::string_view certificate_arn, std::string_view resource_arn) {
    if (!resource_arn.starts_with("arn:")) {
        throw AwsError::client("ValidationException",
                               "Certificate references must be resource ARNs");
    }
    // Its own transaction: an issuance it makes stays even when the recording fails.
    tls_presentation(region, certificate_arn, std::nullopt);
    transaction<bool>([&](Book::Change& change) {
        auto certificate = referenced_in(change.state(), region, certificate_arn);
        auto& references = certificate.references;
        const auto place = std::lower_bound(references.begin(), references.end(), resource_arn);
        if (place != references.end() && *place == resource_arn) return false;
        references.emplace(place, resource_arn);
        change.put_certificate(certificate);
        return true;
    });
}

void CertificateManager::detach(const models::region::Region& region,
                                std::string_view certificate_arn, std::string_view resource_arn) {
    transaction<bool>([&](Book::Change& change) {
        auto certificate = referenced_in(change.state(), region, certificate_arn);
        if (std::erase(certificate.references, resource_arn) == 0) return false;
        change.put_certificate(certificate);
        return true;
    });
}

void CertificateManager::reconcile_gateway_references(const std::vector<std::string>& live) {
    transaction<bool>([&](Book::Change& change) {
        std::vector<Certificate> changed;
        change.state().certificates.for_each([&](const std::string&, const Certificate& held) {
            auto certificate = held;
            if (std::erase_if(certificate.references, [&](const std::string& reference) {
                    return dropped_at_start(reference, live);
                }) > 0) {
                changed.push_back(std::move(certificate));
            }
        });
        for (const auto& certificate : changed) change.put_certificate(certificate);
        return true;
    });
}

std::string CertificateManager::trust_root() {
    if (const auto snapshot = settled_snapshot(); snapshot && snapshot->state.authority) {
        return snapshot->state.authority->certificate;
    }
    return transaction<std::string>([&](Book::Change& change) {
        if (!change.state().authority) change.put_authority(backend_->authority(clock_->now()));
        return change.state().authority->certificate;
    });
}

}  // namespace quoravin::services::acm
