// Kms: the account's symmetric KMS keys. It keeps the "kms" catalog on the logged-state engine
// (sealed document and change log), answers the key operations of the KMS API, and wraps and
// unwraps 32-byte data keys as the KeyProvider of the API and of the services of this process.
// Every operation is decided for its caller by the KeyAuthorizer, never under the catalog's lock.
// Deletions and yearly rotations that fall due are applied by the next lookup or listing; no
// timer runs. Built once at assembly and shared; safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/invocation/key_authorizer.hpp"
#include "services/invocation/key_provider.hpp"
#include "services/kms/book.hpp"
#include "services/kms/key.hpp"
#include "services/kms/sealing.hpp"

namespace quoravin::services::kms {

// A data key sealed for the KMS API: the key's ARN and the CiphertextBlob.
struct EncryptedKey {
    std::string arn;
    std::string blob;
};

// A CiphertextBlob opened: the key's ARN, the material version that sealed it, the data key.
struct OpenedKey {
    std::string arn;
    std::uint64_t version = 0;
    DataKey plaintext;
};

using invocation::GeneratedKey;
using invocation::KeyAuthorizer;
using models::caller::Caller;

class Kms final : public engine::LoggedLifecycle<Book>, public invocation::KeyProvider {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/kms").
    Kms(std::string account, std::shared_ptr<const clock::Clock> clock,
        std::shared_ptr<const KeyAuthorizer> authorizer, std::string name_space);

    // The stored keys start and stop as LoggedLifecycle says: a store that does not seal is
    // refused with "InternalFailure" "KMS requires encrypted key storage", a document that does
    // not read with "Corrupt KMS catalog".

    // The key named by its bare id or ARN, in any region, once the due maintenance ran and what
    // it reads is durable. Throws "NotFoundException" (404) "Key not found".
    std::shared_ptr<const Key> key(std::string_view id_or_arn);
    // Applies the deletions and rotations that have fallen due; stages nothing when none is.
    void maintenance();

    // The key operations of the API; each authorizes first ("AccessDeniedException" (403) "KMS
    // access denied") and returns the reply's JSON.
    nlohmann::json create(const Caller& caller, const std::string& region);
    nlohmann::json describe(const Caller& caller, std::string_view key_id);
    nlohmann::json list(const Caller& caller);
    nlohmann::json policy(const Caller& caller, std::string_view key_id);
    // {"KeyId", "KeyRotationEnabled"}, and while rotation is on "NextRotationDate" and
    // "RotationPeriodInDays".
    nlohmann::json rotation(const Caller& caller, std::string_view key_id);
    // ListResourceTags: {"Tags": [], "Truncated": false}, for no key here holds tags.
    nlohmann::json tags(const Caller& caller, std::string_view key_id);
    // EnableKey, DisableKey, ScheduleKeyDeletion, CancelKeyDeletion, EnableKeyRotation,
    // DisableKeyRotation, RotateKeyOnDemand and PutKeyPolicy: the change summary {"KeyId",
    // "KeyState", "DeletionDate", "RotationId"}, with "PendingWindowInDays" for
    // ScheduleKeyDeletion.
    nlohmann::json mutate(const Caller& caller, std::string_view key_id, std::string_view operation,
                          std::optional<std::int64_t> window,
                          std::optional<std::string> policy_text);

    // KeyProvider.
    GeneratedKey generate(const Caller& caller, std::string_view key_id,
                          const EncryptionContext& context) override;
    WrappedKey wrap(const Caller& caller, std::string_view key_id, const DataKey& data_key,
                    const EncryptionContext& context) override;
    DataKey unwrap(const Caller& caller, const WrappedKey& wrapped,
                   const EncryptionContext& context) override;
    void authorize(const Caller& caller, std::string_view key_id, std::string_view action,
                   const EncryptionContext& context) override;

    // The API's forms of wrap, generate and unwrap, with the binary CiphertextBlob.
    EncryptedKey encrypt(const Caller& caller, std::string_view key_id, const DataKey& data_key,
                         const EncryptionContext& context);
    // Throws "ValidationException" "Invalid ciphertext" for a blob of another form, and
    // "IncorrectKeyException" (400) "Key ID differs from ciphertext" when `key_id` is given and
    // is not the ARN of the blob's key.
    OpenedKey decrypt(const Caller& caller, std::string_view blob,
                      const std::optional<std::string>& key_id, const EncryptionContext& context);

    // The gate: "kms:" + action on the key, with its policy. Throws "AccessDeniedException".
    void check(const Caller& caller, const Key& key, std::string_view action,
               const EncryptionContext& context) const;

  private:
    // Runs the due maintenance in `change`, then finds `id_or_arn`.
    std::shared_ptr<const Key> lookup(std::string_view id_or_arn);
    void authorize_account(const Caller& caller, std::string_view action) const;
    // The data key sealed under the key's current material.
    Sealed seal_current(const Key& key, const DataKey& data_key,
                        const EncryptionContext& context) const;
    DataKey open_version(const Caller& caller, const Key& key, std::uint64_t version,
                         const std::function<DataKey(const Material&, const std::string&)>& open,
                         const EncryptionContext& context) const;

    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const KeyAuthorizer> authorizer_;
    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::kms
