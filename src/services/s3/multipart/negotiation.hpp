// The checksums a multipart upload negotiates when it is created: the supported algorithms with
// their checksum headers, checksum values over bytes, and the check of a new upload's negotiation.
// The negotiation lives in two internal entries of the upload's headers. Stateless functions,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::multipart {

// The upload's internal entries: the negotiated algorithm and checksum type, and the verified
// caller that created it.
inline constexpr std::string_view algorithm_entry = "x-quoravin-checksum-algorithm";
inline constexpr std::string_view type_entry = "x-quoravin-checksum-type";
inline constexpr std::string_view initiator_entry = "x-quoravin-initiator";

// The checksum header of "CRC32", "SHA256" or "CRC64NVME" (exact case). Throws "NotImplemented"
// "Checksum algorithm is not supported" (501) for any other name.
std::string checksum_header(std::string_view algorithm);

// The checksum value of `bytes` under `algorithm`: standard base64 of the CRC (most significant
// byte first) or of the SHA-256 digest. Throws as `checksum_header`.
std::string checksum_bytes(std::string_view algorithm, std::string_view bytes);

// Nothing when the headers negotiate nothing, or an algorithm with a type it admits (the type
// "COMPOSITE" when absent): CRC32 with either, SHA256 with COMPOSITE, CRC64NVME with
// FULL_OBJECT. Throws "InvalidRequest" "Checksum algorithm is required" (400) for a type without
// algorithm, the error of `checksum_header`, or "InvalidRequest" "Invalid checksum type for
// algorithm" (400).
void validate_negotiation(const models::s3::Headers& headers);

// The negotiated algorithm and type of an upload's headers; empty algorithm when none.
struct Negotiated {
    std::string algorithm;
    std::string type;  // "COMPOSITE" or "FULL_OBJECT"
};
Negotiated negotiated(const models::s3::Headers& headers);

}  // namespace quoravin::services::s3::multipart
