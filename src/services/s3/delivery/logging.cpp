/*
 * Turns a bucket's logging document into a log target with the XML helpers that notification.hpp
 * declares. Checks run from the root inward and the first fault decides the error. A root without
 * LoggingEnabled is a valid document that means off.
 */
#include "services/s3/delivery/logging.hpp"

#include "models/error.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/delivery/notification.hpp"

namespace quoravin::services::s3::delivery {

using models::error::AwsError;

std::optional<LogTarget> logging(std::string_view body) {
    const auto document = xml(body);
    const auto root = document->document_element();
    if (models::xml_reader::local_name(root) != "BucketLoggingStatus") {
        throw AwsError("InvalidArgument", "Expected BucketLoggingStatus", 400);
    }
    children(root, {"LoggingEnabled"});
    pugi::xml_node enabled;
    // The first element is enough: `children` has already refused every name but LoggingEnabled.
    for (const auto& child : root.children()) {
        if (child.type() == pugi::node_element) {
            enabled = child;
            break;
        }
    }
    if (!enabled) return std::nullopt;
    // This looks below the direct children too and precedes the bucket check, so a nested Grant
    // without a TargetBucket gives 501, not 400.
    models::xml_reader::for_each_element(enabled, [](const pugi::xml_node& element) {
        const auto name = models::xml_reader::local_name(element);
        if (name == "Grant" || name == "PartitionedPrefix") {
            throw AwsError("NotImplemented",
                           "ACL grants and partitioned logging prefixes are unsupported", 501);
        }
    });
    auto bucket = text(enabled, "TargetBucket");
    if (!bucket) throw AwsError("InvalidArgument", "TargetBucket required", 400);
    return LogTarget{std::move(*bucket), text(enabled, "TargetPrefix").value_or("")};
}

}  // namespace quoravin::services::s3::delivery
