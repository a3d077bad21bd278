// Certificates brought in from outside (imported, or reimported in place) and requested ones
// handed out with their key encrypted under the caller's passphrase.
#include <algorithm>

#include "clients/certificates/certificates.hpp"
#include "models/acm/arns.hpp"
#include "services/acm/certificate_manager.hpp"
#include "services/ids/id_source.hpp"
#include "services/resource_tags/resource_tags.hpp"

namespace quoravin::services::acm {

namespace {

using models::acm::CertificateMaterial;
using nlohmann::json;

AwsError import_refusal(std::string message) {
    return AwsError::client("ValidationException", std::move(message));
}

// Whether every entry of `kept` occurs in `names`.
bool covers(const std::vector<std::string>& names, const std::vector<std::string>& kept) {
    return std::all_of(kept.begin(), kept.end(), [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    });
}

// The certificate a reimport of `material` onto `held` gives, or the refusal of the reimport.
Certificate reimported(Certificate held, const resource_tags::TagMap& tags,
                       CertificateMaterial material, std::int64_t at) {
    if (held.kind != models::acm::imported_kind) {
        throw import_refusal("Only imported certificates can be reimported");
    }
    if (!tags.empty()) throw import_refusal("Use AddTagsToCertificate when reimporting");
    const bool retained =
        material.algorithm == held.algorithm && covers(material.domains, held.domains) &&
        (!held.material ||
         (covers(material.key_usages, held.material->key_usages) &&
          covers(material.extended_key_usages, held.material->extended_key_usages)));
    if (!retained) {
        throw import_refusal(
            "Reimport must retain the key algorithm, DNS identities, and key usages");
    }
    held.domains = material.domains;
    held.material = std::move(material);
    held.imported = at;
    ++held.revision;
    return held;
}

Certificate imported(const std::string& account, const std::string& region,
                     resource_tags::TagMap tags, CertificateMaterial material, std::int64_t at) {
    Certificate out;
    out.arn = models::acm::certificate_arn(region, account, ids::RandomIds{}.uuid());
    out.region = region;
    out.domain = material.domains.front();
    out.domains = material.domains;
    out.kind = models::acm::imported_kind;
    out.algorithm = material.algorithm;
    out.created = at;
    out.imported = at;
    out.material = std::move(material);
    out.tags = std::move(tags);
    out.transparency = "DISABLED";
    out.revision = 1;
    return out;
}

}  // namespace

json CertificateManager::import(const std::string& region, const std::optional<std::string>& arn,
                                const std::string& certificate, const std::string& private_key,
                                const std::string& chain,
                                const std::vector<models::tag::Tag>& tags) {
    auto validated = resource_tags::validated_tags(tags);
    auto material = backend_->import(certificate, private_key, chain, now());
    const auto at = now();
    return transaction<json>([&](Book::Change& change) -> json {
        auto kept =
            arn ? reimported(found_in(change.state(), region, *arn), validated, material, at)
                : imported(account_, region, validated, material, at);
        change.put_certificate(kept);
        return {{"CertificateArn", kept.arn}};
    });
}

json CertificateManager::export_certificate(const std::string& region, const std::string& arn,
                                            const std::string& passphrase) {
    return transaction<json>([&](Book::Change& change) -> json {
        found_in(change.state(), region, arn);
        ensure_issued(change, arn);
        auto certificate = found_in(change.state(), region, arn);
        if (!certificate.exportable || certificate.kind != models::acm::amazon_issued) {
            throw AwsError::client("InvalidStateException", "This certificate cannot be exported");
        }
        if (!certificate.material) {
            throw AwsError::client("RequestInProgressException", "Certificate has not been issued");
        }
        json out = {{"Certificate", certificate.material->certificate_pem},
                    {"CertificateChain", certificate.material->chain_pem},
                    {"PrivateKey", backend_->export_key(*certificate.material, passphrase)}};
        certificate.exported = true;
        change.put_certificate(certificate);
        return out;
    });
}

}  // namespace quoravin::services::acm
