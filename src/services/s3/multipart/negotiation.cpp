/*
 * Maps a checksum algorithm to its header, computes checksum values and decides which pairs of
 * algorithm and type a new upload may ask for. `validate_negotiation` is the gate: it throws on a
 * bad pair, while `negotiated` merely reads the same two header entries back and trusts that they
 * were checked when the upload was created. Both take an absent type as "COMPOSITE", and the two
 * defaults must stay equal.
 */
#include "services/s3/multipart/negotiation.hpp"

#include <zlib.h>

#include <array>
#include <stdexcept>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "services/s3/checksum.hpp"

namespace quoravin::services::s3::multipart {

using models::error::AwsError;

namespace {

struct Algorithm {
    std::string_view name;
    std::string_view header;
};

constexpr std::array<Algorithm, 3> kAlgorithms = {{
    {"CRC32", "x-amz-checksum-crc32"},
    {"SHA256", "x-amz-checksum-sha256"},
    {"CRC64NVME", "x-amz-checksum-crc64nvme"},
}};

AwsError unsupported() {
    return AwsError("NotImplemented", "Checksum algorithm is not supported", 501);
}

std::string sha256(std::string_view bytes) {
    return models::digest::of(models::digest::Algorithm::sha256, bytes);
}

// The pointer refers into `headers` and is valid only as long as that map is; null means the entry
// is absent.
const std::string* entry(const models::s3::Headers& headers, std::string_view name) {
    const auto found = headers.find(std::string(name));
    return found == headers.end() ? nullptr : &found->second;
}

}  // namespace

std::string checksum_header(std::string_view algorithm) {
    for (const auto& known : kAlgorithms) {
        if (known.name == algorithm) return std::string(known.header);
    }
    throw unsupported();
}

std::string checksum_bytes(std::string_view algorithm, std::string_view bytes) {
    if (algorithm == "CRC32") {
        // With a null buffer zlib returns the CRC's starting value, so empty input gives four zero
        // bytes, "AAAAAA==".
        auto crc = crc32_z(0, nullptr, 0);
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
        return checksum::crc_text(crc, 4);
    }
    if (algorithm == "SHA256") return models::base64::encode(sha256(bytes));
    if (algorithm == "CRC64NVME") return checksum::crc_text(checksum::crc64nvme(bytes), 8);
    throw unsupported();
}

void validate_negotiation(const models::s3::Headers& headers) {
    const std::string* algorithm = entry(headers, algorithm_entry);
    const std::string* type = entry(headers, type_entry);
    if (!algorithm) {
        if (!type) return;
        throw AwsError("InvalidRequest", "Checksum algorithm is required", 400);
    }
    // Called only for its exception: an unknown algorithm must answer 501 before its type is
    // looked at.
    checksum_header(*algorithm);
    const std::string_view kind = type ? std::string_view(*type) : "COMPOSITE";
    // CRC64NVME without a type is refused, because the default "COMPOSITE" does not admit it. The
    // comparison is exact, so "full_object" fails both sides.
    const bool allowed = (kind == "COMPOSITE" && *algorithm != "CRC64NVME") ||
                         (kind == "FULL_OBJECT" && *algorithm != "SHA256");
    if (!allowed) throw AwsError("InvalidRequest", "Invalid checksum type for algorithm", 400);
}

Negotiated negotiated(const models::s3::Headers& headers) {
    Negotiated result;
    if (const std::string* algorithm = entry(headers, algorithm_entry)) {
        result.algorithm = *algorithm;
        const std::string* type = entry(headers, type_entry);
        result.type = type ? *type : "COMPOSITE";
    }
    return result;
}

}  // namespace quoravin::services::s3::multipart
