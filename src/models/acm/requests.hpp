// The certificate manager's requests decoded as whole records from their JSON body:
// RequestCertificate and the tag lists of the tag and import requests. Plain values, made per
// request.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/acm/certificate.hpp"
#include "models/tag.hpp"

namespace quoravin::models::acm {

// "DomainName" (required); "SubjectAlternativeNames" and "Tags" (absent: none; null is refused);
// the optional texts (absent or null: not given); "Options" (absent or null: not given) and
// "DomainValidationOptions" (any JSON value but null, handed on as it is). Other members are
// ignored.
struct RequestCertificate {
    std::string domain_name;
    std::vector<std::string> subject_alternative_names;
    std::optional<std::string> validation_method;
    std::optional<std::string> idempotency_token;
    std::optional<std::string> key_algorithm;
    std::optional<std::string> certificate_authority_arn;
    std::optional<CertificateOptions> options;
    std::vector<tag::Tag> tags;
    std::optional<nlohmann::json> domain_validation_options;
    std::optional<std::string> managed_by;
};

// One entry of RemoveTagsFromCertificate's "Tags": "Key" (required) and "Value" (absent or
// null: the tag goes whatever its value).
struct RemoveCertificateTag {
    std::string key;
    std::optional<std::string> value;
};

// The "Tags" arrays of the tag and import requests, read as a whole value.
struct TagList {
    std::vector<tag::Tag> tags;
};
struct RemovalList {
    std::vector<RemoveCertificateTag> tags;
};
// An object whose "CertificateTransparencyLoggingPreference" and "Export" are absent, null or
// texts.
void from_json(const nlohmann::json& value, CertificateOptions& options);
void from_json(const nlohmann::json& value, TagList& list);
void from_json(const nlohmann::json& value, RemovalList& list);

// The reader of routes::protocol::catalog_json::decode, through the shared member reader: a
// value that is not an object, a missing required member or a member of the wrong type is
// "Missing or invalid request members" (models/aws/json_members.hpp).
void from_json(const nlohmann::json& value, RequestCertificate& request);

}  // namespace quoravin::models::acm
