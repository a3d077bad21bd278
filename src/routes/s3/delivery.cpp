/*
 * Serves reading, writing and removing one bucket setting document, chosen by `kind`. A GET
 * returns the stored text as it is, or an empty document for the kinds that have a default. A PUT
 * goes through the delivery component with the caller's rights, while reads and deletes go to the
 * bucket settings directly.
 */
#include "routes/s3/delivery.hpp"

#include "models/s3/operation.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::routes::s3::delivery {

namespace {

// The document a GET answers when nothing is stored: no XML declaration, unlike s3family::encode::xml.
std::string empty_document(std::string_view root) {
    return "<" + std::string(root) + " xmlns=\"" + std::string(s3family::encode::s3_namespace) + "\"/>";
}

// An empty result means the kind has no default document, so its absence stays an error, as for
// "replication".
std::string_view empty_root(std::string_view kind) {
    if (kind == "logging") return "BucketLoggingStatus";
    if (kind == "notification") return "NotificationConfiguration";
    return {};
}

}  // namespace

AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, std::string_view kind,
                  const services::s3::CallerRights& caller) {
    if (request.method == "GET") {
        std::string document;
        try {
            document = s3.bucket_settings().setting(bucket, kind);
        } catch (const AwsError& error) {
            const auto root = empty_root(kind);
            // Only a setting that is absent gets the default; other failures of the lookup pass
            // through unchanged.
            if (root.empty() || !services::s3::settings::is_absent(error, kind)) throw;
            document = empty_document(root);
        }
        return AwsResponse(200, std::string(s3family::encode::xml_content_type), std::move(document));
    }
    if (request.method == "PUT") {
        s3.deliveries().configure_delivery(bucket, kind, request.body.str(), caller);
        return s3family::encode::empty(200);
    }
    if (request.method == "DELETE" && kind == "replication") {
        s3.bucket_settings().delete_setting(bucket, kind);
        return s3family::encode::empty(204);
    }
    // Reached by other methods and also by a DELETE of a kind other than "replication", such as
    // "logging".
    throw models::s3::operation::not_supported();
}

}  // namespace quoravin::routes::s3::delivery
