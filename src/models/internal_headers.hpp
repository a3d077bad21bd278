// The names of the emulator's internal request headers: facts that only the gateway states about a
// request (the verified caller, the peer address …) and that the services behind it read.
// Constants only, safe from any thread.
#pragma once

#include <string_view>

namespace quoravin::models::request {

inline constexpr std::string_view internal_header_prefix = "x-quoravin-";
// The one internal header that clients send on purpose: the region they work from.
inline constexpr std::string_view source_region_header = "x-quoravin-source-region";

inline constexpr std::string_view verified_arn_header = "x-quoravin-verified-arn";
inline constexpr std::string_view verified_user_header = "x-quoravin-verified-user";
inline constexpr std::string_view verified_access_key_header = "x-quoravin-verified-access-key";
inline constexpr std::string_view peer_ip_header = "x-quoravin-peer-ip";
// "true" on a request received on the TLS listener.
inline constexpr std::string_view secure_transport_header = "x-quoravin-secure-transport";
// The keys of an S3 multi-object delete that the gateway's per-key authorization refused: a
// compact JSON array of [key, version id or null] pairs.
inline constexpr std::string_view s3_denied_deletes_header = "x-quoravin-s3-denied-deletes";
// The ARN of the access point through which an S3 request came, set when the S3 front rewrote
// the request to its bucket.
inline constexpr std::string_view s3_access_point_header = "x-quoravin-s3-access-point";
// The region an S3 request was addressed to before a multi-region access point sent it to the
// region of its member bucket.
inline constexpr std::string_view s3_requested_region_header = "x-quoravin-s3-requested-region";
// Set on the gateway's outcome copy of an S3 request only, never on a dispatched request.
inline constexpr std::string_view outcome_operation_header = "x-quoravin-outcome-operation";

}  // namespace quoravin::models::request
