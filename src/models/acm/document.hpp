// The JSON of the certificate manager's records in the "acm" catalog document: every member
// written (absent optionals as null), times as integer seconds, members in byte order (the
// objects are nlohmann::json maps). Readers ignore members they do not know and throw
// json::RecordError for a missing required member, a wrong JSON type, a time outside the
// signed 64-bit range or a revision outside the unsigned one; a missing `exported` reads as false
// (a null one is refused). Free functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/acm/certificate.hpp"

namespace quoravin::models::acm {

nlohmann::json to_json(const CertificateMaterial& material);
nlohmann::json to_json(const Certificate& certificate);
nlohmann::json to_json(const ValidationRecord& record);
nlohmann::json to_json(const Authority& authority);
nlohmann::json to_json(const RequestToken& token);
// {"CertificateTransparencyLoggingPreference": …, "Export": …}, absent options as null.
nlohmann::json to_json(const CertificateOptions& options);

CertificateMaterial material_from_json(const nlohmann::json& value);
Certificate certificate_from_json(const nlohmann::json& value);
ValidationRecord record_from_json(const nlohmann::json& value);
Authority authority_from_json(const nlohmann::json& value);
RequestToken token_from_json(const nlohmann::json& value);
// Absent or null members read as absent; a non-text value is refused.
CertificateOptions options_from_json(const nlohmann::json& value);

}  // namespace quoravin::models::acm
