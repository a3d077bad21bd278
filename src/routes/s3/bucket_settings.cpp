// The generic read of a bucket setting, with the defaults of those that apply without a
// document.
#include "services/s3/bucket_settings.hpp"

#include "clients/objects/object_store.hpp"
#include "models/xml.hpp"
#include "routes/s3/buckets.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::routes::s3::buckets {

namespace {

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

}  // namespace quoravin::routes::s3::buckets
