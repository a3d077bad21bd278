// The bucket dispatcher's rows for sub-resources that name a bucket setting: generic reads,
// writes and deletes of settings, the policy status, versioning and the delivery configurations.
#include "services/s3/bucket_settings.hpp"

#include <algorithm>
#include <array>

#include "clients/objects/object_store.hpp"
#include "models/s3/operation.hpp"
#include "models/xml.hpp"
#include "routes/s3/buckets.hpp"
#include "routes/s3/delivery.hpp"
#include "routes/s3family/encode.hpp"
#include "routes/s3/versioning.hpp"
#include "services/s3/components.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/policy.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::routes::s3::buckets {

namespace {

using namespace std::string_view_literals;
using models::s3::operation::not_supported;

constexpr std::array deletable = {
    "cors"sv,      "policy"sv,     "website"sv,           "tagging"sv,
    "lifecycle"sv, "encryption"sv, "publicAccessBlock"sv, "ownershipControls"sv};

// The answer for a setting that is not stored, where one applies without a document.
std::optional<XmlNode> default_document(const services::s3::S3Components& s3,
                                        std::string_view name) {
    if (name == "versioning") return XmlNode("VersioningConfiguration");
    if (name == "accelerate") return XmlNode("AccelerateConfiguration");
    if (name == "requestPayment")
        return XmlNode("RequestPaymentConfiguration").text("Payer", "BucketOwner");
    if (name == "encryption" && s3.blob_store().encrypted()) {
        return XmlNode("ServerSideEncryptionConfiguration")
            .child(XmlNode("Rule").child(
                XmlNode("ApplyServerSideEncryptionByDefault").text("SSEAlgorithm", "AES256")));
    }
    return std::nullopt;
}

}  // namespace

AwsResponse read_setting(const services::s3::S3Components& s3, std::string_view bucket,
                         std::string_view name) {
    std::string document;
    try {
        document = s3.bucket_settings().setting(bucket, name);
    } catch (const AwsError& error) {
        // Only a setting that is not stored has a default; a missing bucket stays missing.
        if (!services::s3::settings::is_absent(error, name)) throw;
        if (auto fallback = default_document(s3, name)) return s3family::encode::xml(std::move(*fallback));
        throw;
    }
    const std::string content_type =
        name == "policy" ? "application/json" : std::string(s3family::encode::xml_content_type);
    return AwsResponse(200, content_type, std::move(document));
}

AwsResponse setting_route(services::s3::S3Components& s3, const AwsRequest& request,
                          std::string_view bucket, std::string_view key,
                          const services::s3::CallerRights& caller) {
    if (key == "logging" || key == "notification" || key == "replication") {
        return delivery::route(s3, request, bucket, key, caller);
    }
    if (request.method == "GET") {
        if (key == "policyStatus") {
            const bool is_public = s3.access_control()
                                       .policies()
                                       .get(s3.bucket_settings().setting(bucket, "policy"))
                                       ->is_public;
            return s3family::encode::xml(
                XmlNode("PolicyStatus").text("IsPublic", is_public ? "true" : "false"));
        }
        return read_setting(s3, bucket, key);
    }
    if (request.method == "PUT") {
        if (key == "versioning") return versioning::put(s3, request, bucket);
        s3.bucket_settings().put_setting(bucket, key, request.body.str());
        return s3family::encode::empty(200);
    }
    if (request.method == "DELETE" &&
        std::find(deletable.begin(), deletable.end(), key) != deletable.end()) {
        s3.bucket_settings().delete_setting(bucket, key);
        return s3family::encode::empty(204);
    }
    throw not_supported();
}

}  // namespace quoravin::routes::s3::buckets
