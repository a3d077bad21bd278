// The streaming road of object transfers. The connection's thread is the worker: an upload reads
// its body in pieces of at most 64 KiB straight into the S3 service, a download hands the HTTP
// server a source that reads the object as the reply is written, and a copy streams its source
// into the new version. Transfers above 1 MiB hold a transfer permit; smaller ones take none but
// move the same way, so that no body is held whole whatever the number of small transfers.
#include <vector>

#include "models/caller.hpp"
#include "models/internal_headers.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/chunks.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/objects.hpp"
#include "routes/s3/reads.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3/tagging_header.hpp"
#include "routes/s3/transport.hpp"
#include "routes/s3/website/website.hpp"
#include "routes/s3family/encode.hpp"
#include "services/iam/authentication/signature/verify.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/components.hpp"
#include "services/s3/cors/cors.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/stored_encryption/encryption.hpp"
#include "services/s3/website/access.hpp"
#include "services/s3/website/host.hpp"

namespace quoravin::routes::s3 {

namespace {

using models::body_stream::StreamReply;
using services::s3::streaming::FailureSlot;
using transport::Permit;

// The checksums an upload's body must match: "content-md5" and the "x-amz-checksum-" headers
// that name a checksum.
services::s3::streaming::Checksums expected_checksums(const AwsRequest& request) {
    services::s3::streaming::Checksums checksums;
    for (const auto& [name, value] : request.headers) {
        if (name == "content-md5" ||
            (name.starts_with("x-amz-checksum-") && name != "x-amz-checksum-algorithm" &&
             name != "x-amz-checksum-mode" && name != "x-amz-checksum-type")) {
            checksums.emplace(name, value);
        }
    }
    return checksums;
}

// The SHA-256 the body must have: "x-amz-content-sha256" when it is a digest.
std::optional<std::string> payload_digest(const AwsRequest& request) {
    auto value = request.header("x-amz-content-sha256");
    if (!value || *value == "UNSIGNED-PAYLOAD" || value->starts_with("STREAMING-")) {
        return std::nullopt;
    }
    return value;
}

// The caller the gateway verified, if any: only such callers take the last transfer permits.
std::optional<std::string_view> verified(const AwsRequest& request) {
    const auto found = request.headers.find(std::string(models::request::verified_arn_header));
    if (found == request.headers.end()) return std::nullopt;
    return found->second;
}

// The size of the object a copy reads, when it can be told (the copy itself reports what
// cannot).
std::optional<std::uint64_t> copy_source_size(const services::s3::S3Components& s3,
                                              const AwsRequest& request) {
    try {
        const auto source = objects::copy_source(*request.header("x-amz-copy-source"));
        return s3.objects().metadata(source.bucket, source.key, source.version)->size;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool S3Endpoint::streams(const AwsRequest& request) const {
    // A GET through an Object Lambda access point is answered whole by its transform.
    if (control_) {
        for (const auto& reference :
             {request.header(models::request::s3_access_point_header), request.header("host"),
              std::optional<std::string>(std::string(transport::first_segment(request.path)))}) {
            if (reference && !reference->empty() && object_lambda_configuration(*reference)) {
                return false;
            }
        }
    }
    if (request.path.starts_with("/_quoravin/")) return false;
    // Every read of a website host streams the object it serves; its other methods are refused
    // by the buffered website route.
    if (const auto host = request.header("host");
        host && services::s3::website::bucket_for_host(*host)) {
        return request.method == "GET" || request.method == "HEAD";
    }
    return transport::eligible(request) && !request.header("x-amz-write-offset-bytes");
}

StreamReply S3Endpoint::respond_stream(
    AwsRequest request, models::body_stream::BodyReader& body,
    std::unique_ptr<models::chunk_signature::ChunkSignature> chain) const {
    if (const auto host = request.header("host")) {
        if (auto site = services::s3::website::bucket_for_host(*host)) {
            return website_read(request, *site);
        }
    }
    const auto [bucket, raw_key] = transport::address(request.path);
    std::string key;
    try {
        key = decode::key(raw_key);
    } catch (const AwsError& error) {
        return StreamReply::buffered(error_response(error, request, raw_key));
    }
    bool charged = false;
    try {
        refuse_unresolved(request, bucket);
        // Requester Pays refuses before any byte moves; the charge is told on the reply.
        charged = services::s3::website::request_charge(*s3_, payment(request), bucket,
                                                        models::s3::operation::of(request));
        precheck(request, bucket, key);
    } catch (const AwsError& error) {
        return StreamReply::buffered(error_response(error, request, key));
    } catch (const std::exception&) {
        return StreamReply::buffered(
            error_response(AwsError::internal("S3 request failed"), request, key));
    }
    // A copy runs the route, which tells its own charge.
    if (request.method != "GET" && request.method != "HEAD" &&
        (request.method != "PUT" || request.headers.contains("x-amz-copy-source"))) {
        return copy(request, bucket, key);
    }
    auto reply = request.method == "PUT" ? upload(request, bucket, key, body, std::move(chain))
                                         : serve_download(request, bucket, key);
    return finished(std::move(reply), request, bucket, charged);
}

StreamReply S3Endpoint::upload(
    const AwsRequest& request, std::string_view bucket, const std::string& key,
    models::body_stream::BodyReader& body,
    std::unique_ptr<models::chunk_signature::ChunkSignature> chain) const {
    const bool chunked = transport::aws_chunked(request);
    std::uint64_t length = 0;
    std::optional<Permit> permit;
    services::s3::Headers headers;
    std::vector<models::s3::Tag> tags;
    std::optional<services::s3::encryption::EncryptionContext> encryption;
    try {
        length = transport::declared_length(request, chunked);
        if (length > transport::small_transfer) {
            permit.emplace(transport::require_permit(verified(request)));
            // The permit is held only while the body comes at a useful rate.
            body.hold_to(transfer_floor_);
        }
        tags = objects::tagging(request.header("x-amz-tagging").value_or(""));
        headers = decode::headers(request);
        headers.try_emplace("content-type", "binary/octet-stream");
        // A refused encryption is answered before the body is read.
        encryption = s3_->encryption().encryption_write(bucket, headers,
                                                        models::caller::Caller::request(request));
    } catch (const AwsError& error) {
        return StreamReply::buffered(error_response(error, request, key));
    }
    const auto checksums = expected_checksums(request);
    const auto failure = std::make_shared<FailureSlot>();
    transport::WireReader wire(body, transport::wire_limit(request, length, chunked), failure);
    std::optional<chunks::ChunkReader> decoded;
    if (chunked) {
        std::optional<chunks::ChunkSignature> signature;
        if (chain) signature.emplace(std::move(*chain));
        const bool trailer_signed =
            request.header("x-amz-content-sha256") ==
            services::iam::authentication::signature::kStreamingPayloadTrailer;
        decoded.emplace(wire, std::move(signature), request.header("x-amz-trailer").value_or(""),
                        trailer_signed, failure);
    }
    clients::objects::ByteReader& reader =
        decoded ? static_cast<clients::objects::ByteReader&>(*decoded) : wire;

    services::s3::ObjectPtr stored;
    try {
        stored = services::s3::delivery::with_mutation(
            "ObjectCreated:Put", verified_caller(request), [&] {
                return s3_->objects().put_reader_context(
                    bucket, key, length, reader, std::move(headers), std::move(tags),
                    request.header("if-match"), request.header("if-none-match"), checksums,
                    payload_digest(request), encryption);
            });
    } catch (const std::exception& error) {
        // The reader's own account of a failed body explains it better than the store's.
        if (auto cause = failure->take()) {
            return StreamReply::buffered(error_response(*cause, request, {}));
        }
        if (const auto* aws = dynamic_cast<const AwsError*>(&error)) {
            return StreamReply::buffered(error_response(*aws, request, {}));
        }
        return StreamReply::buffered(
            error_response(AwsError::internal("Object transport worker failed"), request, {}));
    }
    auto reply = s3family::encode::empty(200).with_header("etag", stored->etag);
    if (stored->version_id) reply.with_header("x-amz-version-id", *stored->version_id);
    for (const auto& [name, value] : stored->headers) {
        if (name.starts_with("x-amz-server-side-encryption")) reply.with_header(name, value);
    }
    for (const auto& [name, value] : checksums) reply.with_header(name, value);
    reply.with_header("x-amz-request-id", request.request_id);
    return StreamReply::buffered(std::move(reply));
}

StreamReply S3Endpoint::copy(const AwsRequest& request, std::string_view bucket,
                             const std::string& key) const {
    try {
        std::optional<Permit> permit;
        if (copy_source_size(*s3_, request).value_or(0) > transport::small_transfer) {
            permit.emplace(transport::require_permit(verified(request)));
        }
        auto reply = route(request, bucket, key);
        reply = services::s3::cors::response(*s3_, cors_request(request), bucket, std::move(reply));
        reply.with_header("x-amz-request-id", request.request_id);
        return StreamReply::buffered(std::move(reply));
    } catch (const AwsError& error) {
        return StreamReply::buffered(error_response(error, request, key));
    } catch (const std::exception&) {
        return StreamReply::buffered(
            error_response(AwsError::internal("Copy transport worker failed"), request, key));
    }
}

S3Endpoint::Download S3Endpoint::download(const AwsRequest& request, std::string_view bucket,
                                          const std::string& key) const {
    const auto version = request.query_value("versionId");
    services::s3::ObjectPtr record;
    try {
        record = s3_->objects().metadata(bucket, key, version);
    } catch (const AwsError&) {
        // A missing key or version, or a delete marker: the buffered read answers it.
        return Download{reads::get(*s3_, request, bucket, key), nullptr, 0};
    }
    // The read's keys are checked before anything is answered, as the buffered read does; the
    // context opens the body.
    const auto encryption = s3_->encryption().encryption_read(
        *record, services::s3::encryption::read_headers(request.headers),
        models::caller::Caller::request(request));
    const bool head = request.method == "HEAD";
    if (!head) s3_->archive().check_object_read(*record);
    // The reply shows the restore status; the stored record keeps only its internal state.
    models::s3::Object shown = *record;
    s3_->archive().archive_response(shown);
    if (reads::conditional(request, *record) == reads::Precondition::NotModified) {
        auto reply = shown.response(Body(), 304);
        reads::drop_checksums(reply);
        return Download{std::move(reply), nullptr, 0};
    }
    std::optional<reads::Range> range;
    if (const auto value = request.header("range"))
        range = reads::parse_range(*value, record->size);
    const auto served = range.value_or(reads::Range{0, record->size});
    auto reply = shown.response(Body(), range ? 206 : 200);
    reply.with_header("content-length", std::to_string(served.end - served.start));
    reply.with_header("x-amz-request-id", request.request_id);
    if (range) {
        reads::drop_checksums(reply);
        reply.with_header("content-range", "bytes " + std::to_string(served.start) + "-" +
                                               std::to_string(served.end - 1) + "/" +
                                               std::to_string(record->size));
    }
    if (record->version_id) reply.with_header("x-amz-version-id", *record->version_id);
    reads::apply_overrides(request, reply);
    if (head || served.end == served.start) return Download{std::move(reply), nullptr, 0};
    auto reader = s3_->objects().open_object_reader_settled(bucket, key, version, served.start,
                                                            served.end, record->blob, encryption);
    return Download{std::move(reply), std::move(reader), served.end - served.start};
}

StreamReply S3Endpoint::serve_download(const AwsRequest& request, std::string_view bucket,
                                       const std::string& key) const {
    try {
        auto result = download(request, bucket, key);
        if (!result.response.header("x-amz-request-id")) {
            result.response.with_header("x-amz-request-id", request.request_id);
        }
        if (!result.reader) return StreamReply::buffered(std::move(result.response));
        std::optional<Permit> permit;
        if (result.length > transport::small_transfer) {
            permit.emplace(transport::require_permit(verified(request)));
        }
        return StreamReply{std::move(result.response),
                           std::make_shared<transport::ObjectSource>(
                               std::move(result.reader), std::move(permit), transfer_floor_),
                           result.length};
    } catch (const AwsError& error) {
        return StreamReply::buffered(error_response(error, request, key));
    } catch (const std::exception&) {
        return StreamReply::buffered(
            error_response(AwsError::internal("S3 object read failed"), request, key));
    }
}

StreamReply S3Endpoint::finished(StreamReply reply, const AwsRequest& request,
                                 std::string_view bucket, bool charged) const {
    // Errors go out as they are; only a success carries the bucket's CORS headers.
    if (reply.response.status >= 300 && reply.response.status != 304) return reply;
    try {
        reply.response = services::s3::cors::response(*s3_, cors_request(request), bucket,
                                                      std::move(reply.response));
    } catch (const AwsError& error) {
        return StreamReply::buffered(error_response(error, request, {}));
    }
    if (charged) reply.response.with_header("x-amz-request-charged", "requester");
    return reply;
}

StreamReply S3Endpoint::website_read(const AwsRequest& request, std::string_view site) const {
    try {
        if (s3_->access_control().account_public_flag("RestrictPublicBuckets")) {
            throw AwsError("AccessDenied", "Access Denied", 403);
        }
        auto outcome = website::decide(*s3_, request, site);
        if (outcome.answer) {
            return StreamReply::buffered(
                website::finish(*s3_, request, site, std::move(*outcome.answer)));
        }
        auto result = download(outcome.read, site, outcome.key);
        if (outcome.status) result.response.status = *outcome.status;
        result.response = website::finish(*s3_, request, site, std::move(result.response));
        if (!result.reader) return StreamReply::buffered(std::move(result.response));
        std::optional<Permit> permit;
        if (result.length > transport::small_transfer) {
            // Website readers are anonymous: they never take the last permits.
            permit.emplace(transport::require_permit(std::nullopt));
        }
        return StreamReply{std::move(result.response),
                           std::make_shared<transport::ObjectSource>(
                               std::move(result.reader), std::move(permit), transfer_floor_),
                           result.length};
    } catch (const AwsError& error) {
        return StreamReply::buffered(website::failure(error, request));
    } catch (const std::exception&) {
        return StreamReply::buffered(
            website::failure(AwsError::internal("S3 website read failed"), request));
    }
}

}  // namespace quoravin::routes::s3
