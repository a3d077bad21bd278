// The operations that change one existing certificate or read its tags: renewal on request,
// deletion, tags and options.
#include <algorithm>

#include "models/aws/tags.hpp"
#include "services/acm/certificate_manager.hpp"
#include "services/resource_tags/resource_tags.hpp"

namespace quoravin::services::acm {

namespace {

using nlohmann::json;

namespace aws_tags = models::aws::tags;

// A certificate's tags: keys and values measured in characters.
constexpr aws_tags::Limits tag_limits{.measure = aws_tags::Measure::characters};

AwsError invalid_state(std::string message) {
    return AwsError::client("InvalidStateException", std::move(message));
}

void validate_removals(const std::vector<RemoveCertificateTag>& removals) {
    for (const auto& removal : removals) {
        if (!aws_tags::key_fits(removal.key, tag_limits) ||
            (removal.value && !aws_tags::value_fits(*removal.value, tag_limits))) {
            throw AwsError::client("ValidationException", "Invalid tag key or value");
        }
    }
}

}  // namespace

void CertificateManager::renew(const std::string& region, const std::string& arn) {
    transaction<bool>([&](Book::Change& change) {
        const auto& certificate = found_in(change.state(), region, arn);
        const bool eligible = certificate.kind == models::acm::amazon_issued &&
                              certificate.material &&
                              (certificate.exportable || !certificate.references.empty());
        if (!eligible) throw invalid_state("Certificate is not eligible for renewal");
        for (const auto& record : certificate.records) {
            if (!observed(record)) {
                throw invalid_state("Renewal requires all DNS validation records");
            }
        }
        if (!change.state().authority) throw AwsError::internal("Local CA is missing");
        reissue(change, certificate, true);
        return true;
    });
}

void CertificateManager::delete_certificate(const std::string& region, const std::string& arn) {
    transaction<bool>([&](Book::Change& change) {
        if (!found_in(change.state(), region, arn).references.empty()) {
            throw AwsError::client("ResourceInUseException", "Certificate is in use");
        }
        change.remove_certificate(arn);
        return true;
    });
}

json CertificateManager::tags(const std::string& region, const std::string& arn) {
    const auto reply = [](const Certificate& certificate) {
        json out = json::array();
        for (const auto& [key, value] : certificate.tags) {
            out.push_back({{"Key", key}, {"Value", value}});
        }
        return json{{"Tags", std::move(out)}};
    };
    if (const auto snapshot = settled_snapshot()) {
        return reply(found_in(snapshot->state, region, arn));
    }
    return transaction<json>(
        [&](Book::Change& change) { return reply(found_in(change.state(), region, arn)); });
}

void CertificateManager::change_tags(const std::string& region, const std::string& arn,
                                     const std::vector<models::tag::Tag>& additions,
                                     const std::vector<RemoveCertificateTag>& removals) {
    const auto added = resource_tags::validated_tags(additions);
    validate_removals(removals);
    transaction<bool>([&](Book::Change& change) {
        auto certificate = found_in(change.state(), region, arn);
        auto& tags = certificate.tags;
        for (const auto& removal : removals) {
            const auto held = tags.find(removal.key);
            if (held != tags.end() && (!removal.value || *removal.value == held->second)) {
                tags.erase(held);
            }
        }
        for (const auto& [key, value] : added) tags[key] = value;
        if (tags.size() > tag_limits.most_tags) {
            throw AwsError::client("TooManyTagsException", "At most 50 tags are allowed");
        }
        change.put_certificate(certificate);
        return true;
    });
}

void CertificateManager::options(const std::string& region, const std::string& arn,
                                 const CertificateOptions& options) {
    validate_options(options);
    transaction<bool>([&](Book::Change& change) {
        auto certificate = found_in(change.state(), region, arn);
        if (certificate.kind != models::acm::amazon_issued) {
            throw invalid_state("Options can only be changed on requested certificates");
        }
        if (options.export_option &&
            (*options.export_option == "ENABLED") != certificate.exportable) {
            throw invalid_state("Exportability is fixed at request time");
        }
        if (options.transparency) certificate.transparency = *options.transparency;
        change.put_certificate(certificate);
        return true;
    });
}

}  // namespace quoravin::services::acm
