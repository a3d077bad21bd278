/*
 * Fills, copies and wipes the fixed array that holds a secret.
 */
#include "models/kms/data_key.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace quoravin::models::kms {

SecretBytes::SecretBytes(std::span<const unsigned char, secret_size> bytes) {
    std::memcpy(bytes_.data(), bytes.data(), secret_size);
}

// Declaring the copies suppresses moves, so a moved-from holder keeps its bytes until its own
// destructor.
SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    bytes_ = other.bytes_;
    return *this;
}

// Unlike a plain memset here, OPENSSL_cleanse is not optimised away.
SecretBytes::~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

}  // namespace quoravin::models::kms
