// SHA-256, HMAC-SHA256, their lower-case hexadecimal form and constant-time comparison, and the
// MD5, SHA-1 and SHA-256 digests of whole texts and of bytes as they pass: the one
// implementation of message digests that request signing, every service, the audit hub and the
// updater share. Free functions over a per-thread digest context, safe to call from any thread;
// a `Running` digest belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::digest {

// A SHA-256 digest or an HMAC-SHA256 value.
using Digest = std::array<unsigned char, 32>;

// SHA-256 of `bytes`; an internal AwsError only when the library has no SHA-256.
Digest sha256(std::string_view bytes);
// SHA-256 of `first` followed by `second`, without joining them in memory (a secret stays where
// it is).
Digest sha256(std::string_view first, std::string_view second);
// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// HMAC-SHA256 (RFC 2104) of `data` under `key`.
Digest hmac(std::string_view key, std::string_view data);
Digest hmac(const Digest& key, std::string_view data);
// 64 lower-case hexadecimal digits.
std::string hex(const Digest& digest);
// Exactly 64 hexadecimal digits (either case) as 32 bytes; nothing for any other text.
std::optional<Digest> parse_hex(std::string_view text);
// sha256_hex of no bytes.
const std::string& empty_hash();
// Compares in constant time, so that timing tells nothing about a valid signature.
bool same_digest(const Digest& left, const Digest& right);
// Equal length and bytes; the comparison of the bytes takes constant time.
bool same_text(std::string_view left, std::string_view right);

// The digests other than HMAC that the services compute.
enum class Algorithm { md5, sha1, sha256 };

// The digest of `bytes` under `algorithm`, as its 16, 20 or 32 bytes; an internal AwsError only
// when the library lacks the algorithm.
std::string of(Algorithm algorithm, std::string_view bytes);

// A digest computed as bytes pass, so that a body is hashed without being held whole.
class Running {
  public:
    explicit Running(Algorithm algorithm);
    static Running md5() { return Running(Algorithm::md5); }
    static Running sha256() { return Running(Algorithm::sha256); }
    Running(Running&& other) noexcept;
    Running& operator=(Running&&) = delete;
    Running(const Running&) = delete;
    ~Running();

    void update(const char* bytes, std::size_t size);
    // The digest's bytes; the state starts again from empty input.
    std::string finish();

  private:
    Algorithm algorithm_;
    void* context_;
};

}  // namespace quoravin::models::digest
