// The request to complete a multipart upload, as the route hands it to the S3 service object:
// the parts named in request order, the checksums the request gives per part and for the whole
// object, and the write conditions. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoravin::services::s3::multipart {

struct CompletedPart {
    std::uint16_t number = 0;
    std::string etag;  // as the client wrote it, double quotes included

    bool operator==(const CompletedPart&) const = default;
};

// Checksum header name → value.
using ChecksumMap = std::map<std::string, std::string>;

struct Completion {
    std::vector<CompletedPart> parts;                     // in request order, repeats kept
    std::map<std::uint16_t, ChecksumMap> part_checksums;  // part number → its checksums
    ChecksumMap object_checksums;                         // from the request's checksum headers
    std::optional<std::string> if_match;
    std::optional<std::string> if_none_match;
};

}  // namespace quoravin::services::s3::multipart
