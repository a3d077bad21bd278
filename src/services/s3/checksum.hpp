// The S3 checksum forms of a whole body: MD5 (Content-MD5), CRC-32, SHA-256 and CRC-64/NVME,
// each as standard base64 of the digest, the CRCs with their most significant byte first.
// Stateless functions, safe from any thread; a `RunningDigest` belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/digest.hpp"

namespace quoravin::services::s3::checksum {

struct Digests {
    std::string md5, crc32, sha256, crc64nvme;
};

// All four forms of `payload`.
Digests compute(std::string_view payload);

// The ETag of a body written in one piece: its MD5 digest in lower-case hexadecimal between
// double quotes.
std::string etag(std::string_view body);

// Standard base64 of the `width` low bytes of a CRC, most significant byte first.
std::string crc_text(std::uint64_t value, int width);

// CRC-64/NVME (reflected, initial value and final XOR all ones); 0 for no bytes.
std::uint64_t crc64nvme(std::string_view bytes, std::uint64_t previous = 0);

// A digest computed as bytes pass (MD5 or SHA-256), so a body is hashed without being held.
using RunningDigest = models::digest::Running;

}  // namespace quoravin::services::s3::checksum
