/*
 * Keeps two lists of key uses, those noted by the current run of the work and those KMS has
 * granted, and throws the difference for the caller to fetch. Grants outlast a rerun while notes
 * do not, so a repeated run that needs the same uses gets past settle().
 */
#include "services/secretsmanager/key_gate.hpp"

#include <algorithm>

#include "services/invocation/key_provider.hpp"
#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

KeyUse KeyGate::use(std::string key_id, std::string action, const std::string& arn,
                    const std::string& version_id, bool named) {
    return {std::move(key_id),
            std::move(action),
            {{"SecretARN", arn}, {"SecretVersionId", version_id}},
            named};
}

void KeyGate::settle() const {
    KeysNeeded needed;
    for (const auto& use : noted_) {
        // Compares whole uses, so a grant for one version, action or key does not cover another.
        if (std::find(granted_.begin(), granted_.end(), use) == granted_.end()) {
            needed.uses.push_back(use);
        }
    }
    if (!needed.uses.empty()) throw needed;
}

void KeyGate::grant(const std::vector<KeyUse>& uses, invocation::KeyProvider* keys,
                    const models::caller::Caller& caller) {
    if (keys == nullptr) throw AwsError::internal("Secrets Manager has no KMS key provider");
    for (const auto& use : uses) {
        try {
            keys->authorize(caller, use.key_id, use.action, use.context);
        } catch (const AwsError& refusal) {
            // A key taken from the stored secret is not the request's mistake, so its
            // NotFoundException falls through to the failures below.
            if (use.named && refusal.code == "NotFoundException") {
                throw errors::invalid_parameter("KmsKeyId names no KMS key: " + use.key_id);
            }
            throw AwsError(use.action == "Decrypt" ? "DecryptionFailure" : "EncryptionFailure",
                           refusal.message, 400);
        }
        // Recorded one by one; a refusal later in the list leaves the earlier grants in place.
        granted_.push_back(use);
    }
}

}  // namespace quoravin::services::secretsmanager
