// KeyProvider: how the KMS API and the services of this process (S3's server-side encryption,
// Secrets Manager, the Parameter Store) obtain, wrap and unwrap 32-byte data keys under KMS keys.
// Every operation is made for a caller and passes KMS's authorization first. Implemented by the
// KMS service and handed over at assembly; shared by every request thread.
#pragma once

#include <string_view>

#include "models/caller.hpp"
#include "models/kms/data_key.hpp"

namespace quoravin::services::invocation {

// A new data key and its wrapped form.
struct GeneratedKey {
    models::kms::DataKey plaintext;
    models::kms::WrappedKey wrapped;
};

class KeyProvider {
  public:
    virtual ~KeyProvider() = default;

    // A new random data key wrapped under the current material of `key_id` (a bare id or ARN).
    virtual GeneratedKey generate(const models::caller::Caller& caller, std::string_view key_id,
                                  const models::kms::EncryptionContext& context) = 0;
    // `data_key` wrapped under the current material of `key_id`; its key_id is the key ARN.
    virtual models::kms::WrappedKey wrap(const models::caller::Caller& caller,
                                         std::string_view key_id,
                                         const models::kms::DataKey& data_key,
                                         const models::kms::EncryptionContext& context) = 0;
    // The data key `wrapped` holds, under the material version it names and the same context.
    virtual models::kms::DataKey unwrap(const models::caller::Caller& caller,
                                        const models::kms::WrappedKey& wrapped,
                                        const models::kms::EncryptionContext& context) = 0;
    // Succeeds when the caller may perform `action` (a bare KMS operation name) on a usable key.
    virtual void authorize(const models::caller::Caller& caller, std::string_view key_id,
                           std::string_view action,
                           const models::kms::EncryptionContext& context) = 0;
};

}  // namespace quoravin::services::invocation
