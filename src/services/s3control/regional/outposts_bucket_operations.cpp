// The S3 Control bucket operations of S3 on Outposts: CreateBucket, GetBucket, DeleteBucket and
// the bucket policy. An Outposts bucket is its record in `regional` (under its ARN) and its
// backing bucket on the S3 service (outposts_storage.hpp); CreateBucket makes the backing bucket
// first and the record second, DeleteBucket removes them in the other order, both under the
// regional lock. The configuration documents go on in outposts_configurations.cpp.
#include <array>
#include <utility>

#include "models/date_time.hpp"
#include "models/s3control/arns.hpp"
#include "services/policy/bucket_policy.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/helpers.hpp"
#include "services/s3control/regional/outposts_storage.hpp"
#include "services/s3control/regional/reachable.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

AwsError no_outposts_bucket() {
    return AwsError("NoSuchBucket", "Outposts bucket does not exist", 404);
}

// CreateBucket's refusal of ACLs, grants and Object Lock.
void outposts_private_ownership_only(const CreateBucket& input) {
    // A missing ACL counts as private; "public-read", for example, is refused with 501.
    const bool refused = (input.acl && *input.acl != "private") || input.grants_or_object_lock;
    if (refused) {
        throw AwsError("NotImplemented",
                       "Outposts buckets support private ownership only; no Object Lock", 501);
    }
}

// A missing constraint is accepted, since the region is already given by the request.
void outposts_location_matches(const CreateBucket& input, const std::string& region) {
    if (input.location_constraint && *input.location_constraint != region) {
        throw AwsError("InvalidRequest", "Bucket location constraint does not match Outpost", 400);
    }
}

}  // namespace

// Shares ownership of the storage. Until this has been called with one, storage() refuses.
void regional::Outposts::install_storage(
    std::shared_ptr<const invocation::OutpostsStorage> storage) {
    storage_ = std::move(storage);
}

// With no storage installed, callers get the same error code as for a missing bucket, so they need
// no separate case for it.
const invocation::OutpostsStorage& regional::Outposts::storage() const {
    if (!storage_) throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    return *storage_;
}

// Returns a copy because `found` points into the snapshot, which is let go on return. The Kind
// test keeps out endpoints, which are stored in the same member under their own ARNs.
std::optional<json> regional::Outposts::bucket_record(std::string_view arn) const {
    const auto state = state_.snapshot();
    const json* found = state->find(Member::regional, std::string(arn));
    if (found == nullptr || !found->is_object() ||
        !regional::text_is(*found, "Kind", regional::outposts_bucket_kind)) {
        return std::nullopt;
    }
    return *found;
}

std::optional<models::s3control::OutpostsBucketRecord> regional::Outposts::typed_bucket_record(
    std::string_view arn) const {
    // The snapshot is held in a local so that `found` stays valid until from_json() has read it.
    const auto state = state_.snapshot();
    const json* found = state->find(Member::regional, std::string(arn));
    if (found == nullptr) return std::nullopt;
    return models::s3control::OutpostsBucketRecord::from_json(*found);
}

// Resolves an ARN to its record, Outpost and backing bucket name, refusing in this order: not an
// Outposts ARN, no record, another region, an Outpost this account may not use, and last a missing
// backing bucket.
regional::OutpostsBucket regional::Outposts::bucket(const Text& bucket, const std::string& region,
                                                    bool backing_required) const {
    regional::OutpostsBucket out;
    out.arn = *bucket;
    if (!out.arn.starts_with(models::s3control::outposts_arn_prefix())) {
        throw AwsError("InvalidRequest",
                       "This S3 Control operation requires an Outposts bucket ARN", 400);
    }
    auto record = bucket_record(out.arn);
    if (!record) throw no_outposts_bucket();
    out.record = std::move(*record);
    if (!regional::text_is(out.record, "Region", region)) {
        throw AwsError("InvalidRequest", "Bucket ARN region mismatch", 400);
    }
    // A pointer into the configuration, not owned by the result. outpost() repeats its checks
    // here, so a bucket is refused once its Outpost is gone from the configuration.
    out.outpost = &outpost(text(out.record, "OutpostId"), region);
    out.backing = text(out.record, "BackingBucket");
    // DeleteBucket passes false, so that it can finish when the backing bucket is already gone.
    if (backing_required) storage().require_bucket(out.backing);
    return out;
}

namespace regional {

namespace {

// The Outposts bucket `bucket` names (Outposts::bucket), its backing bucket required.
OutpostsBucket bucket_of(ControlComponents& control, const Text& bucket,
                         const std::string& region) {
    return control.outposts().bucket(bucket, region);
}

// Sets (`policy`) or drops the bucket's policy in one change.
json write_policy(ControlComponents& control, const OutpostsBucket& bucket,
                  const std::optional<std::string>& policy) {
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        // The record is read again inside the transaction and `bucket.record` is not written back:
        // that copy may be old, and storing it could undo a change made since or bring back a
        // deleted bucket.
        const json* current = change.state().find(Member::regional, bucket.arn);
        if (current == nullptr || !current->is_object()) throw regional_resource_missing();
        auto updated = *current;
        if (policy) {
            updated["Policy"] = *policy;
        } else {
            // Erasing a missing member does nothing, so deleting a policy that was never set
            // succeeds.
            updated.erase("Policy");
        }
        change.put(Member::regional, bucket.arn, models::s3control::record(std::move(updated)));
        return json::object();
    });
}

}  // namespace

json create_bucket(ControlComponents& control, const CreateBucket& input,
                   const std::string& region) {
    const auto& name = *input.bucket;
    regional::name(name);
    const auto& outpost_id = *input.outpost_id;
    const auto& configured = control.outposts().outpost(outpost_id, region);
    // Stricter than outpost(), which also admits accounts the Outpost is shared with: here only
    // the owner may create buckets.
    if (configured.owner_account != control.account()) {
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    // Probed before the regional lock is taken, so a slow route does not hold up other operations.
    regional::reachable(configured.route.origin);
    outposts_private_ownership_only(input);
    outposts_location_matches(input, region);
    const auto arn = regional::outpost_arn(region, control.account(), outpost_id, name);
    // The name is computed from the ARN alone, so a repeated CreateBucket meets the backing bucket
    // that an earlier attempt left.
    const auto backing = regional::backing_bucket_name(arn);
    const auto& storage = control.outposts().storage();
    // Held from the existence check until the record is stored, so two requests for the same ARN
    // cannot both find it free.
    const auto held = regional::hold(control.regional_lock());
    if (control.snapshot()->find(Member::regional, arn) != nullptr) {
        throw AwsError("BucketAlreadyOwnedByYou", "Outposts bucket already exists", 409);
    }
    // The bucket is marked with its ARN and given the Outpost's configured capacity. It is made
    // first, so a record is not stored for a bucket that could not be created.
    storage.create_marked_bucket(backing, region, arn, configured.capacity_bytes);
    auto record =
        models::s3control::OutpostsBucketRecord{
            .bucket = name,
            .bucket_arn = arn,
            .backing_bucket = backing,
            .region = region,
            .outpost_id = outpost_id,
            .creation_date =
                models::date_time::rfc3339(control.clock().now(), models::date_time::Zone::Numeric),
            .policy = std::nullopt}
            .to_json();
    // Any exception, not just AwsError, has to undo the backing bucket.
    try {
        return control.transact([&](ControlComponents::Transaction& change, const Book&) {
            change.put(Member::regional, arn, models::s3control::record(std::move(record)));
            return json{{"BucketArn", arn}, {"Location", "/" + name}};
        });
    } catch (...) {
        // The record was not stored: the backing bucket goes too (a failure to remove it
        // leaves a marked bucket that the next CreateBucket of this ARN takes over).
        try {
            storage.delete_bucket(backing);
        } catch (const AwsError&) {
        }
        // Rethrows the failure of the transaction; the cleanup's own AwsError has been dropped by
        // now.
        throw;
    }
}

// Refuses while access points use the bucket, then removes the backing bucket and last the record.
// If the second removal fails, the record is still there and the call can be repeated.
json delete_bucket(ControlComponents& control, const OutpostsBucketName& input,
                   const std::string& region) {
    const auto bucket = control.outposts().bucket(input.bucket, region, false);
    const auto held = regional::hold(control.regional_lock());
    const auto state = control.snapshot();
    bool used = false;
    (*state)[Member::access_points].for_each([&](const std::string&, const Record& record) {
        // Access points keep the backing bucket's name as "Bucket", so they are compared with
        // `backing` and not with the ARN or the visible name.
        used = used || (record && record->is_object() &&
                        regional::text_is(*record, "Bucket", bucket.backing));
    });
    if (used) {
        throw AwsError("BucketNotEmpty", "Delete Outposts access points before deleting the bucket",
                       409);
    }
    const auto& storage = control.outposts().storage();
    try {
        storage.delete_bucket(bucket.backing);
    } catch (const AwsError& error) {
        // A backing bucket that is already gone counts as deleted, which lets a repeated call go
        // on to the record. Other errors leave the record in place.
        if (error.code != "NoSuchBucket") throw;
    }
    return control.transact([&](ControlComponents::Transaction& change, const Book&) {
        change.put(Member::regional, bucket.arn, nullptr);
        return json::object();
    });
}

json get_bucket(ControlComponents& control, const OutpostsBucketName& input,
                const std::string& region) {
    const auto bucket = bucket_of(control, input.bucket, region);
    // A member missing from the record is returned as null and raises no error.
    return json{{"Bucket", bucket.record.value("Bucket", json())},
                {"CreationDate", bucket.record.value("CreationDate", json())},
                {"PublicAccessBlockEnabled", true}};
}

json put_bucket_policy(ControlComponents& control, const PutBucketPolicy& input,
                       const std::string& region) {
    const auto bucket = bucket_of(control, input.bucket, region);
    const auto& policy = *input.policy;
    // Runs before is_public(), which thus receives a text that has passed the checks of form, size
    // and resource. policy() accepts a wildcard principal, so whether the policy is public is
    // decided separately.
    regional::policy(policy, bucket.arn);
    if (services::policy::bucket::is_public(policy))
        throw AwsError("AccessDenied", "Access denied", 403);
    return write_policy(control, bucket, policy);
}

json delete_bucket_policy(ControlComponents& control, const OutpostsBucketName& input,
                          const std::string& region) {
    // bucket_of() runs first, so an unknown bucket is refused, while a bucket without a policy is
    // not.
    return write_policy(control, bucket_of(control, input.bucket, region), std::nullopt);
}

json get_bucket_policy(ControlComponents& control, const OutpostsBucketName& input,
                       const std::string& region) {
    const auto bucket = bucket_of(control, input.bucket, region);
    const auto policy = bucket.record.find("Policy");
    // A stored value that is not text is treated like a missing policy. The reply carries the text
    // as it was put, not a parsed document.
    if (policy == bucket.record.end() || !policy->is_string()) {
        throw AwsError("NoSuchBucketPolicy", "Bucket policy does not exist", 404);
    }
    return json{{"Policy", *policy}};
}

}  // namespace regional

}  // namespace quoravin::services::s3control
