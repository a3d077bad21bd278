// Key material: 32 secret bytes (SecretBytes, models/kms/data_key.hpp) held in memory that is
// overwritten with zeros when the holder goes, and how they are drawn. Material is drawn once,
// decoded once from its stored text and then shared read-only (std::shared_ptr<const Material>)
// by every record and operation that uses it; safe to read from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "models/kms/data_key.hpp"

namespace quoravin::services::kms {

using models::kms::DataKey;
using models::kms::secret_size;
using models::kms::SecretBytes;

// 32 bytes from the operating system's random source. Throws AwsError InternalFailure.
SecretBytes random_secret();

// One version of a key's material.
class Material {
  public:
    explicit Material(SecretBytes bytes) : bytes_(std::move(bytes)) {}

    // New material from the random source. Throws AwsError InternalFailure.
    static std::shared_ptr<const Material> draw();

    const SecretBytes& secret() const { return bytes_; }
    // Its stored form: standard base64 with padding (44 characters).
    std::string text() const;

  private:
    SecretBytes bytes_;
};

// One material text decoded: standard base64 of exactly 32 bytes, else AwsError
// "InternalFailure" (500) "Corrupt KMS material". The decoded scratch is wiped.
std::shared_ptr<const Material> key_bytes(std::string_view text);

}  // namespace quoravin::services::kms
