#include "services/kms/material.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "clients/catalog/os_random.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"

namespace quoravin::services::kms {

SecretBytes::SecretBytes(std::span<const unsigned char, secret_size> bytes) {
    std::memcpy(bytes_.data(), bytes.data(), secret_size);
}

SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    bytes_ = other.bytes_;
    return *this;
}

SecretBytes::~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

SecretBytes SecretBytes::random() {
    SecretBytes out;
    if (!clients::catalog::os_random(out.bytes_)) {
        throw AwsError::internal("KMS random source failed");
    }
    return out;
}

std::shared_ptr<const Material> Material::draw() {
    return std::make_shared<const Material>(SecretBytes::random());
}

std::string Material::text() const { return models::base64::encode(bytes_.view()); }

std::shared_ptr<const Material> key_bytes(std::string_view text) {
    std::string decoded;
    const bool read = models::base64::decode_into(text, decoded);
    if (!read || decoded.size() != secret_size) {
        OPENSSL_cleanse(decoded.data(), decoded.size());
        throw AwsError::internal("Corrupt KMS material");
    }
    SecretBytes bytes(std::span<const unsigned char, secret_size>(
        reinterpret_cast<const unsigned char*>(decoded.data()), secret_size));
    OPENSSL_cleanse(decoded.data(), decoded.size());
    return std::make_shared<const Material>(std::move(bytes));
}

}  // namespace quoravin::services::kms
