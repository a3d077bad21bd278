// The Locks component: versioning with MFA Delete, and the retention and legal hold of one
// version, each one commit under the bucket's gate.
#include "services/s3/protection/locks.hpp"

#include <algorithm>
#include <utility>

#include "models/iam/arns.hpp"
#include "services/invocation/mfa_verifier.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/protection/documents.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::services::s3::protection {

using models::error::AwsError;
using models::s3::Bucket;
using models::s3::BucketPtr;
using models::s3::ObjectPtr;

namespace {

AwsError mfa_required() {
    return AwsError("AccessDenied", "Verified account-root MFA is required", 403);
}

AwsError invalid_state(std::string message) {
    return AwsError("InvalidBucketState", std::move(message), 400);
}

AwsError not_enabled() {
    return AwsError("InvalidRequest", "Bucket Object Lock is not enabled", 400);
}

AwsError denied() { return AwsError("AccessDenied", "Access Denied", 403); }

// The view points into the bucket's settings and is good only until that entry is changed or
// removed.
std::optional<std::string_view> stored(const Bucket& bucket, std::string_view name) {
    const auto found = bucket.settings.find(std::string(name));
    if (found == bucket.settings.end()) return std::nullopt;
    return std::string_view(found->second);
}

// The addressed version, which must not be a delete marker.
const ObjectPtr& lockable(const Bucket& bucket, const std::string& key,
                          const std::optional<std::string>& version) {
    // Selection works on the bucket passed in, and the returned reference belongs to it; callers
    // copy the pointer before they change the bucket.
    const ObjectPtr& found = objects::select(bucket, key, version);
    if (found->delete_marker) {
        throw AwsError("MethodNotAllowed", "Delete markers have no retention", 405);
    }
    return found;
}

}  // namespace

void Locks::put_versioning(std::string_view bucket_name, const versioning::Configuration& requested,
                           const versioning::MfaProof& mfa) {
    update_bucket(state_, bucket_name, [&](Bucket& working) {
        // The stored state counts as well as the request: with MFA Delete on, even a change that
        // names only the status needs the code.
        if (requested.mfa_delete || versioning::mfa_enabled(working)) verify_mfa(mfa);
        versioning::Configuration current;
        if (const auto document = stored(working, "versioning")) {
            current = versioning::parse(*document);
        }
        // Fields left out of the request keep their stored value, and the rules below judge the
        // merged result. With status and MFA Delete both stored as "Enabled", a request for only
        // "Suspended" merges to "Suspended" with "Enabled" and is refused.
        const versioning::Configuration effective{
            requested.status ? requested.status : current.status,
            requested.mfa_delete ? requested.mfa_delete : current.mfa_delete};
        if (effective.mfa_delete == "Enabled" && effective.status != "Enabled") {
            throw invalid_state("MFA Delete requires enabled versioning");
        }
        if (working.settings.contains("object-lock") && effective.status == "Suspended") {
            throw invalid_state("Object Lock requires enabled versioning");
        }
        // MFA Delete and a lifecycle configuration exclude each other, whatever the versioning
        // status.
        if (effective.mfa_delete == "Enabled" && working.settings.contains("lifecycle")) {
            throw versioning::lifecycle_with_mfa();
        }
        working.settings["versioning"] = versioning::document(effective);
    });
}

void Locks::verify_mfa(const versioning::MfaProof& mfa) const {
    // An absent caller differs from the root ARN and is refused here too, so both optionals hold a
    // value when they are dereferenced below.
    if (mfa.caller != models::iam::root_arn(state_.account()) || !mfa.code) {
        throw mfa_required();
    }
    std::shared_ptr<const invocation::MfaVerifier> verifier;
    {
        // The lock covers only the copy of the pointer. Verification runs without it, and the copy
        // keeps the verifier alive if with_mfa_verifier replaces it meanwhile.
        std::lock_guard lock(mfa_mutex_);
        verifier = mfa_;
    }
    if (!verifier) {
        throw AwsError("NotImplemented", "Account-root MFA provider is not configured", 501);
    }
    verifier->verify_root(*mfa.caller, mfa.code->serial, mfa.code->code);
}

void Locks::with_mfa_verifier(std::shared_ptr<const invocation::MfaVerifier> verifier) {
    std::lock_guard lock(mfa_mutex_);
    mfa_ = std::move(verifier);
}

void Locks::set_protection(std::string_view bucket_name, const std::string& key,
                           const std::optional<std::string>& version,
                           const std::optional<Retention>& retention,
                           std::optional<bool> legal_hold, bool bypass_governance) {
    // The gate is held from the read to the commit, so no other change made under it can slip
    // between them. `held` is declared before the guard and so is destroyed after the unlock.
    auto held = state_.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = state_.bucket(bucket_name);
    const auto now = state_.retention_now(*read);
    if (retention) {
        // The new end must lie after both the clock's time and the bucket's retention time, and at
        // most 1,200 months (100 years) after the latter. These checks come before the bucket's
        // Object Lock check, so a bad date is reported as such even when the lock is not enabled.
        const auto earliest = std::max(state_.clock().now(), now);
        const auto latest = add_months(now, 1'200);
        if ((retention->mode != "GOVERNANCE" && retention->mode != "COMPLIANCE") ||
            !(earliest < retention->until) || !latest || retention->until > *latest) {
            throw invalid();
        }
    }
    if (!read->settings.contains(kObjectLockSetting)) throw not_enabled();
    // Changes go into a copy; a throw before the commit leaves the bucket that was read as it was.
    Bucket working = *read;
    // A copy of the pointer, not a reference into `working`, because replace below changes that
    // bucket while `old` names the version to replace.
    const ObjectPtr old = lockable(working, key, version);
    models::s3::Object changed = *old;
    if (retention) {
        // Only a retention still running restricts the change; an expired one may be replaced
        // freely. In "COMPLIANCE" the mode must stay and the end may not move earlier, bypass or
        // not. In "GOVERNANCE" only an earlier end needs the bypass, so moving to "COMPLIANCE"
        // with the same or a later end is allowed without it.
        if (old->retain_until && now < *old->retain_until) {
            const bool shorter = retention->until < *old->retain_until;
            if (old->retention_mode == "COMPLIANCE" &&
                (retention->mode != "COMPLIANCE" || shorter)) {
                throw denied();
            }
            if (old->retention_mode == "GOVERNANCE" && shorter && !bypass_governance) {
                throw denied();
            }
        }
        changed.retention_mode = retention->mode;
        changed.retain_until = retention->until;
    }
    // No value leaves the hold as it is; false is a request to lift it.
    if (legal_hold) changed.legal_hold = *legal_hold;
    objects::replace(working, key, old, std::move(changed));
    state_.commit(read.get(), &working);
}

void Locks::clear_retention(std::string_view bucket_name, const std::string& key,
                            const std::optional<std::string>& version, bool bypass_governance) {
    auto held = state_.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = state_.bucket(bucket_name);
    const auto now = state_.retention_now(*read);
    if (!read->settings.contains(kObjectLockSetting)) throw not_enabled();
    Bucket working = *read;
    const ObjectPtr old = lockable(working, key, version);
    // An end that has passed, or none at all, never blocks the removal. While the end is ahead,
    // "GOVERNANCE" needs the bypass and "COMPLIANCE" refuses even with it.
    if (old->retain_until && now < *old->retain_until &&
        (!bypass_governance || old->retention_mode == "COMPLIANCE")) {
        throw denied();
    }
    models::s3::Object changed = *old;
    // Mode and end go together; the legal hold is copied over unchanged, so the version can remain
    // protected by it.
    changed.retention_mode.reset();
    changed.retain_until.reset();
    objects::replace(working, key, old, std::move(changed));
    state_.commit(read.get(), &working);
}

}  // namespace quoravin::services::s3::protection
