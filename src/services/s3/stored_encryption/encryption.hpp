// Encryption facts of stored versions: the names of the headers that carry a version's
// protection, and how many bytes a version's blob occupies in the store. Stateless, safe from
// any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::encryption {

inline constexpr const char* kEncryptionSizeHeader = "x-quoravin-encryption-size";
// The stored envelope (envelope.hpp) of a body sealed under an encryption context.
inline constexpr std::string_view envelope_header = "x-quoravin-object-encryption";

// The request and stored headers of server-side encryption.
inline constexpr std::string_view algorithm_header = "x-amz-server-side-encryption";
inline constexpr std::string_view kms_key_header = "x-amz-server-side-encryption-aws-kms-key-id";
inline constexpr std::string_view context_header = "x-amz-server-side-encryption-context";
inline constexpr std::string_view bucket_key_header =
    "x-amz-server-side-encryption-bucket-key-enabled";
inline constexpr std::string_view customer_prefix = "x-amz-server-side-encryption-customer-";
inline constexpr std::string_view customer_algorithm_header =
    "x-amz-server-side-encryption-customer-algorithm";
inline constexpr std::string_view customer_key_header = "x-amz-server-side-encryption-customer-key";
inline constexpr std::string_view customer_md5_header =
    "x-amz-server-side-encryption-customer-key-md5";
// A copy's headers that say how its source opens, named like the read headers after the prefix.
inline constexpr std::string_view copy_source_prefix = "x-amz-copy-source-server-side-encryption";

// The header "x-quoravin-encryption-size" read as a decimal (one leading "+" allowed) when
// present, else the record's size. A header that does not read so throws "InternalFailure"
// "Encrypted object authentication failed".
std::uint64_t physical_size(const models::s3::Object& object);

// The request headers whose names begin with "x-amz-server-side-encryption": what a read of an
// encrypted version is given (the customer key of SSE-C travels there).
models::s3::Headers read_headers(const std::map<std::string, std::string>& request_headers);
// A copy's headers that begin with "x-amz-copy-source-server-side-encryption", each renamed to
// begin with "x-amz-server-side-encryption": how the copy's source is read.
models::s3::Headers copy_source_headers(const std::map<std::string, std::string>& request_headers);

}  // namespace quoravin::services::s3::encryption
