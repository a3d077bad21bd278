// Data keys and the values that travel with them: 32 secret bytes held in memory that is
// overwritten with zeros when the holder goes, the encryption context, and a data key wrapped
// under one version of a KMS key's material as S3 stores it. Plain values, safe to read from any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace quoravin::models::kms {

inline constexpr std::size_t secret_size = 32;

// 32 secret bytes, wiped on destruction. Copies are wiped too.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const unsigned char, secret_size> bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes& operator=(const SecretBytes& other);
    ~SecretBytes();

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

// The encryption context: names to values, ordered by name.
using EncryptionContext = std::map<std::string, std::string>;

// A data key sealed under one material version of one KMS key, as S3 stores it.
struct WrappedKey {
    std::string key_id;  // the key ARN
    std::uint64_t version = 0;
    std::string ciphertext;  // the sealed text

    bool operator==(const WrappedKey&) const = default;
};

}  // namespace quoravin::models::kms
