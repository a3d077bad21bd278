// Encryption facts of stored versions: how many bytes a version's blob occupies in the store.
// Stateless, safe from any thread.
#pragma once

#include <cstdint>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::encryption {

inline constexpr const char* kEncryptionSizeHeader = "x-quoravin-encryption-size";

// The header "x-quoravin-encryption-size" read as a decimal (one leading "+" allowed) when
// present, else the record's size. A header that does not read so throws "InternalFailure"
// "Encrypted object authentication failed".
std::uint64_t physical_size(const models::s3::Object& object);

}  // namespace quoravin::services::s3::encryption
