// The full check of a Signature Version 4 request in header or presigned-query form, once the
// signer's secret is known. A free function without shared state; safe from any thread.
#pragma once

#include <string_view>

#include "models/raw_call.hpp"
#include "models/sigv4/primitives.hpp"

namespace quoravin::services::iam::authentication::signature {

// The byte algorithms of Signature Version 4, shared with the console's signer.
using namespace models::sigv4;

using models::raw_call::RawCall;

// The payload values that stand for a body that is not hashed as a whole.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kStreamingPayload = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
inline constexpr std::string_view kStreamingPayloadTrailer =
    "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER";
inline constexpr std::string_view kStreamingUnsignedTrailer = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";

// "s3", "s3express" and "s3-outposts": the path is signed as received and unsigned and
// streaming payloads are allowed.
bool s3_signing_service(std::string_view service);

// Verifies the request's signature with `secret` at the time `now`. `payload_hash` is the
// digest the caller vouches for: the hex SHA-256 of the buffered body, or the declared
// x-amz-content-sha256 on a streaming path. Returns normally on success; throws AwsError (403)
// "IncompleteSignature", "RequestExpired" or "SignatureDoesNotMatch" otherwise. Nothing about
// the secret, the key or the expected signature appears in an error.
void verify_digest(const RawCall& call, std::string_view secret, Instant now,
                   std::string_view payload_hash);

}  // namespace quoravin::services::iam::authentication::signature
