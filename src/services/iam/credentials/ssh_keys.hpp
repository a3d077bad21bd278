// SSH public keys as users upload them: read from the OpenSSH one-line form ("type base64
// [comment]") or from a PEM public key, written back as the SSH wire blob (RFC 4253 section 6.6,
// RFC 8709), the one-line form, the MD5 fingerprint and SubjectPublicKeyInfo PEM. The wire
// reader is bounded: every length prefix is checked against the bytes left. Stateless
// functions over plain values, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::iam::credentials::ssh_keys {

// The most bytes an uploaded key text may have.
inline constexpr std::size_t max_body = 16384;

enum class Algorithm { Rsa, Ed25519, Other };

// A parsed public key. For RSA, `exponent` and `modulus` are big-endian unsigned integers
// without leading zero bytes; for Ed25519, `key` holds the 32 key bytes. A key of another
// algorithm keeps only its type name.
struct SshKey {
    Algorithm algorithm = Algorithm::Other;
    std::string type;  // "ssh-rsa", "ssh-ed25519", …
    std::string exponent;
    std::string modulus;
    std::string key;
    std::string comment;
};

// Reads a wire blob whose type is RSA or Ed25519; a blob of another known SSH algorithm gives
// an Other key. Throws "InvalidPublicKey" (400) "Invalid SSH public key" for anything malformed
// (a length past the end, bytes left over, an unknown type).
SshKey read_wire(std::string_view blob);

// Reads an uploaded body: the one-line form, else a PEM "PUBLIC KEY" holding an RSA key, else
// a first PEM section holding an Ed25519 SubjectPublicKeyInfo. Throws "InvalidPublicKey" (400):
// "Invalid SSH public key" when none reads.
SshKey parse_body(std::string_view body);

// The number of significant bits of a big-endian unsigned integer.
std::size_t significant_bits(std::string_view big_endian);

// The wire blob of an RSA or Ed25519 key. Throws "Invalid SSH public key" for any other.
std::string write_wire(const SshKey& key);

// "type base64(blob)", then " comment" when the key has one.
std::string one_line(const SshKey& key, std::string_view blob);

// The MD5 digest of the blob as 16 lower-case hexadecimal pairs joined by ":".
std::string md5_fingerprint(std::string_view blob);

// The SubjectPublicKeyInfo PEM of the key ("PUBLIC KEY", line-feed ends), for RSA keys of every
// size. Throws "InternalFailure" (500) "Invalid stored public key" when it cannot be built.
std::string pem_key(const SshKey& key);

}  // namespace quoravin::services::iam::credentials::ssh_keys
