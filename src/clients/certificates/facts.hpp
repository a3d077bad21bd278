// Reading facts out of what `openssl x509` prints, one fact from one line, so that text a
// certificate carries in its names cannot stand in for another line. Used by the inspection in
// Certificates; pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::clients::certificates {

// The rest of the first line of `output` that begins with `prefix` (lines end at "\n", a "\r"
// before it dropped); empty when there is none.
std::string value_after(std::string_view output, std::string_view prefix);

// The line after the header line of the extension `label` ("X509v3 Key Usage:"): the first line
// that, trimmed, is the label alone or the label and " critical". Trimmed; empty when there is
// no such line or it is the last.
std::string extension(std::string_view text, std::string_view label);

// The rest of the first line that, trimmed, begins with `label` (such as "Signature Algorithm: "),
// trimmed; empty when there is none.
std::string field(std::string_view text, std::string_view label);

// "Jan  2 03:04:05 2030 GMT" as seconds since the Unix epoch; nothing for any other text.
std::optional<std::int64_t> certificate_time(std::string_view text);

// The DNS names of a subject alternative name line ("DNS:a.test, IP Address:…"), in ASCII
// lower case, in order.
std::vector<std::string> dns_names(std::string_view line);

// The key algorithm name of the certificate text ("RSA_2048", "EC_prime256v1"), or the
// "ValidationException": "Unsupported certificate key algorithm" for a key of another kind or
// curve, "Unsupported RSA key size" for an RSA size outside 1024, 2048, 3072 and 4096.
std::string key_algorithm(std::string_view text);

// The stored names of the usages in an extension line: each comma-separated entry found in the
// table (key usages, or extended ones), in order; others left out.
std::vector<std::string> key_usage_names(std::string_view line);
std::vector<std::string> extended_key_usage_names(std::string_view line);

// Checks the form of an imported private key text before openssl reads it: one unencrypted PEM
// block ("PRIVATE KEY", "RSA PRIVATE KEY" or "EC PRIVATE KEY"), nothing around it but white
// space. Throws the "ValidationException" of the first rule it breaks.
void check_key_text(std::string_view private_key);

}  // namespace quoravin::clients::certificates
