/*
 * Answers GET and PUT for an object's retention and legal hold. The query picks which of the two
 * is meant, and the method picks between reading the record and changing it. Reads render the
 * object's metadata as XML; writes decode the body and the bypass flag before calling the lock
 * service, so a malformed request changes nothing.
 */
#include "routes/s3/protection.hpp"

#include <algorithm>

#include "models/s3/operation.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/protection/documents.hpp"
#include "services/s3/protection/locks.hpp"
#include "services/s3/protection/protection.hpp"

namespace quoravin::routes::s3::protection {

namespace {

namespace locks = services::s3::protection;
using models::error::AwsError;

bool bypass(const AwsRequest& request) {
    const auto flag = request.header("x-amz-bypass-governance-retention");
    // An absent header means no bypass. Just the exact words "true" and "false" are accepted, so
    // "True" is a 400 and is not silently taken as false.
    if (flag && *flag != "true" && *flag != "false") {
        throw AwsError("InvalidArgument", "Invalid governance bypass flag", 400);
    }
    return flag == "true";
}

AwsResponse read(services::s3::S3Components& s3, bool hold, std::string_view bucket,
                 const std::string& key, const std::optional<std::string>& version) {
    // Looked up before the bucket setting, so an error from the lookup is reported ahead of the
    // Object Lock refusal.
    const auto record = s3.objects().metadata(bucket, key, version);
    if (!s3.bucket(bucket)->settings.contains(locks::kObjectLockSetting)) {
        throw AwsError("InvalidRequest", "Bucket Object Lock is not enabled", 400);
    }
    if (hold) {
        return s3family::encode::xml(XmlNode("LegalHold").text("Status", record->legal_hold ? "ON" : "OFF"));
    }
    XmlNode retention("Retention");
    // Mode and date are written independently and only when set; a record with neither yields a
    // Retention element without children.
    if (record->retention_mode) retention.add_child(XmlNode::leaf("Mode", *record->retention_mode));
    if (record->retain_until) {
        retention.add_child(XmlNode::leaf(
            "RetainUntilDate",
            models::date_time::rfc3339(*record->retain_until, models::date_time::Zone::Numeric)));
    }
    return s3family::encode::xml(std::move(retention));
}

}  // namespace

AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const std::string& key) {
    // The parameter's presence is enough, whatever its value. Without it the request is handled as
    // retention.
    const bool hold = std::any_of(request.query.begin(), request.query.end(),
                                  [](const auto& pair) { return pair.first == "legal-hold"; });
    if (request.method != "GET" && request.method != "PUT") {
        throw models::s3::operation::not_supported();
    }
    const auto version = request.query_value("versionId");
    if (request.method == "GET") return read(s3, hold, bucket, key, version);
    // Decoded before the flag is read, so a bad document is reported first when both are wrong.
    const auto document = decode::xml(request.body.view());
    const bool bypassed = bypass(request);
    if (hold) {
        // The two optional arguments are retention and hold; each call fills one and passes
        // nullopt for the other.
        s3.locks().set_protection(bucket, key, version, std::nullopt, locks::parse_hold(*document),
                                  bypassed);
    } else if (const auto retention = locks::parse_retention(*document)) {
        s3.locks().set_protection(bucket, key, version, retention, std::nullopt, bypassed);
    } else {
        // Reached when the document parses but holds no retention, which makes such a PUT a
        // removal.
        s3.locks().clear_retention(bucket, key, version, bypassed);
    }
    return s3family::encode::empty(200).with_header("content-type", std::string(s3family::encode::xml_content_type));
}

}  // namespace quoravin::routes::s3::protection
