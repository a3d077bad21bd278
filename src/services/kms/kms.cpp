/*
 * Serves the key operations on one catalog of immutable key records. An operation on a key first
 * fetches its record through key(), which applies due deletions and rotations, then asks the
 * authorizer, and, where material is to be used, tests that the key is usable. Sealing and opening
 * then work on that fetched record outside any commit, while a change copies the current record
 * inside a commit and puts the copy in its place. Old versions stay in the record after a
 * rotation, so what they sealed can still be opened by version number.
 */
#include "services/kms/kms.hpp"

#include "clients/catalog/os_random.hpp"
#include "models/error.hpp"
#include "models/kms/arns.hpp"
#include "services/policy/resource_policy.hpp"

namespace quoravin::services::kms {

namespace {

using Settle = engine::Settle;

AwsError not_found() { return AwsError("NotFoundException", "Key not found", 404); }
AwsError denied() { return AwsError("AccessDeniedException", "KMS access denied", 403); }
AwsError pending_deletion() {
    return AwsError("KMSInvalidStateException", "Key pending deletion", 400);
}
AwsError disabled() { return AwsError("DisabledException", "Key is disabled", 400); }

// The key of a bare id, or of a full ARN: the ARN ends with ":key/" and the id, so the id
// finds it and the ARN is then compared whole.
std::shared_ptr<const Key> find(const Book::State& state, std::string_view id_or_arn) {
    std::string_view id = id_or_arn;
    constexpr std::string_view marker = ":key/";
    if (const auto at = id_or_arn.rfind(marker); at != std::string_view::npos) {
        id = id_or_arn.substr(at + marker.size());
    }
    const auto* found = state.find(std::string(id));
    if (found == nullptr) return nullptr;
    // The sizes differ only when a marker was cut off, that is, when an ARN was given. For an ARN
    // ending in ":key/abc" the record "abc" is found first, and an ARN with another region or
    // account then gives null. A bare "abc" needs no comparison.
    if (id.size() != id_or_arn.size() && (*found)->arn != id_or_arn) return nullptr;
    return *found;
}

// Applies every deletion and rotation due at `now` (seconds).
void run_due(Book::Change& change, std::int64_t now) {
    const auto& state = change.state();
    // The index is ordered by moment, so the first entry is the earliest and the loop can stop at
    // the first one later than `now`. Each round must remove its key or move it past `now`, or the
    // loop would not end.
    while (!state.due.empty() && state.due.begin()->first <= now) {
        // A copy, because removing or replacing the key also drops the index entry this string
        // came from.
        const auto id = state.due.begin()->second;
        const auto& key = **state.find(id);
        if (key.deletion && now >= *key.deletion) {
            change.remove(id);
            continue;
        }
        auto rotated = std::make_shared<Key>(key);
        rotated->versions.push_back(Material::draw());
        // Counted from `now`, not from the missed moment, so a long gap gives one new version and
        // not one for each year. With rotate_at 1,000 and now 100,000,000, the key gains one
        // version and is next due at 131,536,000.
        rotated->rotate_at = now + rotation_period;
        change.put(std::move(rotated));
    }
}

// Throws the refusal of a key that cannot seal or open.
void usable(const Key& key) {
    // Deletion is tested first because scheduling it also disables the key; the other order would
    // report such a key as merely disabled.
    if (key.deletion) throw pending_deletion();
    if (!key.enabled) throw disabled();
}

// RotationId ends in the number of versions, not the index of the last: a key with one version
// that is rotated on demand gives its id followed by ":2".
nlohmann::json summary(const Key& key) {
    return {{"KeyId", key.arn},
            {"KeyState", std::string(key.state())},
            {"DeletionDate", key.deletion ? nlohmann::json(*key.deletion) : nlohmann::json()},
            {"RotationId", key.id + ":" + std::to_string(key.versions.size())}};
}

// The change `operation` makes to `key` at `now` (seconds).
void apply(Key& key, std::string_view operation, std::optional<std::int64_t> window,
           const std::optional<std::string>& policy, std::int64_t now) {
    // Works on the caller's private copy, so a throw here leaves the stored record as it was.
    // PutKeyPolicy without a policy falls through to the unsupported operation error.
    if (operation == "EnableKey") {
        if (key.deletion) throw pending_deletion();
        key.enabled = true;
    } else if (operation == "DisableKey") {
        key.enabled = false;
    } else if (operation == "ScheduleKeyDeletion") {
        // The window is in days and the moment in seconds: 7 days add 604,800, the default 30 add
        // 2,592,000.
        key.deletion = now + window.value_or(default_deletion_window) * 86'400;
        key.enabled = false;
    } else if (operation == "CancelKeyDeletion") {
        key.deletion.reset();
        // Cancelling does not bring back the earlier enabled state: the key stays disabled until
        // EnableKey.
        key.enabled = false;
    } else if (operation == "EnableKeyRotation") {
        key.rotation = true;
        key.rotate_at = now + rotation_period;
    } else if (operation == "DisableKeyRotation") {
        key.rotation = false;
        key.rotate_at.reset();
    } else if (operation == "RotateKeyOnDemand") {
        // The yearly moment in rotate_at is left alone, so a rotation on demand does not postpone
        // the automatic one.
        key.versions.push_back(Material::draw());
    } else if (operation == "PutKeyPolicy" && policy) {
        key.policy = *policy;
    } else {
        throw AwsError("UnsupportedOperationException", "Unsupported KMS operation", 400);
    }
}

}  // namespace

// Members are initialized in the order of their declaration, clock_ before state_, so clock_ takes
// its copy before the pointer is moved into state_.
Kms::Kms(std::string account, std::shared_ptr<const clock::Clock> clock,
         std::shared_ptr<const KeyAuthorizer> authorizer, std::string name_space)
    : LoggedLifecycle(state_, "KMS requires encrypted key storage"),
      account_(std::move(account)),
      clock_(clock),
      authorizer_(std::move(authorizer)),
      state_(std::move(clock), Book{}, {"KMS", std::move(name_space), 12}) {}

std::shared_ptr<const Key> Kms::lookup(std::string_view id_or_arn) {
    std::shared_ptr<const Key> found;
    // A read waits until what it saw is durable: material is never used before it is.
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t now) {
            // The engine's moment is divided by 1000 to get the seconds that key records hold.
            // Maintenance runs before the search, so a key whose deletion has just fallen due is
            // not found.
            run_due(change, now / 1000);
            found = find(change.state(), id_or_arn);
        },
        Settle::record_or_reads);
    return found;
}

// The record returned is a snapshot: a later change puts a new record in the catalog and leaves
// this one intact for its holder.
std::shared_ptr<const Key> Kms::key(std::string_view id_or_arn) {
    auto found = lookup(id_or_arn);
    if (!found) throw not_found();
    return found;
}

void Kms::maintenance() {
    state_.commit([](Book&, Book::Change& change, std::int64_t now) { run_due(change, now / 1000); },
                  Settle::record);
}

void Kms::check(const Caller& caller, const Key& key, std::string_view action,
                const EncryptionContext& context) const {
    if (!authorizer_->allowed(caller, "kms:" + std::string(action), key.arn, key.policy,
                              context)) {
        throw denied();
    }
}

void Kms::authorize_account(const Caller& caller, std::string_view action) const {
    // No key is involved yet, so the resource is "*" and there is no key policy: the identity
    // policies alone decide.
    if (!authorizer_->allowed(caller, "kms:" + std::string(action), "*", std::nullopt, {})) {
        throw denied();
    }
}

nlohmann::json Kms::create(const Caller& caller, const std::string& region) {
    authorize_account(caller, "CreateKey");
    // The id and the material are drawn before the commit, so the body only stamps the time and
    // stores the record, and a failed random source leaves the catalog untouched.
    auto id = clients::catalog::random_uuid();
    if (!id) throw AwsError::internal("KMS random source failed");
    Key key;
    key.id = std::move(*id);
    key.arn = models::kms::key_arn(region, account_, key.id);
    key.region = region;
    key.versions.push_back(Material::draw());
    std::shared_ptr<const Key> made;
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t now) {
            auto fresh = std::make_shared<Key>(key);
            fresh->created = now / 1000;
            made = fresh;
            change.put(std::move(fresh));
        },
        Settle::record);
    return metadata(*made);
}

nlohmann::json Kms::describe(const Caller& caller, std::string_view key_id) {
    const auto found = key(key_id);
    check(caller, *found, "DescribeKey", {});
    return metadata(*found);
}

nlohmann::json Kms::list(const Caller& caller) {
    authorize_account(caller, "ListKeys");
    nlohmann::json keys = nlohmann::json::array();
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t now) {
            run_due(change, now / 1000);
            // Starts from an empty array inside the body, so running the body again could not list
            // a key twice.
            keys = nlohmann::json::array();
            for (const auto& [id, key] : change.state().keys) {
                keys.push_back({{"KeyArn", key->arn}, {"KeyId", id}});
            }
        },
        Settle::record_or_reads);
    return {{"Keys", std::move(keys)}, {"Truncated", false}};
}

nlohmann::json Kms::policy(const Caller& caller, std::string_view key_id) {
    const auto found = key(key_id);
    check(caller, *found, "GetKeyPolicy", {});
    return {{"Policy", found->policy ? *found->policy : default_policy(account_)},
            {"PolicyName", "default"}};
}

nlohmann::json Kms::rotation(const Caller& caller, std::string_view key_id) {
    const auto found = key(key_id);
    check(caller, *found, "GetKeyRotationStatus", {});
    nlohmann::json out = {{"KeyId", found->arn}, {"KeyRotationEnabled", found->rotation}};
    if (found->rotation && found->rotate_at) {
        out["NextRotationDate"] = *found->rotate_at;
        // 31,536,000 / 86,400 gives 365.
        out["RotationPeriodInDays"] = rotation_period / 86'400;
    }
    return out;
}

nlohmann::json Kms::tags(const Caller& caller, std::string_view key_id) {
    // The reply is the same for each key, but an unknown key or a denied caller must still be
    // refused.
    const auto found = key(key_id);
    check(caller, *found, "ListResourceTags", {});
    return {{"Tags", nlohmann::json::array()}, {"Truncated", false}};
}

nlohmann::json Kms::mutate(const Caller& caller, std::string_view key_id,
                           std::string_view operation, std::optional<std::int64_t> window,
                           std::optional<std::string> policy_text) {
    const auto found = key(key_id);
    check(caller, *found, operation, {});
    // The policy text is validated before the commit, so a bad one is refused without touching the
    // catalog.
    if (policy_text) {
        services::policy::resource_policy::validate(*policy_text);
    }
    if (operation == "ScheduleKeyDeletion" && window && (*window < 7 || *window > 30)) {
        throw AwsError("ValidationException", "PendingWindowInDays must be 7..30", 400);
    }
    if (operation == "EnableKeyRotation" || operation == "RotateKeyOnDemand") usable(*found);
    nlohmann::json out;
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t now) {
            // Read again, since another request may have changed or removed the key after it was
            // fetched above. Building on the earlier record would undo that change.
            const auto* current = change.state().find(found->id);
            if (current == nullptr) throw not_found();
            auto changed = std::make_shared<Key>(**current);
            apply(*changed, operation, window, policy_text, now / 1000);
            out = summary(*changed);
            change.put(std::move(changed));
        },
        Settle::record);
    if (operation == "ScheduleKeyDeletion") {
        out["PendingWindowInDays"] = window.value_or(default_deletion_window);
    }
    return out;
}

Sealed Kms::seal_current(const Key& key, const DataKey& data_key,
                         const EncryptionContext& context) const {
    // back() on an empty vector is undefined, hence the test. The ARN and the encryption context
    // are bound into the seal, so opening needs the same pair.
    if (key.versions.empty()) throw AwsError::internal("KMS key material absent");
    return seal(*key.versions.back(), data_key, key_context(key.arn, context));
}

DataKey Kms::open_version(
    const Caller& caller, const Key& key, std::uint64_t version,
    const std::function<DataKey(const Material&, const std::string&)>& open,
    const EncryptionContext& context) const {
    // Permission comes before the key's state, so a denied caller gets the denial and not whether
    // the key is disabled. Both unwrap and decrypt pass through here and need "Decrypt".
    check(caller, key, "Decrypt", context);
    usable(key);
    // Version numbers start at 0: with three versions 0 to 2 are accepted and 3 is refused.
    if (version >= key.versions.size()) {
        throw AwsError("InvalidCiphertextException", "Key version missing", 400);
    }
    return open(*key.versions[version], key_context(key.arn, context));
}

WrappedKey Kms::wrap(const Caller& caller, std::string_view key_id, const DataKey& data_key,
                     const EncryptionContext& context) {
    const auto found = key(key_id);
    check(caller, *found, "Encrypt", context);
    usable(*found);
    const auto sealed = seal_current(*found, data_key, context);
    // The version number matches the material seal_current used because both come from the same
    // immutable record; a rotation in between makes a new record and cannot shift it.
    return WrappedKey{found->arn, found->versions.size() - 1, sealed.text()};
}

GeneratedKey Kms::generate(const Caller& caller, std::string_view key_id,
                           const EncryptionContext& context) {
    const auto found = key(key_id);
    check(caller, *found, "GenerateDataKey", context);
    usable(*found);
    // The plaintext is drawn first and the wrapped half filled in afterwards, since sealing needs
    // the plaintext.
    GeneratedKey out{random_secret(), {}};
    const auto sealed = seal_current(*found, out.plaintext, context);
    out.wrapped = WrappedKey{found->arn, found->versions.size() - 1, sealed.text()};
    return out;
}

DataKey Kms::unwrap(const Caller& caller, const WrappedKey& wrapped,
                    const EncryptionContext& context) {
    // wrap stored the full ARN here, so the lookup compares it whole.
    const auto found = key(wrapped.key_id);
    return open_version(
        caller, *found, wrapped.version,
        [&](const Material& material, const std::string& associated) {
            return open(material, std::string_view(wrapped.ciphertext), associated);
        },
        context);
}

void Kms::authorize(const Caller& caller, std::string_view key_id, std::string_view action,
                    const EncryptionContext& context) {
    const auto found = key(key_id);
    check(caller, *found, action, context);
    usable(*found);
}

EncryptedKey Kms::encrypt(const Caller& caller, std::string_view key_id, const DataKey& data_key,
                          const EncryptionContext& context) {
    const auto found = key(key_id);
    check(caller, *found, "Encrypt", context);
    usable(*found);
    // The blob carries the bare id, by which decrypt finds the key again, and the version, which
    // picks the right material after later rotations.
    const Blob blob{found->id, static_cast<std::uint32_t>(found->versions.size() - 1),
                    seal_current(*found, data_key, context)};
    return {found->arn, encode_blob(blob)};
}

OpenedKey Kms::decrypt(const Caller& caller, std::string_view bytes,
                       const std::optional<std::string>& key_id, const EncryptionContext& context) {
    const auto blob = decode_blob(bytes);
    const auto found = key(blob.key_id);
    // The comparison is with the full ARN, so a bare id given here is refused even when it names
    // the same key.
    if (key_id && *key_id != found->arn) {
        throw AwsError("IncorrectKeyException", "Key ID differs from ciphertext", 400);
    }
    auto plaintext = open_version(
        caller, *found, blob.version,
        [&](const Material& material, const std::string& associated) {
            return open(material, blob.sealed, associated);
        },
        context);
    return {found->arn, blob.version, std::move(plaintext)};
}

}  // namespace quoravin::services::kms
