/*
 * Turns the XML body of a PUT on an object into a KMS key ARN and hands it to the S3 service with
 * the version and the caller. route checks method and signature before it parses the body, and
 * destination must return before the service is called, so a refused document never reaches it.
 */
#include "routes/s3/encryption_update.hpp"

#include "models/caller.hpp"
#include "models/s3/operation.hpp"
#include "models/xml_reader.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/encryption/server_side.hpp"

namespace quoravin::routes::s3::encryption {

namespace {

using models::error::AwsError;
namespace xml_reader = models::xml_reader;

AwsError malformed() { return AwsError("MalformedXML", "Malformed XML", 400); }

// Skips text and comments between the tags, so that indentation does not count as a child where
// destination checks for exactly one.
std::vector<pugi::xml_node> elements(const pugi::xml_node& parent) {
    std::vector<pugi::xml_node> found;
    for (const auto& child : parent.children()) {
        if (child.type() == pugi::node_element) found.push_back(child);
    }
    return found;
}

}  // namespace

std::string destination(const pugi::xml_document& document) {
    const auto root = document.document_element();
    if (xml_reader::local_name(root) != "ObjectEncryption") throw malformed();
    const auto top = elements(root);
    if (top.size() != 1 || xml_reader::local_name(top[0]) != "SSE-KMS") {
        throw AwsError("InvalidRequest", "Only SSE-KMS destination supported", 400);
    }
    std::optional<pugi::xml_node> arn;
    std::optional<pugi::xml_node> bucket_key;
    for (const auto& child : elements(top[0])) {
        const auto name = xml_reader::local_name(child);
        // Any name but KMSKeyArn picks the bucket_key slot, so the next line must vet the name
        // before the slot is filled. A slot already taken means a repeated element, which is
        // malformed.
        auto& slot = name == "KMSKeyArn" ? arn : bucket_key;
        if ((name != "KMSKeyArn" && name != "BucketKeyEnabled") || slot) throw malformed();
        slot = child;
    }
    if (bucket_key) {
        if (const auto text = xml_reader::text(*bucket_key); text && *text != "false") {
            throw AwsError("NotImplemented", "S3 Bucket Keys unsupported", 501);
        }
    }
    // A missing KMSKeyArn and one without text end in the same error.
    const auto text = arn ? xml_reader::text(*arn) : std::nullopt;
    if (!text) throw malformed();
    return std::string(*text);
}

AwsResponse route(services::s3::S3Components& s3, const AwsRequest& request,
                  std::string_view bucket, const std::string& key) {
    if (request.method != "PUT") throw models::s3::operation::not_supported();
    const auto caller = models::caller::Caller::request(request);
    const auto authorization = request.header("authorization");
    // A request signed in its query string has no authorization header and is refused here too.
    if (!authorization || !authorization->starts_with("AWS4-HMAC-SHA256") || caller.arn.empty()) {
        throw AwsError("AccessDenied", "Verified Signature Version 4 required", 403);
    }
    const auto document = decode::xml(request.body.view());
    s3.encryption().update_object_encryption(bucket, key, request.query_value("versionId"),
                                             destination(*document), caller);
    return s3family::encode::empty(200).with_header("content-type", std::string(s3family::encode::xml_content_type));
}

}  // namespace quoravin::routes::s3::encryption
