// The value operations of SecretsManager: GetSecretValue, PutSecretValue and
// UpdateSecretVersionStage, and the resource-policy denial that reads check.
#include <algorithm>

#include "models/base64.hpp"
#include "models/json/reader.hpp"
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using nlohmann::json;
using engine::Settle;

// The statement's texts under `member` (one or many); none when the member is missing or of
// another form.
std::optional<std::vector<std::string>> listed(const json& statement, const char* member) {
    const auto found = statement.find(member);
    if (found == statement.end()) return std::nullopt;
    return strings(*found);
}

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
    if (!secret.policy) return;
    json policy;
    try {
        policy = models::json::parse(*secret.policy);
    } catch (const std::exception&) {
        throw AwsError::internal("Stored resource policy is corrupt");
    }
    const json* statements = nullptr;
    json single = json::array();
    if (policy.is_object()) {
        const auto found = policy.find("Statement");
        if (found != policy.end() && found->is_array()) {
            statements = &*found;
        } else {
            single.push_back(found == policy.end() ? json(nullptr) : *found);
        }
    } else {
        single.push_back(nullptr);
    }
    if (statements == nullptr) statements = &single;
    for (const auto& statement : *statements) {
        if (!statement.is_object()) continue;
        const auto effect = statement.find("Effect");
        if (effect == statement.end() || *effect != "Deny") continue;
        const auto actions = listed(statement, "Action");
        if (!actions) continue;
        const bool acts = std::any_of(actions->begin(), actions->end(), [&](const auto& each) {
            return each == "secretsmanager:*" || each == "*" || each == action;
        });
        if (!acts) continue;
        const auto resources = listed(statement, "Resource");
        if (!resources) continue;
        if (std::any_of(resources->begin(), resources->end(),
                        [&](const auto& each) { return each == "*" || each == secret.arn; })) {
            throw AwsError("AccessDeniedException",
                           "Secret access is denied by its resource policy", 400);
        }
    }
}

json SecretsManager::get(const std::string& region, std::string_view id,
                         const std::optional<std::string>& version_id,
                         const std::optional<std::string>& stage) {
    // The reply waits for the record of the secret it shows, not for the record of the read.
    return transaction(
        [&](Book::Change& change, double now) {
            const auto [key, secret, entry] = resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            check_policy(*secret, "secretsmanager:GetSecretValue");
            const auto chosen = chosen_version(*secret, version_id, stage);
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
        },
        Settle::sources);
}

json SecretsManager::put(const std::string& region, std::string_view id,
                         const models::secretsmanager::SecretWrite& write) {
    const auto value = payload(write, true);
    const auto labels = validated_stages(write.version_stages);
    const auto token = version_id(write);
    return transaction(
        [&](Book::Change& change, double now) {
            const auto [key, secret, entry] = writable(change, region, id);
            auto written = std::make_shared<Secret>(*secret);
            const bool repeated = secret->versions.contains(token);
            auto out = written->write(token, *value, labels, now);
            // A repeat of a stored version changes nothing.
            if (!repeated) change.put(key, std::move(written));
            return out;
        },
        Settle::record_or_reads);
}

json SecretsManager::move_stage(const std::string& region, std::string_view id,
                                const std::string& stage,
                                const std::optional<std::string>& move_to,
                                const std::optional<std::string>& remove_from) {
    validate_stage(stage);
    if (!move_to && !remove_from) {
        throw errors::invalid_parameter("Specify MoveToVersionId or RemoveFromVersionId");
    }
    return transaction(
        [&](Book::Change& change, double now) {
            const auto [key, secret, entry] = writable(change, region, id);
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
