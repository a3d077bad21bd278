#include "models/acm/requests.hpp"

namespace quoravin::models::acm {

namespace {

using nlohmann::json;

// A type error of the reader, which the decoder answers as invalid members.
[[noreturn]] void misfit(const char* what) {
    throw json::type_error::create(302, std::string(what) + " does not fit", nullptr);
}

const json* member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> optional_text(const json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) misfit(name);
    return value->get<std::string>();
}

std::vector<std::string> text_list(const json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr) return {};
    if (!value->is_array()) misfit(name);
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) misfit(name);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The elements of the array `value`, each an object with a text "Key", as `read` makes them.
template <class Entry, class Read>
std::vector<Entry> entries(const json& value, Read read) {
    if (!value.is_array()) misfit("Tags");
    std::vector<Entry> out;
    for (const auto& item : value) {
        if (!item.is_object()) misfit("Tags");
        const auto key = optional_text(item, "Key");
        if (!key) misfit("Tags");
        out.push_back(read(*key, item));
    }
    return out;
}

std::vector<tag::Tag> tags_of(const json& value) {
    return entries<tag::Tag>(value, [](const std::string& key, const json& item) {
        return tag::Tag{key, optional_text(item, "Value").value_or("")};
    });
}

std::vector<tag::Tag> tag_list(const json& object) {
    const auto* value = member(object, "Tags");
    if (value == nullptr) return {};
    return tags_of(*value);
}

std::optional<CertificateOptions> options(const json& object) {
    const auto* value = member(object, "Options");
    if (value == nullptr || value->is_null()) return std::nullopt;
    return value->get<CertificateOptions>();
}

}  // namespace

void from_json(const json& value, RequestCertificate& request) {
    if (!value.is_object()) misfit("the body");
    const auto domain = optional_text(value, "DomainName");
    if (!domain) misfit("DomainName");
    request.domain_name = *domain;
    request.subject_alternative_names = text_list(value, "SubjectAlternativeNames");
    request.validation_method = optional_text(value, "ValidationMethod");
    request.idempotency_token = optional_text(value, "IdempotencyToken");
    request.key_algorithm = optional_text(value, "KeyAlgorithm");
    request.certificate_authority_arn = optional_text(value, "CertificateAuthorityArn");
    request.options = options(value);
    request.tags = tag_list(value);
    const auto* validation = member(value, "DomainValidationOptions");
    if (validation != nullptr && !validation->is_null()) {
        request.domain_validation_options = *validation;
    }
    request.managed_by = optional_text(value, "ManagedBy");
}

void from_json(const json& value, CertificateOptions& options) {
    if (!value.is_object()) misfit("Options");
    options = CertificateOptions{optional_text(value, "CertificateTransparencyLoggingPreference"),
                                 optional_text(value, "Export")};
}

void from_json(const json& value, TagList& list) { list.tags = tags_of(value); }

void from_json(const json& value, RemovalList& list) {
    list.tags = entries<RemoveCertificateTag>(value, [](const std::string& key, const json& item) {
        return RemoveCertificateTag{key, optional_text(item, "Value")};
    });
}

}  // namespace quoravin::models::acm
