// The S3 checksum forms of a whole body: MD5 (Content-MD5), CRC-32, SHA-256 and CRC-64/NVME,
// each as standard base64 of the digest, the CRCs with their most significant byte first.
// Stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::services::s3::checksum {

struct Digests {
    std::string md5, crc32, sha256, crc64nvme;
};

// All four forms of `payload`.
Digests compute(std::string_view payload);

// CRC-64/NVME (reflected, initial value and final XOR all ones); 0 for no bytes.
std::uint64_t crc64nvme(std::string_view bytes, std::uint64_t previous = 0);

}  // namespace quoravin::services::s3::checksum
