// The S3 service object's operations on bucket settings and on versioning: each change is a
// read-copy-commit under the bucket's gate, after the checks that need no state.
#include "services/s3/bucket_settings.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/internal_headers.hpp"
#include "models/s3/arns.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/acl.hpp"
#include "services/s3/access_control/policy.hpp"
#include "services/s3/access_control/store.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/components.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/setting_checks.hpp"
#include "services/s3/settings.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::services::s3 {

namespace {

// Shared by the checks before the gate and the one under it, so that the refusal reads the same
// wherever it is found.
AwsError mfa_change_refused() {
    return AwsError("AccessDenied", "Use verified account-root MFA for versioning changes", 403);
}

AwsError invalid_state(std::string message) {
    return AwsError("InvalidBucketState", std::move(message), 400);
}

// The view points into `bucket`, so it is valid only while that record lives and the setting is
// unchanged. An empty document that is stored still counts as present.
std::optional<std::string_view> stored(const Bucket& bucket, std::string_view name) {
    const auto found = bucket.settings.find(std::string(name));
    if (found == bucket.settings.end()) return std::nullopt;
    return std::string_view(found->second);
}

}  // namespace

std::string BucketSettings::setting(std::string_view bucket_name, std::string_view name) const {
    const auto record = state_.bucket(bucket_name);
    const auto document = stored(*record, name);
    if (!document) throw settings::absent(name);
    // Copied out because `record`, which owns the text, may go when this returns.
    return std::string(*document);
}

// Validates the document first without the gate, then takes the gate for the checks that depend on
// the bucket's other settings, and stores the text as given.
void BucketSettings::put_setting(std::string_view bucket_name, std::string_view name,
                                 std::string document) {
    // Read first, so that a missing bucket is reported before any fault in the document.
    const auto record = state_.bucket(bucket_name);
    if (name == "policy" && directory::metadata(*record)) {
        // A directory bucket's policy names it by its s3express ARN (or its s3 one).
        policy::validate_with_prefixes(document, {models::s3::bucket_arn(bucket_name),
                                                  directory::arn(state_.account(), *record)});
    } else {
        settings::validate(name, document, bucket_name);
    }
    const bool versioning = name == "versioning";
    if (versioning) {
        // MFA Delete changes only through PutBucketVersioning, which verifies the root's code.
        if (versioning::parse(document).mfa_delete) throw mfa_change_refused();
        // A document that does not mention MFA Delete is refused as well when the bucket has it
        // on, because storing it would turn it off.
        if (versioning::mfa_enabled(*state_.bucket(bucket_name))) throw mfa_change_refused();
    }
    const bool lifecycle = name == "lifecycle";
    if (lifecycle) {
        state_.archive().validate_lifecycle_provider(document);
        state_.archive().validate_lifecycle_bucket(bucket_name, document);
        // Lifecycle rules and MFA Delete exclude each other; this early look spares a change that
        // is bound to fail from taking the gate.
        if (versioning::mfa_enabled(*state_.bucket(bucket_name)))
            throw versioning::lifecycle_with_mfa();
    }
    update_bucket(changes_, bucket_name, [&](Bucket& working) {
        // Checked again because another thread may have turned MFA Delete on between the reads
        // above and the gate. `working` is the copy that gets committed, and a throw in here skips
        // the commit.
        if (versioning && versioning::mfa_enabled(working)) throw mfa_change_refused();
        if (lifecycle && versioning::mfa_enabled(working)) throw versioning::lifecycle_with_mfa();
        // The presence of the "object-lock" setting is enough, whatever it says. The new document
        // is judged by its text: one that contains "Suspended" (9 characters) is refused.
        if (versioning && working.settings.contains("object-lock") && document.size() >= 9 &&
            document.find("Suspended") != std::string::npos) {
            throw invalid_state("Object Lock requires enabled versioning");
        }
        // Both must hold: with BlockPublicPolicy on, a policy that is not public is still stored.
        if (name == "policy" && settings::flag(working, "BlockPublicPolicy") &&
            state_.access_control().policies().get(document)->is_public) {
            throw AwsError("AccessDenied", "Access Denied", 403);
        }
        // Once ownership is enforced put_acl refuses every ACL, so grants to others have to be
        // gone before this setting is stored.
        if (name == "ownershipControls" && acl::enforcing(document) &&
            !acl::owner_only(acl::bucket_acl(working, state_.account()))) {
            throw AwsError("InvalidBucketAclWithObjectOwnership",
                           "Bucket ACL must be private before enabling enforced ownership", 400);
        }
        working.settings[std::string(name)] = document;
    });
}

// The two refusals come before the bucket is looked up, so they are given for a missing bucket
// too.
void BucketSettings::delete_setting(std::string_view bucket_name, std::string_view name) {
    if (name == "versioning") {
        throw AwsError("InvalidRequest",
                       "Versioning must be suspended explicitly; its configuration cannot be "
                       "deleted",
                       400);
    }
    if (name == "object-lock") {
        throw AwsError("InvalidRequest", "Object Lock cannot be disabled", 400);
    }
    // Erasing a setting the bucket does not have is no error: nothing is removed and the commit
    // still runs.
    update_bucket(changes_, bucket_name,
                  [&](Bucket& working) { working.settings.erase(std::string(name)); });
}

// Sets the ACL of the bucket when `key` is absent, and otherwise that of one object version.
// `version` has no effect without a key.
void BucketSettings::put_acl(std::string_view bucket_name, const std::optional<std::string>& key,
                             const std::optional<std::string>& version, const acl::Acl& acl) {
    update_bucket(changes_, bucket_name, [&](Bucket& working) {
        const auto id = acl::owner(working, state_.account());
        // The ACL itself is judged first, so a malformed one gets its own error even where ACLs
        // are not allowed.
        acl::validate(acl, id, key.has_value());
        if (acl::enforced(working)) {
            throw models::error::AwsError("AccessControlListNotSupported",
                                          "The bucket does not allow ACLs", 400);
        }
        // Either flag is enough, the bucket's or the account's. An ACL without a group grant
        // passes with both on.
        if (acl::has_group_grant(acl) &&
            (settings::flag(working, "BlockPublicAcls") ||
             state_.access_control().account_public_flag("BlockPublicAcls"))) {
            throw acl::denied();
        }
        auto bytes = acl.bytes();
        if (!key) {
            // The bucket's ACL lives among its settings under "acl", next to the documents
            // put_setting stores.
            working.settings.insert_or_assign("acl", std::move(bytes));
            return;
        }
        const auto selected = objects::select(working, *key, version);
        // The ACL is set as a header on a copy of the object's record, and the copy then takes the
        // record's place in the working bucket. Readers holding the old record see no change, and
        // the commit publishes the new one.
        models::s3::Object changed = *selected;
        changed.headers.insert_or_assign(std::string(acl::object_acl_header), std::move(bytes));
        objects::replace(working, *key, selected, std::move(changed));
    });
}

}  // namespace quoravin::services::s3
