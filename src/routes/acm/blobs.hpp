// The byte members of the certificate manager's requests ("Certificate", "PrivateKey",
// "CertificateChain", "Passphrase"): Base64 text of the standard alphabet, padded, without white
// space, decoded strictly. Pure functions of one parsed body; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "routes/json_input.hpp"

namespace quoravin::routes::acm {

// The decoded text of the member `name` (absent or null: none); a non-text is the accessor's
// validation error, a text that is not strict Base64 of UTF-8 bytes "ValidationException"
// "Certificate material must be base64 encoded PEM".
std::optional<std::string> optional_blob(const json_input::JsonInput& input, std::string_view name);
// "PrivateKey" through optional_blob; absent is "ValidationException" "Certificate and private
// key are required".
std::string blob(const json_input::JsonInput& input);
// The decoded bytes of the required "Passphrase", as they are; a text that is not strict Base64
// is "ValidationException" "Passphrase must be base64".
std::string passphrase(const json_input::JsonInput& input);

// "ValidationException" "Certificate and private key are required".
AwsError material_required();

}  // namespace quoravin::routes::acm
