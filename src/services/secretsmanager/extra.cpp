// The less common operations of SecretsManager (`extra`): random passwords and the four resource
// policy operations, and the rotation's.
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/password.hpp"
#include "services/secretsmanager/policy.hpp"
#include "services/secretsmanager/readers.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using engine::Settle;
using nlohmann::json;

// Refuses a policy put or delete on a replica. Its text is shorter than that of
// errors::replica_read_only(), so the two are not interchangeable for a caller that compares
// messages.
AwsError replica_policy_read_only() {
    return errors::invalid_request("Replica secrets are read-only");
}

}  // namespace

// Handles the names it knows itself, then offers the call to replication_operation, whose empty
// result passes it on to policy_operation. A name that none of them knows therefore ends in
// policy_operation, which refuses it only after the SecretId has resolved to a secret not
// scheduled for deletion.
json SecretsManager::extra(const std::string& region, std::string_view operation,
                           const json& body) {
    if (operation == "GetRandomPassword") return random_password(body);
    if (operation == "CancelRotateSecret") return cancel_rotation(region, body);
    // The request layer sends RotateSecret here only without a rotation backend.
    if (operation == "RotateSecret") throw rotation_unavailable();
    if (operation == "ValidateResourcePolicy") {
        // Read outside the try, so a refusal by required_text reaches the caller as an error. Only
        // an AwsError from validate_policy becomes a normal answer with PolicyValidationPassed
        // false.
        const auto text = required_text(body, "ResourcePolicy");
        try {
            validate_policy(text, account_);
        } catch (const AwsError&) {
            return {
                {"PolicyValidationPassed", false},
                {"ValidationErrors", json::array({{{"CheckName", "POLICY_VALIDATION"},
                                                   {"ErrorMessage",
                                                    "Policy is malformed or outside the supported "
                                                    "local policy subset"}}})}};
        }
        return {{"PolicyValidationPassed", true}, {"ValidationErrors", json::array()}};
    }
    if (auto replicated = replication_operation(region, operation, body)) return *replicated;
    return policy_operation(region, operation, body);
}

// Serves get, put and delete of a policy through one transaction. The order of refusals is fixed:
// SecretId, then the secret itself, its pending deletion, an unknown operation, a replica, and
// last whatever was wrong with the policy of a put.
json SecretsManager::policy_operation(const std::string& region, std::string_view operation,
                                      const json& body) {
    const auto id = required_text(body, "SecretId");
    const bool put = operation == "PutResourcePolicy";
    // What a put would store and the refusal it would meet, judged before the lock; the
    // refusal is given in its place, after the secret's own.
    std::shared_ptr<const SecretPolicy> stored;
    std::optional<AwsError> refusal;
    if (put) {
        try {
            auto text = required_text(body, "ResourcePolicy");
            validate_policy(text, account_);
            const bool block = optional_bool(body, "BlockPublicPolicy").value_or(false);
            if (block && is_public(text)) {
                // Caught just below like the other refusals of a put, so a missing secret or a
                // replica is reported ahead of a public policy.
                throw AwsError("PublicPolicyException", "Policy permits public access", 400);
            }
            stored = SecretPolicy::read(std::move(text));
        } catch (const AwsError& error) {
            refusal = error;
        }
    }
    const bool get = operation == "GetResourcePolicy";
    const bool remove = operation == "DeleteResourcePolicy";
    return transaction(
        [&](Book::Change& change, double now) -> json {
            const auto [key, secret, entry] = resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            // Answered before the replica check, so the policy of a replica can still be read.
            if (get) {
                auto out = secret->identity();
                if (secret->policy) out["ResourcePolicy"] = secret->policy->text();
                return out;
            }
            if (!put && !remove) {
                throw AwsError::client("UnknownOperationException",
                                       "Operation is not implemented by Secrets Manager");
            }
            if (secret->primary_region) throw replica_policy_read_only();
            if (refusal) throw *refusal;
            // The edit is made on a copy that then replaces the entry under the same key; the
            // Secret that was resolved stays as it was.
            auto changed = std::make_shared<Secret>(*secret);
            // For a delete `stored` was never filled, so this clears the policy. A put that gets
            // here passed the refusal check and carries its read policy.
            changed->policy = stored;
            changed->changed = now;
            change.put(key, changed);
            return changed->identity();
        },
        Settle::record_or_reads);
}

}  // namespace quoravin::services::secretsmanager
