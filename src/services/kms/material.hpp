// Key material and data keys: 32 secret bytes held in memory that is overwritten with zeros when
// the holder goes. Material is drawn once, decoded once from its stored text and then shared
// read-only (std::shared_ptr<const Material>) by every record and operation that uses it; safe
// to read from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quoravin::services::kms {

inline constexpr std::size_t secret_size = 32;

// 32 secret bytes, wiped on destruction. Copies are wiped too.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const unsigned char, secret_size> bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes& operator=(const SecretBytes& other);
    ~SecretBytes();

    // 32 bytes from the operating system's random source. Throws AwsError InternalFailure.
    static SecretBytes random();

    std::span<const unsigned char, secret_size> bytes() const { return bytes_; }
    std::span<unsigned char, secret_size> bytes() { return bytes_; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }

  private:
    std::array<unsigned char, secret_size> bytes_{};
};

// A 32-byte data key as KMS hands it out or takes it back.
using DataKey = SecretBytes;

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
