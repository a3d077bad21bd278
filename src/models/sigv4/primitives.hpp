// The building blocks of Signature Version 4: the signing-key derivation, hexadecimal and percent
// encodings, path normalisation and the signing-time format, over the shared SHA-256 and
// HMAC-SHA256 of models/digest. Free functions without shared state; safe to call from any thread.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/chunk_signature.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"

namespace quoravin::models::sigv4 {

// A SHA-256 digest, an HMAC-SHA256 value or a signing key.
using models::digest::Digest;
using models::digest::hex;
using models::digest::hmac;
using models::digest::same_digest;
using models::digest::same_text;
using Instant = std::chrono::system_clock::time_point;

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
inline constexpr std::string_view kTerminator = "aws4_request";

// The refusal of every malformed, missing or repeated signature item.
using models::chunk_signature::malformed;

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
inline std::string hash(std::string_view bytes) { return models::digest::sha256_hex(bytes); }
// SHA-256 of nothing, in the same form.
using models::digest::empty_hash;
// The key of one credential scope: "AWS4" + secret, then date, region, service, "aws4_request".
Digest signing_key(std::string_view secret, std::string_view date, std::string_view region,
                   std::string_view service);
// Exactly 64 hexadecimal digits (either case) as 32 bytes; anything else is `malformed()`.
Digest decode_hex(std::string_view text);

// SigV4 percent-encoding: unreserved bytes are kept, "/" too when `keep_slash`, every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string encode(std::string_view bytes, bool keep_slash);
// encode(bytes, keep_slash) appended to `out`.
void append_encoded(std::string& out, std::string_view bytes, bool keep_slash);
// Removes empty and "." segments, resolves "..", keeps a trailing "/"; always starts with "/".
std::string normalize(std::string_view path);
// Parses "%Y%m%dT%H%M%SZ" (UTC); nothing when the text is not exactly that form. Kept in whole
// seconds: years up to 9999 do not fit a nanosecond clock.
std::optional<std::chrono::sys_seconds> parse_time(std::string_view text);
// `now` − `then` in whole seconds, truncated toward zero.
long long elapsed_seconds(Instant now, std::chrono::sys_seconds then);

}  // namespace quoravin::models::sigv4
