/*
 * Derives a blob's stored length from its record, and filters a request's headers down to those
 * that say how an encrypted version is read. Both filters rely on the map's byte order and match
 * case-sensitively, so names must arrive in lower case.
 */
#include "services/s3/stored_encryption/encryption.hpp"

#include "models/decimal.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::encryption {

std::uint64_t physical_size(const models::s3::Object& object) {
    auto found = object.headers.find(kEncryptionSizeHeader);
    // Without the header the blob is taken to be as long as the record's `size`.
    if (found == object.headers.end()) return object.size;
    const auto value = models::decimal::parse_unsigned(found->second);
    if (!value) throw models::error::AwsError::internal("Encrypted object authentication failed");
    return *value;
}

models::s3::Headers read_headers(const std::map<std::string, std::string>& request_headers) {
    models::s3::Headers out;
    // The names are ordered, so the prefixed ones stand together from the prefix on.
    for (auto it = request_headers.lower_bound(std::string(algorithm_header));
         it != request_headers.end() && it->first.starts_with(algorithm_header); ++it) {
        out.emplace_hint(out.end(), it->first, it->second);
    }
    return out;
}

models::s3::Headers copy_source_headers(const std::map<std::string, std::string>& request_headers) {
    models::s3::Headers out;
    for (auto it = request_headers.lower_bound(std::string(copy_source_prefix));
         it != request_headers.end() && it->first.starts_with(copy_source_prefix); ++it) {
        // For example, "x-amz-copy-source-server-side-encryption-customer-key" becomes
        // "x-amz-server-side-encryption-customer-key", so the source is read with the names an
        // ordinary read uses.
        out.emplace(std::string(algorithm_header) + it->first.substr(copy_source_prefix.size()),
                    it->second);
    }
    return out;
}

}  // namespace quoravin::services::s3::encryption
