/*
 * Gives the length of a version's blob, which sealing makes longer than the body: a 70,000-byte
 * body can record 93436 here while the record's size stays 70,000.
 */
#include "services/s3/encryption/encryption.hpp"

#include "models/decimal.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::encryption {

std::uint64_t physical_size(const models::s3::Object& object) {
    auto found = object.headers.find(kEncryptionSizeHeader);
    if (found == object.headers.end()) return object.size;
    const auto value = models::decimal::parse_unsigned(found->second);
    if (!value) throw models::error::AwsError::internal("Encrypted object authentication failed");
    return *value;
}

}  // namespace quoravin::services::s3::encryption
