/*
 * Rechecks the facts a grant session was issued on and remembers the outcome.
 * `GrantValidator::validate` looks for an answer given on the same S3 Control state and IAM
 * catalog, and otherwise runs `validate_grant_binding`, which compares the binding with the
 * current instance, grant, location, principal and role in turn and stops at the first mismatch.
 * The mutex guards just the answer map and is not held during that check.
 */
#include "services/s3control/grants/validator.hpp"

#include "services/s3control/components.hpp"
#include "services/s3control/grants/component.hpp"
#include "services/s3control/grants/data_access.hpp"
#include "services/s3control/grants/operations.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::grants {

using json = nlohmann::json;

namespace {

// Whether `record`'s `member` equals the binding's `bound` (an absent member is null).
bool still(const json& record, std::string_view member, const json& binding,
           std::string_view bound) {
    // A member missing on one side equals an explicit null on the other, so an instance without a
    // directory matches a binding that has none.
    const auto found = record.find(member);
    const auto kept = binding.find(bound);
    return (found != record.end() ? *found : json()) == (kept != binding.end() ? *kept : json());
}

}  // namespace

void validate_grant_binding(const ControlComponents& control, const json& binding) {
    const auto region = text(binding, "region");
    json instance;
    try {
        instance = control.grants().instance(region);
    } catch (const AwsError& error) {
        // A missing instance ends the session as a plain denial; other errors keep their own code.
        if (error.code == "NoSuchAccessGrant") throw access_denied();
        throw;
    }
    if (!still(instance, "CreatedAt", binding, "instance_created") ||
        !still(instance, "IdentityCenterArn", binding, "directory")) {
        throw access_denied();
    }
    json grant;
    {
        // `found` points into the snapshot, so the grant is copied out before the block ends and
        // releases it.
        const auto state = control.snapshot();
        const json* found = state->find(models::s3control::Member::grants,
                                        grant_key(region, text_or_empty(binding, "grant")));
        if (!found) throw access_denied();
        grant = *found;
    }
    json location;
    try {
        location = control.grants().location(region, text_or_empty(binding, "location"));
    } catch (const AwsError&) {
        throw access_denied();
    }
    // The generation is compared as well as the role, so a location whose generation has changed
    // is refused even if its role is the same.
    if (!still(location, "IAMRoleArn", binding, "role") ||
        !still(location, "Generation", binding, "location_generation")) {
        throw access_denied();
    }
    const auto principal = text(binding, "principal");
    if (principal_revision(control.grants().iam(), principal) != text(binding, "principal_id")) {
        throw access_denied();
    }
    if (!grantee_matches(control, instance, grant, bound_caller(binding))) {
        throw access_denied();
    }
    const auto& iam = control.grants().iam();
    if (!iam) throw AwsError("NotImplemented", "IAM Access Grants provider is unavailable", 501);
    // The role passed here equals the binding's, as checked above. IAM's refusal leaves unchanged.
    iam->validate_access_grants_role(text(location, "IAMRoleArn"),
                                     text(instance, "AccessGrantsInstanceArn"));
}

void GrantValidator::validate(const json& binding) const {
    const auto control = control_.lock();
    if (!control) throw access_denied();
    const auto& iam = control->grants().iam();
    // Both states are taken before the check. If one is replaced while the check runs, the answer
    // is stored under the old state and a later call with the new one does not match it.
    const auto control_state = control->snapshot();
    const auto iam_state = iam ? iam->catalog_revision() : nullptr;
    // The library's default JSON objects keep their members sorted, so equal bindings give the
    // same key whatever order they were built in.
    auto key = binding.dump();
    {
        std::lock_guard lock(answers_mutex_);
        const auto kept = answers_.find(key);
        // An expired weak pointer locks to null. Requiring a non-null `iam_state` keeps that null
        // from matching the null of an absent IAM.
        if (kept != answers_.end() && kept->second.control_state.lock() == control_state &&
            iam_state && kept->second.iam_state.lock() == iam_state) {
            if (kept->second.refusal) throw *kept->second.refusal;
            return;
        }
    }
    std::optional<AwsError> refusal;
    try {
        validate_grant_binding(*control, binding);
    } catch (const AwsError& error) {
        // A refusal is held back so that it can be stored like a success. Exceptions of other
        // types pass straight through and are not kept.
        refusal = error;
    }
    // When trust depends on the time, the answer could change while both states stay the same, so
    // it is not stored.
    if (iam_state && !iam->trust_uses_time(iam_state, text_or_empty(binding, "role"))) {
        std::lock_guard lock(answers_mutex_);
        if (answers_.size() >= kept_answers) answers_.clear();
        // Two threads may have checked the same binding at once; the later one simply replaces the
        // entry.
        answers_.insert_or_assign(std::move(key), Answer{control_state, iam_state, refusal});
    }
    if (refusal) throw *refusal;
}

}  // namespace quoravin::services::s3control::grants
