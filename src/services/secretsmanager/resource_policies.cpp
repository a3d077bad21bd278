/*
 * Serves the four policy operations as transactions on the secret catalog, except validation,
 * which touches no secret. A write never edits the stored record: it copies the secret, changes
 * the copy and puts it under the same key. The order of the checks decides which refusal a caller
 * with several faults sees, so the secret's own state is judged before the policy text.
 */
#include "services/secretsmanager/resource_policies.hpp"

#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/policy.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using engine::Settle;
using nlohmann::json;

// Given by put and remove when the record has a primary region. Reading has no such check, so get
// also answers for a replica.
AwsError replica_policy_read_only() {
    return errors::invalid_request("Replica secrets are read-only");
}

}  // namespace

json ResourcePolicies::validate(const ValidateResourcePolicy& request) const {
    // Read outside the try, so a member that failed decoding is thrown as a refusal and not
    // reported as a policy that failed validation.
    const auto& text = *request.resource_policy;
    try {
        validate_policy(text, state_.account());
    } catch (const AwsError&) {
        // Every refusal gives the same single entry, so the caller does not learn which rule the
        // policy broke. The call itself succeeds.
        return {{"PolicyValidationPassed", false},
                {"ValidationErrors", json::array({{{"CheckName", "POLICY_VALIDATION"},
                                                   {"ErrorMessage",
                                                    "Policy is malformed or outside the supported "
                                                    "local policy subset"}}})}};
    }
    return {{"PolicyValidationPassed", true}, {"ValidationErrors", json::array()}};
}

json ResourcePolicies::get(const std::string& region, const GetResourcePolicy& request) {
    const auto& id = *request.secret_id;
    return state_.transaction(
        [&](Book::Change& change, double) -> json {
            const auto [key, secret, entry] = state_.resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            auto out = secret->identity();
            // A secret without a policy answers its identity alone, with no ResourcePolicy member.
            if (secret->policy) out["ResourcePolicy"] = secret->policy->text();
            return out;
        },
        Settle::record_or_reads);
}

namespace {

// The policy a put stores, or the refusal it meets, judged before the lock.
struct Judged {
    // The policy is assigned last in judged, so it stays null whenever a refusal is set.
    std::shared_ptr<const SecretPolicy> stored;
    std::optional<AwsError> refusal;
};

Judged judged(const PutResourcePolicy& request, std::string_view account) {
    Judged out;
    try {
        // Copied because the text is moved into the stored policy below. Reading the member inside
        // the try also keeps a decoding refusal for later.
        auto text = *request.resource_policy;
        validate_policy(text, account);
        // Absent counts as false. A malformed flag is met only after the text has passed
        // validation.
        const bool block = request.block_public_policy->value_or(false);
        if (block && is_public(text)) {
            throw AwsError("PublicPolicyException", "Policy permits public access", 400);
        }
        out.stored = SecretPolicy::read(std::move(text));
    } catch (const AwsError& error) {
        out.refusal = error;
    }
    return out;
}

}  // namespace

json ResourcePolicies::put(const std::string& region, const PutResourcePolicy& request) {
    const auto& id = *request.secret_id;
    // The policy's refusal is given after the secret's own.
    const auto policy = judged(request, state_.account());
    return state_.transaction(
        [&](Book::Change& change, double now) -> json {
            const auto [key, secret, entry] = state_.resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            if (secret->primary_region) throw replica_policy_read_only();
            // A public policy put on a secret scheduled for deletion is therefore refused for the
            // deletion, not for the policy.
            if (policy.refusal) throw *policy.refusal;
            auto changed = std::make_shared<Secret>(*secret);
            changed->policy = policy.stored;
            changed->changed = now;
            change.put(key, changed);
            return changed->identity();
        },
        Settle::record_or_reads);
}

json ResourcePolicies::remove(const std::string& region, const DeleteResourcePolicy& request) {
    const auto& id = *request.secret_id;
    return state_.transaction(
        [&](Book::Change& change, double now) -> json {
            const auto [key, secret, entry] = state_.resolve(change.state(), region, id);
            if (secret->deleted) throw errors::scheduled_for_deletion();
            if (secret->primary_region) throw replica_policy_read_only();
            auto changed = std::make_shared<Secret>(*secret);
            // Removing a policy that is not there still succeeds and still moves the change time.
            changed->policy = nullptr;
            changed->changed = now;
            change.put(key, changed);
            return changed->identity();
        },
        Settle::record_or_reads);
}

}  // namespace quoravin::services::secretsmanager
