/*
 * Draws key material from the operating system's random source and converts it to and from its
 * stored base64 text, wiping the plain scratch copy on the way.
 */
#include "services/kms/material.hpp"

#include <openssl/crypto.h>

#include "clients/catalog/os_random.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"

namespace quoravin::services::kms {

SecretBytes random_secret() {
    SecretBytes out;
    if (!clients::catalog::os_random(out.bytes())) {
        throw AwsError::internal("KMS random source failed");
    }
    return out;
}

std::shared_ptr<const Material> Material::draw() {
    return std::make_shared<const Material>(random_secret());
}

std::string Material::text() const { return models::base64::encode(bytes_.view()); }

std::shared_ptr<const Material> key_bytes(std::string_view text) {
    std::string decoded;
    // Decoding may leave key bytes in the scratch string even when it fails or the length is
    // wrong, so both outcomes wipe it before leaving.
    const bool read = models::base64::decode_into(text, decoded);
    if (!read || decoded.size() != secret_size) {
        OPENSSL_cleanse(decoded.data(), decoded.size());
        throw AwsError::internal("Corrupt KMS material");
    }
    // Copies the bytes out, which has to happen before the scratch is wiped.
    SecretBytes bytes(std::span<const unsigned char, secret_size>(
        reinterpret_cast<const unsigned char*>(decoded.data()), secret_size));
    OPENSSL_cleanse(decoded.data(), decoded.size());
    return std::make_shared<const Material>(std::move(bytes));
}

}  // namespace quoravin::services::kms
