// What is particular to SSH public keys ("ssh") and signing certificates ("certificate") among
// user credentials: reading an uploaded body into the record's members. The upload and read
// operations are methods of the IAM directory object. Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::services::iam::credentials::public_keys {

inline constexpr std::size_t ssh_key_limit = 5;
inline constexpr std::size_t certificate_limit = 2;

// An uploaded SSH key in its stored forms.
struct SshKeyForms {
    std::string body;         // one-line form
    std::string binary;       // base64 of the wire blob
    std::string fingerprint;  // MD5 of the blob, "aa:bb:…"
};

// Throws "InvalidPublicKey" (400): "Invalid SSH public key", "Only RSA and ED25519 SSH public
// keys are supported", "RSA public keys require at least 2048 bits".
SshKeyForms read_ssh_key(std::string_view body);

// The stored key in the encoding asked for: its one-line form for "SSH", SubjectPublicKeyInfo
// PEM for "PEM". Throws "UnrecognizedPublicKeyEncoding" (400) for any other encoding and
// "InternalFailure" (500) "Invalid stored public key" when the stored blob does not read.
std::string ssh_key_in(std::string_view encoding, std::string_view one_line,
                       std::string_view binary);

// The fingerprint of an uploaded signing certificate (base64 of the SHA-256 of its DER) when
// the body is one PEM "CERTIFICATE" section holding one X.509 certificate whose notAfter is not
// before `now_seconds`. Throws "MalformedCertificate" (400) "Invalid X.509 certificate".
std::string signing_certificate_fingerprint(std::string_view body, std::int64_t now_seconds);

}  // namespace quoravin::services::iam::credentials::public_keys
