/*
 * Answers PutObject, DeleteObject and RestoreObject by turning request headers, query and body
 * into calls on the S3 service, and its results into reply headers. Requests are parsed before the
 * service is asked to store or restore, so a malformed one changes nothing. The handlers keep no
 * state of their own.
 */
#include "routes/s3/objects.hpp"

#include "models/caller.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/tagging_header.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/components.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/object_versions.hpp"

namespace quoravin::routes::s3::objects {

AwsResponse put(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket,
                const std::string& key) {
    // The one-argument `tagging` parses the header, unlike the route handler of the same name; an
    // absent header gives no tags.
    auto tags = tagging(request.header("x-amz-tagging").value_or(""));
    auto headers = decode::headers(request);
    headers.try_emplace("content-type", "binary/octet-stream");
    // Must run before the store call, which moves `headers` away.
    const auto encryption =
        s3.encryption().encryption_write(bucket, headers, models::caller::Caller::request(request));
    clients::objects::ViewReader body(request.body.view());
    const auto stored = s3.objects().put_reader_context(
        bucket, key, request.body.size(), body, std::move(headers), std::move(tags),
        request.header("if-match"), request.header("if-none-match"), {}, std::nullopt, encryption);
    auto reply = s3family::encode::empty(200).with_header("etag", stored->etag);
    // Taken from the stored record, so encryption the request did not ask for is reported too.
    for (const auto& [name, value] : stored->headers) {
        if (name.starts_with("x-amz-server-side-encryption")) reply.with_header(name, value);
    }
    if (stored->version_id) reply.with_header("x-amz-version-id", *stored->version_id);
    return reply;
}

AwsResponse remove(services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, const std::string& key) {
    const auto version = request.query_value("versionId");
    // An exact match: an absent header or "TRUE" means no bypass.
    const bool bypass = request.header("x-amz-bypass-governance-retention") == "true";
    const auto result =
        s3.objects().delete_version_checked(bucket, key, version, bypass, std::nullopt);
    auto reply = s3family::encode::empty(204);
    // Without a result the requested id is echoed: deleting a version "abc" that does not exist
    // answers 204 naming "abc".
    if (result) {
        if (result->version_id) reply.with_header("x-amz-version-id", *result->version_id);
    } else if (version) {
        reply.with_header("x-amz-version-id", *version);
    }
    if (result && result->delete_marker) reply.with_header("x-amz-delete-marker", "true");
    return reply;
}

AwsResponse restore_object(services::s3::S3Components& s3, const AwsRequest& request,
                           std::string_view bucket, const std::string& key) {
    const auto restore = restore_request(request.body.view());
    const auto status = s3.archive().request_restore(bucket, key, request.query_value("versionId"),
                                                     restore.days, restore.tier);
    return AwsResponse(status, "application/xml", std::string());
}

}  // namespace quoravin::routes::s3::objects
