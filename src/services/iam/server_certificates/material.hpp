// The checks of server certificate material at upload: the PEM framing of the body, the chain
// and the private key, the key against the certificate, each certificate's validity at the
// present second, and every link of the chain with its signature. Stateless functions, safe
// from any thread; they never keep or log the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::iam::server_certificates {

enum class Wanted { Certificates, PrivateKeys };

enum class SectionKind { Certificate, RsaPrivateKey, Pkcs8PrivateKey, EcPrivateKey };

struct PemSection {
    SectionKind kind;
    std::string der;
};

// The sections of `text` in order. Only white space may stand before, between and after them,
// and each must carry a label of the wanted sort ("CERTIFICATE"; "PRIVATE KEY", "EC PRIVATE
// KEY", "RSA PRIVATE KEY"). Throws "MalformedCertificate" (400) "Certificate material is
// malformed, invalid, or out of date" for anything else, also for a text without sections.
std::vector<PemSection> parse_pem(std::string_view text, Wanted wanted);

// Checks the material at `now_seconds` and returns the certificate's notAfter as
// "YYYY-MM-DDTHH:MM:SS+00:00". Throws "MalformedCertificate" (400) or "KeyPairMismatch" (400).
std::string validate_material(std::string_view body, std::string_view private_key,
                              const std::optional<std::string>& chain, std::int64_t now_seconds);

// notAfter in whole seconds written as above; nothing outside the years 0 to 9999.
std::optional<std::string> expiration_text(std::int64_t seconds);

}  // namespace quoravin::services::iam::server_certificates
