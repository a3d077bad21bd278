// The delivery configurations of a bucket: the adapter slot, and the check and storing of the
// notification, replication and logging documents.
#include "models/aws/arn.hpp"
#include "models/s3/arns.hpp"
#include "models/iam/acting.hpp"
#include "services/s3/delivery/adapter.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/delivery/logging.hpp"
#include "services/s3/delivery/notification.hpp"
#include "services/s3/delivery/replication.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

// Key in a bucket's settings whose mere presence matters here; its value is not read. It permits
// the LocalSourceAccessPoint and LocalTargetAccessPoint elements and drops one of the role checks
// for replication.
constexpr const char* kOutpostsArn = "x-quoravin-outposts-arn";

AwsError invalid(std::string message) {
    return AwsError("InvalidArgument", std::move(message), 400);
}

// Whether the bucket's default encryption document names a KMS algorithm ("aws:kms:dsse" too).
bool kms_default(const Bucket& bucket) {
    const auto found = bucket.settings.find("encryption");
    return found != bucket.settings.end() && found->second.find("aws:kms") != std::string::npos;
}

AwsError kms_refusal() {
    return AwsError("NotImplemented", "KMS replication encryption adapter is unavailable", 501);
}

}  // namespace

// Replaces the adapter for later calls; a check already running keeps the one it fetched alive
// through its own shared_ptr. Passing null empties the slot, after which delivery_adapter()
// throws.
void delivery::Deliveries::with_delivery(std::shared_ptr<const delivery::DeliveryAdapter> adapter) {
    std::lock_guard lock(adapter_mutex_);
    adapter_ = std::move(adapter);
}

// Returns a copy of the pointer, so the mutex is held only for the copy and not while the adapter
// is at work.
std::shared_ptr<const delivery::DeliveryAdapter> delivery::Deliveries::delivery_adapter() const {
    std::lock_guard lock(adapter_mutex_);
    if (!adapter_) {
        throw AwsError("NotImplemented", "S3 notification/replication adapters not configured",
                       501);
    }
    return adapter_;
}

// Goes from the document to the source bucket and then to each destination, stopping at the first
// refusal. A document whose rules are all disabled skips the loop, but still needs source
// versioning, a source without a KMS default and a configured adapter.
void delivery::Deliveries::validate_replication(const Bucket& source, std::string_view body) const {
    const auto entries = delivery::replication(body);
    const auto versioning = source.settings.find("versioning");
    // A bucket without a versioning setting is refused just like one whose versioning document
    // does not contain "Enabled".
    if (versioning == source.settings.end() ||
        versioning->second.find("Enabled") == std::string::npos) {
        throw invalid("Source bucket versioning must be enabled");
    }
    if (kms_default(source)) throw kms_refusal();
    // Fetched once, so that all entries are judged by the same adapter even if with_delivery()
    // swaps it meanwhile.
    const auto adapter = delivery_adapter();
    const std::string source_arn = models::s3::bucket_arn(source.name);
    for (const auto& entry : entries) {
        if (entry.bucket == source.name) throw invalid("Self replication is forbidden");
        const BucketPtr destination = state_.bucket(entry.bucket);
        if (kms_default(*destination)) throw kms_refusal();
        if (objects::versioning(*destination) != "Enabled") {
            throw invalid("Destination bucket versioning must be enabled");
        }
        // Works in one direction only: a destination with Object Lock is accepted for a source
        // without it.
        if (source.settings.contains("object-lock") &&
            !destination->settings.contains("object-lock")) {
            throw invalid("Destination must support source Object Lock");
        }
        if (!source.settings.contains(kOutpostsArn)) {
            adapter->authorize_replication(entry.role, "s3:GetReplicationConfiguration",
                                           source_arn);
        }
        const std::string source_objects = source_arn + "/" + entry.prefix + "*";
        const std::string destination_objects =
            models::s3::object_arn(entry.bucket, entry.prefix + "*");
        if (entry.source_access_point) {
            adapter->authorize_replication_access_point(entry.role,
                                                        "s3:GetObjectVersionForReplication",
                                                        source_objects, std::nullopt,
                                                        *entry.source_access_point);
        }
        if (entry.target_access_point) {
            adapter->authorize_replication_access_point(entry.role, "s3:ReplicateObject",
                                                        destination_objects, std::nullopt,
                                                        *entry.target_access_point);
        }
        // Runs for every entry, also after the access point checks above, which add to these two
        // and do not replace them. No result is looked at, so the adapter can refuse only by
        // throwing.
        adapter->authorize_replication(entry.role, "s3:GetObjectVersionForReplication",
                                       source_objects);
        adapter->authorize_replication(entry.role, "s3:ReplicateObject", destination_objects);
    }
}

void delivery::Deliveries::validate_logging(const Bucket& source, std::string_view body) const {
    const auto target = delivery::logging(body);
    // A document that names no target leaves nothing to check.
    if (!target) return;
    if (target->bucket == source.name) throw invalid("Access logging cannot target its own bucket");
    const BucketPtr destination = state_.bucket(target->bucket);
    if (destination->region != source.region || destination->settings.contains("object-lock")) {
        throw invalid("Log destination must be same-region without Object Lock");
    }
    authorize_log_target(target->bucket, target->prefix, source.name);
}

void delivery::Deliveries::validate_delivery(std::string_view bucket_name, std::string_view setting,
                                             std::string_view body,
                                             const CallerRights& caller) const {
    const BucketPtr bucket = state_.bucket(bucket_name);
    // Searches the raw text before the setting is looked at, so these names are refused whichever
    // document is being written, and ahead of any parsing error.
    if (!bucket->settings.contains(kOutpostsArn) &&
        (body.find("LocalSourceAccessPoint") != std::string_view::npos ||
         body.find("LocalTargetAccessPoint") != std::string_view::npos)) {
        throw invalid("Private replication metadata is not a public configuration");
    }
    if (setting == "replication") {
        validate_replication(*bucket, body);
        // Replication acts with the configuration's role: the caller must be allowed to hand
        // it over.
        constexpr const auto& passing = models::iam::acting::site(
            "s3", "PutBucketReplication", models::iam::acting::pass_role_action);
        // Parses the body a second time just to get the role; validate_replication() has already
        // accepted the same text. The first entry speaks for all, since the reader gives every
        // entry the configuration's one Role. With no enabled rule there is no role to hand over,
        // and an empty `caller` skips the check.
        const auto entries = delivery::replication(body);
        if (caller && !entries.empty() && !caller(passing, entries.front().role)) {
            throw AwsError("AccessDenied", "Access Denied", 403);
        }
        return;
    }
    if (setting == "logging") {
        validate_logging(*bucket, body);
        return;
    }
    if (setting != "notification") throw invalid("Unknown delivery configuration");
    const auto configuration = delivery::notifications(body);
    // Returns before the adapter is fetched, so an empty notification document is accepted even
    // when no adapter is configured.
    if (configuration.empty()) return;
    const auto adapter = delivery_adapter();
    for (const auto& entry : configuration.entries) {
        const auto region = models::aws::arn_field(entry.arn, models::aws::ArnField::region);
        const auto account = models::aws::arn_field(entry.arn, models::aws::ArnField::account);
        // The presence of the account is tested before either field is dereferenced.
        if (!account || *region != bucket->region || *account != state_.account_) {
            throw invalid("Notification destination must be in same configured region and account");
        }
        constexpr const auto& sending = models::iam::acting::site(
            "s3", "PutBucketNotificationConfiguration", "sqs:SendMessage");
        // Only "sqs" entries are checked against the caller's own rights. A denial is reported as
        // an invalid destination with status 400, not as the 403 used for the replication role.
        if (entry.kind == "sqs" && caller && !caller(sending, entry.arn)) {
            throw invalid("Unable to validate the following destination configurations");
        }
        adapter->validate_notification(models::region::Region(bucket->region), bucket_name,
                                       entry.kind, entry.arn);
    }
}

void delivery::Deliveries::configure_delivery(std::string_view bucket, std::string_view setting,
                                              std::string body, const CallerRights& caller) {
    // Has to come first: a refusal throws here and leaves the stored setting untouched, and the
    // body is still needed whole, since the update below moves it away.
    validate_delivery(bucket, setting, body, caller);
    state_.update(bucket, [&](Bucket& working) {
        // Replaces an earlier document of the same setting outright; nothing is merged.
        working.settings.insert_or_assign(std::string(setting), std::move(body));
    });
}

}  // namespace quoravin::services::s3
