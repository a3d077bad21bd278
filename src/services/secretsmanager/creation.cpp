// The creation operations of SecretsManager: CreateSecret (with the replica regions it adds)
// and UpdateSecret.
#include <algorithm>

#include "models/aws/idempotency.hpp"
#include "models/iam/principal.hpp"
#include "models/secretsmanager/arns.hpp"
#include "services/resource_tags/resource_tags.hpp"
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using nlohmann::json;
using engine::Settle;

// 1 to 512 bytes of ASCII letters, digits and "+-./=@_".
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 512) return false;
    // Plain ranges do not depend on the locale as std::isalnum does, and the bytes of a multi-byte
    // UTF-8 character, all 0x80 or above, match none of them.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '@' || c == '_';
    });
}

// Unicode scalar values; the text is valid UTF-8 (the JSON reader made it).
std::size_t characters(std::string_view text) {
    // Counts the bytes that are not continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9 is
    // skipped, which gives 1.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// An absent description passes, and so does an empty one. The limit is in characters, so 2048
// two-byte letters, 4096 bytes, are still accepted.
void check_description(const std::optional<std::string>& description) {
    if (description && characters(*description) > 2048) {
        throw errors::invalid_parameter("Description is too long");
    }
}

}  // namespace

json SecretsManager::create(const std::string& region,
                            const models::secretsmanager::CreateSecret& request,
                            const std::optional<std::string>& kms_key_id,
                            const models::caller::Caller& caller,
                            const CreateSecretReplicas& replicas) {
    if (!replicas.add_replica_regions) {
        if (replicas.force_overwrite_replica_secret->value_or(false)) {
            throw errors::invalid_parameter(
                "ForceOverwriteReplicaSecret requires AddReplicaRegions");
        }
        // The null function makes create_then skip its follow-up step.
        return create_then(region, request, kms_key_id, caller, nullptr);
    }
    // The secret and its replica regions are one change: a refused replication takes the
    // creation back with it.
    auto out =
        create_then(region, request, kms_key_id, caller, [&](Book::Change& change, json& reply) {
            const auto arn = reply["ARN"].get<std::string>();
            reply["ReplicationStatus"] = std::move(replication_->replicate_on(
                change, region, arn, *replicas.add_replica_regions,
                replicas.force_overwrite_replica_secret)["ReplicationStatus"]);
        });
    return replication_->response(region, std::move(out));
}

json SecretsManager::create_then(const std::string& region,
                                 const models::secretsmanager::CreateSecret& request,
                                 const std::optional<std::string>& kms_key_id,
                                 const models::caller::Caller& caller, const Then& then) {
    if (!valid_name(request.name)) throw errors::invalid_parameter("Invalid secret name");
    check_description(request.description);
    std::map<std::string, std::string> tags;
    try {
        tags = resource_tags::validated_tags(request.tags);
    } catch (const AwsError&) {
        throw errors::invalid_parameter("Invalid secret tags");
    }
    const auto value = payload(request.write, false);
    if (request.write.version_stages) {
        throw errors::invalid_parameter("CreateSecret does not accept VersionStages");
    }
    // Fixed before the change starts, so every round uses the same version id. Without a
    // ClientRequestToken it is a new UUID, so a repeated request cannot match the version the
    // first one wrote.
    const auto token = catalog_->version_id(request.write);
    // Drawn once, so that the ARN a key's use was granted for is the ARN the secret gets.
    auto suffix = catalog_->ids().uuid();
    suffix.erase(std::remove(suffix.begin(), suffix.end(), '-'), suffix.end());
    // For the name "db" and an id ending in 426614174000 the ARN ends in "db-174000".
    // SecretCatalog::resolve relies on this shape: it cuts the last seven characters to get back
    // to the name.
    const auto arn = models::secretsmanager::secret_arn(
        region, catalog_->account(), request.name + "-" + suffix.substr(suffix.size() - 6));
    // The work may run several times, once per round of key grants, each time on the state as it
    // is then. It therefore looks the name up afresh, and a secret created between two rounds is
    // found as existing.
    return catalog_->gated(
        [&](Book::Change& change, double now, KeyGate& gate) {
            const Key key{region, request.name};
            if (const auto existing = change.secret(key)) {
                // Checked before the replay, so even an exact repeat is refused while deletion is
                // pending. Once the deletion time has come, the sweep that precedes this work has
                // removed the secret and the name is free.
                if (existing->deleted) throw errors::scheduled_for_deletion();
                // A replay names the version the first request wrote, with its data.
                const AwsError exists("ResourceExistsException", "Secret already exists", 400);
                // This is end() both when the request carries no value and when no version bears
                // the token; the comparison then gets a null handle.
                const auto stored =
                    value ? existing->versions.find(token) : existing->versions.end();
                if (!models::aws::idempotency::replayed(
                        stored == existing->versions.end() ? nullptr : &stored->second,
                        [&](const VersionHandle& held) { return held->value == *value; }, exists)) {
                    throw exists;
                }
                if (kms_key_id) {
                    // Names the stored secret's ARN, since the one drawn above is not used on a
                    // replay.
                    gate.need(
                        KeyGate::use(*kms_key_id, "GenerateDataKey", existing->arn, token, true));
                    gate.settle();
                }
                auto out = existing->version_result(token);
                if (then) then(change, out);
                return out;
            }
            if (kms_key_id) {
                gate.need(KeyGate::use(*kms_key_id, "GenerateDataKey", arn, token, true));
                gate.settle();
            }
            auto secret = std::make_shared<Secret>();
            secret->name = request.name;
            secret->arn = arn;
            secret->description = request.description;
            secret->tags = tags;
            secret->kms_key_id = kms_key_id;
            secret->owner = models::iam::principal_of(caller.arn);
            secret->created = now;
            secret->changed = now;
            // Taken before the secret is moved into the change. VersionId is added only with a
            // value; without one the secret starts with no version.
            auto out = secret->identity();
            if (value) {
                secret->write(token, *value, {std::string(current_stage)}, now);
                out["VersionId"] = token;
            }
            change.put(key, std::move(secret));
            // Comes after the put because the replication step receives only the change and the
            // ARN, so the secret must already be in the change.
            if (then) then(change, out);
            return out;
        },
        Settle::record_or_reads, caller);
}

json SecretsManager::update(const std::string& region, std::string_view id,
                            const std::optional<std::string>& description,
                            const models::secretsmanager::SecretWrite& write,
                            const std::optional<std::string>& kms_key_id,
                            const models::caller::Caller& caller) {
    check_description(description);
    if (write.version_stages) {
        throw errors::invalid_parameter("UpdateSecret does not accept VersionStages");
    }
    const auto value = payload(write, false);
    // Drawn and checked even when no value is written, so a 10-character token refuses an update
    // of the description alone.
    const auto token = catalog_->version_id(write);
    return catalog_->gated(
        [&](Book::Change& change, double now, KeyGate& gate) {
            const auto [key, secret, entry] = catalog_->writable(change, region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            const auto& before = secret->kms_key_id;
            if (kms_key_id && kms_key_id != before) {
                // Moving to another key reads what the old one guards.
                if (before) {
                    // A secret created without a value has no current version; the request's token
                    // then takes its place in the key use.
                    const auto current = secret->stages.find(std::string(current_stage));
                    gate.need(
                        KeyGate::use(*before, "Decrypt", secret->arn,
                                     current == secret->stages.end() ? token : current->second));
                }
                gate.need(KeyGate::use(*kms_key_id, "GenerateDataKey", secret->arn, token, true));
            } else if (kms_key_id || (value && before)) {
                // Reached when the request names the key already in use, or names none and writes
                // a value under the stored key. The last argument is true only if the request
                // named the key. A change of description alone needs no key.
                gate.need(KeyGate::use(kms_key_id ? *kms_key_id : *before, "GenerateDataKey",
                                       secret->arn, token, kms_key_id.has_value()));
            }
            // A use not yet granted ends this round with KeysNeeded, here at the latest, before
            // anything is copied or put. Needs are gathered first so that a move from one key to
            // another can ask for both together.
            gate.settle();
            // Edits a copy, because the stored secret is const and shared with whoever looked it
            // up; the put below replaces it whole.
            auto updated = std::make_shared<Secret>(*secret);
            auto out = updated->identity();
            if (value) {
                updated->write(token, *value, {std::string(current_stage)}, now);
                out["VersionId"] = token;
            }
            // An absent description or key keeps the stored one, while an empty description
            // overwrites it. The change time moves in either case.
            if (description) updated->description = *description;
            if (kms_key_id) updated->kms_key_id = *kms_key_id;
            updated->changed = now;
            change.put(key, std::move(updated));
            return out;
        },
        Settle::record_or_reads, caller);
}

}  // namespace quoravin::services::secretsmanager
