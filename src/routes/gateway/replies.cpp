#include "routes/gateway/replies.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "routes/gateway/internal_headers.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::routes::gateway {

using protocol::reply::json_text;

AwsResponse gateway_error(const AwsError& error, std::string_view request_id) {
    return AwsResponse(error.status, "application/json",
                       json_text(protocol::reply::error_document(
                           error, protocol::reply::ErrorDetail::dropped)))
        .with_header("x-amzn-requestid", std::string(request_id))
        .with_header("x-amzn-errortype", error.code);
}

AwsResponse query_error(const AwsError& error, std::string_view request_id) {
    static const protocol::reply::QueryReply reply("");
    return reply.error(error, request_id).with_header("x-amzn-requestid", std::string(request_id));
}

bool form_encoded(std::string_view content_type) {
    return content_type.starts_with("application/x-www-form-urlencoded");
}

AwsResponse auth_request_error(const AwsError& error, const AwsRequest& request, bool form,
                               const models::service::ErrorShape& shape) {
    if (shape.encode) return shape.encode(error, request);
    const bool query = form || shape.query;
    AwsError shown = error;
    if (error.code == "AccessDenied") {
        if (shape.access_denied) {
            shown.code = *shape.access_denied;
        } else if (!query) {
            shown.code = "AccessDeniedException";
        }
    } else if (error.code == "SignatureDoesNotMatch" && shape.signature_mismatch && !query) {
        shown.code = shape.signature_mismatch->code;
        shown.status = shape.signature_mismatch->status;
    }
    if (query) return query_error(shown, request.request_id);
    auto response = gateway_error(shown, request.request_id);
    if (shape.checksum) return protocol::reply::with_crc32(std::move(response));
    return response;
}

AwsRequest outcome_metadata(const AwsRequest& request) {
    // A request will also carry the operation name of its service's classification here
    // (outcome_operation_header), for its endpoint's access log.
    // Only what is kept is copied: every field but the body, the query and the headers whole.
    AwsRequest out;
    out.region = request.region;
    out.service = request.service;
    out.method = request.method;
    out.path = request.path;
    for (const auto& pair : request.query) {
        if (pair.first == "versionId") out.query.push_back(pair);
    }
    out.request_id = request.request_id;
    for (const auto& header : request.headers) {
        if (header.first == "host" || header.first == verified_arn_header) {
            out.headers.emplace_hint(out.headers.end(), header);
        }
    }
    out.anonymous = request.anonymous;
    out.parameters = request.parameters;
    out.operation = request.operation;
    return out;
}

server::HttpResponse into_http(const AwsResponse& response) {
    auto reply = server::HttpResponse::from(response);
    if (auto name = server::invalid_header(reply)) {
        spdlog::error("response header {:?} cannot be sent; answering 500 instead", *name);
        return server::invalid_header_reply(*name);
    }
    return reply;
}

server::HttpResponse into_http(models::body_stream::StreamReply reply,
                               std::string_view request_id) {
    const auto status = reply.response.status;
    auto out = server::HttpResponse::from(reply.response);
    auto broken = server::invalid_header(out);
    if (status < 100 || status > 999 || broken) {
        spdlog::error("a streamed reply cannot be sent ({}); answering 500 instead",
                      broken ? "header " + *broken : "status " + std::to_string(status));
        auto failure = server::invalid_header_reply(broken.value_or(":status"));
        failure.headers.emplace_back("x-amz-request-id", std::string(request_id));
        return failure;
    }
    if (reply.streamed()) {
        out.stream = std::move(reply.body);
        out.stream_length = reply.length;
    }
    return out;
}

}  // namespace quoravin::routes::gateway
