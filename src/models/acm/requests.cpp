/*
 * Fills the request structs from parsed JSON through nlohmann's `from_json` hooks. Each overload
 * wraps the value in a shared member reader, and the choice of reader decides whether null means
 * absent or is refused. The RequestCertificate overload is the widest: it hands "Options" and
 * "Tags" to the helpers here, and the former comes back to the CertificateOptions overload through
 * `get`.
 */
#include "models/acm/requests.hpp"

#include "models/aws/json_members.hpp"

namespace quoravin::models::acm {

namespace {

using nlohmann::json;
using models::aws::json_members::invalid_members;
using models::aws::json_members::Members;
// A null member is absent (`record_object`) or refused (`strict_record`: the lists).
using models::aws::json_members::record_object;
using models::aws::json_members::strict_record;

// The elements of the array `value`, each an object with a text "Key", as `read` makes them.
template <class Entry, class Read>
std::vector<Entry> entries(const json& value, Read read) {
    // Needed before the loop: iterating a null runs zero times and would read as an empty list,
    // and iterating an object would visit its member values.
    if (!value.is_array()) throw invalid_members();
    std::vector<Entry> out;
    for (const auto& item : value) {
        const auto members = record_object(item);
        out.push_back(read(members.required_text("Key"), members));
    }
    return out;
}

std::vector<tag::Tag> tag_list(const json& object) {
    const auto* value = strict_record(object).find("Tags");
    if (value == nullptr) return {};
    return aws::json_members::record_tags(*value);
}

// Keeps "not given" apart from "given but empty": without "Options" the result is nullopt, while
// {"Options": {}} gives a CertificateOptions with both texts absent.
std::optional<CertificateOptions> options(const json& object) {
    const auto* value = record_object(object).find("Options");
    if (value == nullptr) return std::nullopt;
    return value->get<CertificateOptions>();
}

}  // namespace

void from_json(const json& value, RequestCertificate& request) {
    const auto object = record_object(value);
    request.domain_name = object.required_text("DomainName");
    // Uses the strict reader on the same value, since `object` would take a null list as absent.
    request.subject_alternative_names = strict_record(value).strings("SubjectAlternativeNames");
    request.validation_method = object.text("ValidationMethod");
    request.idempotency_token = object.text("IdempotencyToken");
    request.key_algorithm = object.text("KeyAlgorithm");
    request.certificate_authority_arn = object.text("CertificateAuthorityArn");
    request.options = options(value);
    request.tags = tag_list(value);
    if (const auto* validation = object.find("DomainValidationOptions")) {
        request.domain_validation_options = *validation;
    }
    request.managed_by = object.text("ManagedBy");
}

void from_json(const json& value, CertificateOptions& options) {
    const auto object = record_object(value);
    options = CertificateOptions{object.text("CertificateTransparencyLoggingPreference"),
                                 object.text("Export")};
}

void from_json(const json& value, TagList& list) {
    list.tags = aws::json_members::record_tags(value);
}

void from_json(const json& value, RemovalList& list) {
    // `value` is the array itself here, not an object with a "Tags" member.
    list.tags =
        entries<RemoveCertificateTag>(value, [](const std::string& key, const Members& item) {
            return RemoveCertificateTag{key, item.text("Value")};
        });
}

}  // namespace quoravin::models::acm
