#include "routes/acm/blobs.hpp"

#include "models/base64.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::acm {

AwsError material_required() {
    return AwsError::client("ValidationException", "Certificate and private key are required");
}

std::optional<std::string> optional_blob(const json_input::JsonInput& input,
                                         std::string_view name) {
    const auto text = input.text(name);
    if (!text) return std::nullopt;
    auto bytes = models::base64::decode(*text);
    if (!bytes || !models::utf8::valid(*bytes)) {
        throw AwsError::client("ValidationException",
                               "Certificate material must be base64 encoded PEM");
    }
    return bytes;
}

std::string blob(const json_input::JsonInput& input) {
    auto key = optional_blob(input, "PrivateKey");
    if (!key) throw material_required();
    return std::move(*key);
}

std::string passphrase(const json_input::JsonInput& input) {
    auto bytes = models::base64::decode(input.required("Passphrase"));
    if (!bytes) throw AwsError::client("ValidationException", "Passphrase must be base64");
    return std::move(*bytes);
}

}  // namespace quoravin::routes::acm
