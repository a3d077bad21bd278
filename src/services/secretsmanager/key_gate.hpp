// KeyGate: the KMS rights that one operation on secrets under customer keys needs. A change's
// work notes each use of a key it makes (GenerateDataKey to write, Decrypt to read) and settles
// them; a use not granted yet ends the work with KeysNeeded, and the operation asks KMS for those
// off the catalog's lock and runs the work again. So the catalog's lock stays a leaf, and a
// secret without a customer key costs nothing here. One gate per operation, used by the thread
// that runs its work and then by its caller, one after the other.
#pragma once

#include <string>
#include <vector>

#include "models/caller.hpp"
#include "models/kms/data_key.hpp"

namespace quoravin::services::invocation {
class KeyProvider;
}

namespace quoravin::services::secretsmanager {

// One use of a key: the key as the secret or the request names it, the bare KMS action, the
// encryption context {"SecretARN", "SecretVersionId"}, and whether the request itself names the
// key (a key KMS does not find is then a bad parameter, not a failed use).
struct KeyUse {
    std::string key_id;
    std::string action;
    models::kms::EncryptionContext context;
    bool named = false;

    bool operator==(const KeyUse&) const = default;
};

// What a work throws for the uses it noted that are not granted yet.
struct KeysNeeded {
    std::vector<KeyUse> uses;
};

class KeyGate {
  public:
    // The use of `key_id` for `action` on the version `version_id` of the secret `arn`.
    static KeyUse use(std::string key_id, std::string action, const std::string& arn,
                      const std::string& version_id, bool named = false);

    // Starts a run of the work: forgets what an earlier run noted.
    void begin() { noted_.clear(); }
    void need(KeyUse use) { noted_.push_back(std::move(use)); }
    // Throws KeysNeeded when a use noted since `begin` is not granted.
    void settle() const;

    // Off every lock: asks KMS (`keys`) for each use on behalf of `caller` and grants it. Throws
    // "InvalidParameterException" (400) for a key the request names and KMS does not find,
    // "EncryptionFailure" (400, for GenerateDataKey) or "DecryptionFailure" (400, for Decrypt)
    // with KMS's message for any other refusal, and "InternalFailure" when there is no KMS.
    void grant(const std::vector<KeyUse>& uses, invocation::KeyProvider* keys,
               const models::caller::Caller& caller);

  private:
    std::vector<KeyUse> granted_;
    std::vector<KeyUse> noted_;
};

}  // namespace quoravin::services::secretsmanager
