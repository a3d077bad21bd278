// The value operations of SecretsManager: GetSecretValue, PutSecretValue and
// UpdateSecretVersionStage, and the resource-policy denial that reads check.
#include <algorithm>

#include "models/base64.hpp"
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using nlohmann::json;
using engine::Settle;

// The version a read names: by id, by label (AWSCURRENT when neither is given), or both.
std::string chosen_version(const Secret& secret, const std::optional<std::string>& version_id,
                           const std::optional<std::string>& stage) {
    if (!version_id || stage) {
        const auto holder = secret.stages.find(stage.value_or(std::string(current_stage)));
        if (holder == secret.stages.end()) throw errors::not_found();
        if (version_id && holder->second != *version_id) {
            throw errors::invalid_parameter(
                "VersionId and VersionStage do not refer to the same version");
        }
        if (!secret.versions.contains(holder->second)) throw errors::not_found();
        return holder->second;
    }
    if (!secret.versions.contains(*version_id)) throw errors::not_found();
    return *version_id;
}

}  // namespace

void check_policy(const Secret& secret, std::string_view action) {
    if (secret.policy) secret.policy->check(action, secret.arn);
}

json SecretsManager::read_value(Book::Change& change, double now, KeyGate& gate,
                                const std::string& region, std::string_view id,
                                const std::optional<std::string>& version_id,
                                const std::optional<std::string>& stage, bool batch) const {
    const auto [key, secret, entry] = catalog_->resolve(change.state(), region, id);
    if (batch) check_policy(*secret, "secretsmanager:BatchGetSecretValue");
    if (secret->deleted) throw errors::scheduled_for_deletion();
    check_policy(*secret, "secretsmanager:GetSecretValue");
    const auto chosen = chosen_version(*secret, version_id, stage);
    if (secret->kms_key_id) {
        gate.need(KeyGate::use(*secret->kms_key_id, "Decrypt", secret->arn, chosen));
        gate.settle();
    }
    const auto& version = *secret->versions.at(chosen);
    auto out = secret->version_result(chosen);
    out["CreatedDate"] = version.created;
    if (version.value.kind == SecretValue::Kind::String) {
        out["SecretString"] = version.value.bytes;
    } else {
        out["SecretBinary"] = models::base64::encode(version.value.bytes);
    }
    change.access(key, entry, now);
    return out;
}

json SecretsManager::get(const std::string& region, std::string_view id,
                         const std::optional<std::string>& version_id,
                         const std::optional<std::string>& stage,
                         const models::caller::Caller& caller) {
    // The reply waits for the record of the secret it shows, not for the record of the read.
    return catalog_->gated(
        [&](Book::Change& change, double now, KeyGate& gate) {
            return read_value(change, now, gate, region, id, version_id, stage, false);
        },
        Settle::sources, caller);
}

json SecretsManager::get_for_batch(const std::string& region, std::string_view id,
                                   const models::caller::Caller& caller) {
    return catalog_->gated(
        [&](Book::Change& change, double now, KeyGate& gate) {
            return read_value(change, now, gate, region, id, std::nullopt, std::nullopt, true);
        },
        Settle::sources, caller);
}

json SecretsManager::put(const std::string& region, std::string_view id,
                         const models::secretsmanager::SecretWrite& write,
                         const models::caller::Caller& caller) {
    const auto value = payload(write, true);
    const auto labels = validated_stages(write.version_stages);
    const auto token = catalog_->version_id(write);
    return catalog_->gated(
        [&](Book::Change& change, double now, KeyGate& gate) {
            const auto [key, secret, entry] = catalog_->writable(change, region, id);
            auto written = std::make_shared<Secret>(*secret);
            const bool repeated = secret->versions.contains(token);
            auto out = written->write(token, *value, labels, now);
            if (secret->kms_key_id) {
                gate.need(KeyGate::use(*secret->kms_key_id, "GenerateDataKey", secret->arn, token));
                gate.settle();
            }
            // A repeat of a stored version changes nothing.
            if (!repeated) change.put(key, std::move(written));
            return out;
        },
        Settle::record_or_reads, caller);
}

json SecretsManager::move_stage(const std::string& region, std::string_view id,
                                const std::string& stage,
                                const std::optional<std::string>& move_to,
                                const std::optional<std::string>& remove_from) {
    validate_stage(stage);
    if (!move_to && !remove_from) {
        throw errors::invalid_parameter("Specify MoveToVersionId or RemoveFromVersionId");
    }
    return catalog_->transaction(
        [&](Book::Change& change, double now) {
            const auto [key, secret, entry] = catalog_->writable(change, region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            if (move_to && !secret->versions.contains(*move_to)) throw errors::not_found();
            const auto& rotation = secret->rotation;
            if (rotation && rotation->token) {
                if (stage == current_stage && rotation->phase != "finishSecret") {
                    throw errors::invalid_request(
                        "AWSCURRENT cannot change before rotation testing completes");
                }
                if (stage == pending_stage && move_to && *move_to != *rotation->token) {
                    throw errors::invalid_request(
                        "AWSPENDING belongs to the active rotation version");
                }
            }
            const auto holder = secret->stages.find(stage);
            const auto not_holder = [] {
                return errors::invalid_parameter("RemoveFromVersionId does not hold this stage");
            };
            if (holder == secret->stages.end()) {
                if (remove_from) throw not_holder();
            } else if (remove_from) {
                if (*remove_from != holder->second) throw not_holder();
            } else if (move_to != holder->second) {
                throw errors::invalid_parameter(
                    "RemoveFromVersionId is required to move an attached stage");
            }
            auto stages = secret->stages;
            if (move_to) {
                assign_stage(stages, stage, *move_to);
            } else {
                stages.erase(stage);
            }
            if (stages.size() > max_stages) throw errors::too_many_stages();
            auto moved = std::make_shared<Secret>(*secret);
            moved->stages = std::move(stages);
            moved->changed = now;
            change.put(key, moved);
            return moved->identity();
        },
        Settle::record_or_reads);
}

}  // namespace quoravin::services::secretsmanager
