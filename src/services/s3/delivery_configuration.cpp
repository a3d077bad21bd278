// The delivery configurations of a bucket: the adapter slot, and the check and storing of the
// notification, replication and logging documents.
#include "services/s3/delivery/adapter.hpp"
#include "services/s3/delivery/notification.hpp"
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

constexpr const char* kOutpostsArn = "x-quoravin-outposts-arn";

AwsError invalid(std::string message) {
    return AwsError("InvalidArgument", std::move(message), 400);
}

// The ARN's fields between its colons.
std::vector<std::string_view> arn_fields(std::string_view arn) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto colon = arn.find(':', start);
        fields.push_back(arn.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) return fields;
        start = colon + 1;
    }
}

}  // namespace

void S3::with_delivery(std::shared_ptr<const delivery::DeliveryAdapter> adapter) {
    std::lock_guard lock(adapter_mutex_);
    adapter_ = std::move(adapter);
}

std::shared_ptr<const delivery::DeliveryAdapter> S3::delivery_adapter() const {
    std::lock_guard lock(adapter_mutex_);
    if (!adapter_) {
        throw AwsError("NotImplemented", "S3 notification/replication adapters not configured",
                       501);
    }
    return adapter_;
}

void S3::validate_delivery(std::string_view bucket_name, std::string_view setting,
                           std::string_view body) const {
    const BucketPtr bucket = this->bucket(bucket_name);
    if (!bucket->settings.contains(kOutpostsArn) &&
        (body.find("LocalSourceAccessPoint") != std::string_view::npos ||
         body.find("LocalTargetAccessPoint") != std::string_view::npos)) {
        throw invalid("Private replication metadata is not a public configuration");
    }
    if (setting == "replication") {
        throw AwsError("NotImplemented", "Replication is not supported yet", 501);
    }
    if (setting == "logging") {
        throw AwsError("NotImplemented", "Server access logging is not supported yet", 501);
    }
    if (setting != "notification") throw invalid("Unknown delivery configuration");
    const auto configuration = delivery::notifications(body);
    if (configuration.empty()) return;
    const auto adapter = delivery_adapter();
    for (const auto& entry : configuration.entries) {
        const auto fields = arn_fields(entry.arn);
        if (fields.size() < 5 || fields[3] != bucket->region || fields[4] != account_) {
            throw invalid("Notification destination must be in same configured region and account");
        }
        adapter->validate_notification(models::region::Region(bucket->region), bucket_name,
                                       entry.kind, entry.arn);
    }
}

void S3::configure_delivery(std::string_view bucket, std::string_view setting,
                            std::string body) {
    validate_delivery(bucket, setting, body);
    update(bucket, [&](Bucket& working) {
        working.settings.insert_or_assign(std::string(setting), std::move(body));
    });
}

}  // namespace quoravin::services::s3
