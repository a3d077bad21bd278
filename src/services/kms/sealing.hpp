// How a data key is sealed under one version of a key's material: AES-256-GCM with a fresh
// 12-byte nonce, authenticated with the key's ARN and the encryption context (`key_context`).
// Two forms carry a sealed data key: `WrappedKey`, the record S3 keeps beside what it encrypts
// (its ciphertext the text "quoravin:v1:" + base64 of nonce, ciphertext and tag), and the opaque
// binary CiphertextBlob of the KMS API; the two convert one to one. Stateless functions, safe
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/kms/data_key.hpp"
#include "services/kms/material.hpp"

namespace quoravin::services::kms {

using models::kms::EncryptionContext;
using models::kms::WrappedKey;

inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::string_view sealed_prefix = "quoravin:v1:";

// The associated data of a seal: "kms/" + key ARN + "/" + the context as a compact JSON object
// ("{}" when empty). Throws AwsError "InternalFailure" (500) "Invalid context" for a context
// that is not UTF-8.
std::string key_context(std::string_view arn, const EncryptionContext& context);

// A 32-byte data key sealed under one material.
struct Sealed {
    std::array<unsigned char, nonce_size> nonce{};
    std::array<unsigned char, secret_size> ciphertext{};
    std::array<unsigned char, tag_size> tag{};

    // "quoravin:v1:" + base64(nonce, ciphertext, tag): 92 characters.
    std::string text() const;
    // The form `text` writes; none for any other.
    static std::optional<Sealed> of_text(std::string_view text);
    bool operator==(const Sealed&) const = default;
};

// Seals `data_key` under `material` with a fresh random nonce. Throws AwsError "InternalFailure"
// "Secret encryption failed".
Sealed seal(const Material& material, const DataKey& data_key, std::string_view associated);
// The same with the given nonce (tests that compare sealed bytes).
Sealed seal_with_nonce(const Material& material, const DataKey& data_key,
                       std::string_view associated,
                       std::span<const unsigned char, nonce_size> nonce);

// Opens a sealed text of any length under `material`. Throws AwsError
// "InvalidCiphertextException" (400): "Ciphertext authentication failed" for a text that is not
// "quoravin:v1:" + base64 of at least 28 bytes or does not authenticate, "Invalid key length"
// when what it holds is not 32 bytes.
DataKey open(const Material& material, std::string_view sealed_text, std::string_view associated);
// The same for a sealed data key in its binary form.
DataKey open(const Material& material, const Sealed& sealed, std::string_view associated);

// The compact JSON text of a wrapped key, members in the order key_id, version, ciphertext.
std::string to_text(const WrappedKey& wrapped);
// Reads the object form (other members ignored) or the array form of the three values; none
// for anything else.
std::optional<WrappedKey> wrapped_key_of(std::string_view text);

// The CiphertextBlob: 0x01, the bare key id (36 bytes), the material version (4 bytes,
// big-endian), nonce (12), ciphertext (32) and tag (16).
inline constexpr std::size_t blob_size = 1 + 36 + 4 + nonce_size + secret_size + tag_size;
inline constexpr unsigned char blob_format = 0x01;

struct Blob {
    std::string key_id;  // the bare key id
    std::uint32_t version = 0;
    Sealed sealed;
};

// The blob's bytes.
std::string encode_blob(const Blob& blob);
// Reads a blob; any other form is AwsError "ValidationException" (400) "Invalid ciphertext".
Blob decode_blob(std::string_view bytes);
// The blob of a wrapped key whose ARN names a key ("…:key/<id>"), whose version fits 32 bits and
// whose ciphertext seals 32 bytes; else "ValidationException" "Encoding failed".
Blob blob_of(const WrappedKey& wrapped);
// The wrapped key a blob stands for, under the ARN of its key.
WrappedKey wrapped_of(const Blob& blob, std::string arn);

// Whether `text` is a key id as KMS makes them: a lower-case hyphenated UUID.
bool is_key_id(std::string_view text);

}  // namespace quoravin::services::kms
