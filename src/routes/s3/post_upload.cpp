/*
 * Builds the hooks through which the gateway recognizes, admits, describes and serves a browser
 * form upload. The describe hook fills the audit request's service and normalized path, and serve
 * later takes the bucket from that path, so describe has to run first. Serving parses the form,
 * authenticates its fields, turns it into a request with verified identity headers, has that
 * authorized and passes it to the S3 endpoint. Exceptions on that path become S3 error responses.
 */
#include "routes/s3/post_upload.hpp"

#include <spdlog/spdlog.h>

#include "models/endpoint.hpp"
#include "models/internal_headers.hpp"
#include "routes/s3/operations.hpp"
#include "routes/s3/post.hpp"
#include "routes/s3/transport.hpp"
#include "routes/s3family/encode.hpp"

namespace quoravin::routes::s3::post_upload {

namespace {

using models::form_upload::FormReply;
using models::form_upload::FormSteps;

// The bucket a POST addresses: its normalized path between slashes, which must be one name.
std::string post_bucket(std::string_view path) {
    // For "/photos/" first is 1 and last is 6, which gives "photos". An empty path, or one of
    // slashes alone, leaves first at npos; "/photos/a.jpg" keeps an inner slash and is refused
    // below.
    const auto first = path.find_first_not_of('/');
    const auto last = path.find_last_not_of('/');
    if (first == std::string_view::npos) {
        throw AwsError("InvalidRequest", "POST must target a bucket", 400);
    }
    const auto bucket = path.substr(first, last - first + 1);
    if (bucket.find('/') != std::string_view::npos) {
        throw AwsError("InvalidRequest", "POST must target a bucket", 400);
    }
    return std::string(bucket);
}

bool form_post(const models::raw_call::RawCall& call) {
    if (call.method != "POST") return false;
    const auto type = call.header("content-type");
    // A prefix match, because parameters such as the boundary follow the media type.
    return type && type->size() >= 19 && type->starts_with("multipart/form-data");
}

FormReply serve(const models::endpoint::Endpoint& s3, const models::raw_call::RawCall& call,
                const AwsRequest& audit, FormSteps& steps) {
    FormReply out;
    // The lambda gives refusals and successes one exit into out.response, while out.received is
    // filled on the way.
    out.response = [&]() -> AwsResponse {
        try {
            const auto* authority = steps.authority();
            if (!authority) {
                throw AwsError("AccessDenied", "Verified POST credentials required", 403);
            }
            const auto upload =
                post::parse(call.header("content-type").value_or(""), call.body.view());
            // Nothing from the form is attributed or acted on until its fields have been
            // authenticated here.
            const auto identity = authority->authenticate_post(upload.fields);
            steps.attribute(identity);
            const auto bucket = post_bucket(audit.path);
            const auto host = call.header("host");
            auto request =
                upload.request(bucket, host.value_or(""), audit.request_id, authority->now());
            request.region = steps.region(request.region.name());
            request.headers[std::string(models::request::verified_arn_header)] = identity.arn;
            request.headers[std::string(models::request::verified_access_key_header)] =
                identity.access_key_id;
            // Copied before authorize, so the caller still gets the request when authorization
            // throws, and before the move into respond empties it.
            out.received = request;
            steps.authorize(request, identity);
            if (!identity.user_name.empty()) {
                request.headers[std::string(models::request::verified_user_header)] =
                    identity.user_name;
            }
            // Stands between authorization and the endpoint call: if it throws, the upload never
            // reaches the endpoint.
            steps.require_intent();
            const auto key = upload.fields.contains("key") ? upload.key() : std::string();
            auto reply = s3.respond(std::move(request));
            // Error replies go back unchanged; success shapes the others from the form.
            if (reply.status >= 400) return reply;
            return upload.success(std::move(reply), bucket, key);
        } catch (const AwsError& error) {
            return s3family::encode::error(error, audit, {});
        } catch (const std::exception& error) {
            // The detail goes to the log alone; the client gets a generic internal error.
            spdlog::error("S3 POST upload failed: {}", error.what());
            return s3family::encode::error(AwsError::internal("S3 POST upload failed"), audit, {});
        }
    }();
    return out;
}

}  // namespace

models::form_upload::FormUpload form_upload(models::service::EndpointHandle endpoint) {
    models::form_upload::FormUpload out;
    out.takes = form_post;
    out.max_bytes = post::max_form_bytes;
    // The shared_ptr<void> hides the type but still destroys the Permit when the last holder lets
    // go, so the caller must keep it for as long as the upload is being served.
    out.admit = [] { return std::shared_ptr<void>(std::make_shared<post::Permit>(post::admit())); };
    out.describe = [](const models::raw_call::RawCall& call, AwsRequest& audit) {
        audit.service = ServiceName(std::string(operations::service));
        const auto host = call.header("host");
        audit.path = transport::normalized_path(
            call.path, host ? std::optional<std::string>(*host) : std::nullopt);
    };
    out.serve = [endpoint = std::move(endpoint)](const models::raw_call::RawCall& call,
                                                  const AwsRequest& audit, FormSteps& steps) {
        return serve(*endpoint, call, audit, steps);
    };
    return out;
}

}  // namespace quoravin::routes::s3::post_upload
