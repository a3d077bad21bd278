// The gateway's road for S3 browser POST uploads: the form stands in for the signed headers, so
// it is parsed and its policy signature verified before the equivalent PutObject is authorized
// and handed to the S3 endpoint like any PUT.
#include <spdlog/spdlog.h>

#include "routes/gateway/decisions.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/gateway/internal_headers.hpp"
#include "routes/gateway/replies.hpp"
#include "routes/s3/encode.hpp"
#include "routes/s3/post.hpp"
#include "routes/s3/transport.hpp"
#include "services/iam/directory.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::gateway {

namespace {

// The bucket a POST addresses: its normalized path between slashes, which must be one name.
std::string post_bucket(std::string_view path) {
    // For "/photos/" `first` is 1 and `last` is 6, which gives the six characters "photos".
    // "/photos/a" keeps an inner slash and is refused, and a path of slashes alone, or an empty
    // one, finds no first character.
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

}  // namespace

bool GatewayRoute::post_upload(const RawCall& call, bool alb_host) {
    if (alb_host || call.method != "POST") return false;
    const auto type = call.header("content-type");
    // 19 is the length of "multipart/form-data". Only the prefix is compared, because the boundary
    // parameter follows it.
    return type && type->size() >= 19 && type->starts_with("multipart/form-data");
}

AwsResponse GatewayRoute::serve_post(const RawCall& call,
                                     const std::optional<std::string>& peer_ip) const {
    const auto request_id = ids_->uuid();
    const auto* s3 = endpoint("s3");
    if (s3 == nullptr) {
        return gateway_error(AwsError("UnknownService", "S3 unavailable", 400), request_id);
    }
    // This description exists before the form is parsed. It supplies the bucket path, shapes the
    // error replies and stands in for the outcome when no request could be built.
    auto audit = audit_request(call, request_id, true);
    audit.service = ServiceName("s3");
    const auto host = call.header("host");
    audit.path = s3::transport::normalized_path(
        call.path, host ? std::optional<std::string>(*host) : std::nullopt);
    auto capture = observability_ ? services::observability::Observability::begin(observability_,
                                                                                  audit, peer_ip)
                                  : std::nullopt;
    std::optional<AwsRequest> outcome_source;

    // Every return and caught exception inside the lambda becomes one `answer`, so the capture and
    // the endpoint hear of refused uploads as well as stored ones.
    auto answer = [&]() -> AwsResponse {
        try {
            // Without IAM the policy signature cannot be verified, so the upload is refused
            // instead of being served unchecked.
            if (!iam_) throw AwsError("AccessDenied", "Verified POST credentials required", 403);
            const auto upload =
                s3::post::parse(call.header("content-type").value_or(""), call.body.view());
            const auto identity = iam_->authenticator().authenticate_post(upload.fields);
            // Attributed before authorization, so that a refusal is already recorded under its
            // caller.
            if (capture) attribute(*iam_, *capture, identity);
            const auto bucket = post_bucket(audit.path);
            auto request =
                upload.request(bucket, host.value_or(""), request_id, iam_->clock()->now());
            request.region = regions_.resolve(request.region.name());
            request.headers[std::string(verified_arn_header)] = identity.arn;
            request.headers[std::string(verified_access_key_header)] = identity.access_key_id;
            // Copied before authorization and before `request` is moved into the endpoint: a
            // refused upload is then still reported as the PutObject it asked for.
            outcome_source = request;
            authorize(*iam_, enforcement_, request, identity, false, *s3,
                      capture ? &*capture : nullptr);
            if (!identity.user_name.empty()) {
                request.headers[std::string(verified_user_header)] = identity.user_name;
            }
            // Comes after authorization and directly before the endpoint acts, as in `confirm`.
            if (capture) capture->require_intent();
            // A form without a "key" field yields an empty string here, and `upload.key()` is not
            // called.
            const auto key = upload.fields.contains("key") ? upload.key() : std::string();
            auto reply = s3->respond(std::move(request));
            // An endpoint error, such as a 404, goes back unchanged. Only a status below 400 is
            // reshaped into the reply the form asked for.
            if (reply.status >= 400) return reply;
            return upload.success(std::move(reply), bucket, key);
        } catch (const AwsError& error) {
            // Encoded against `audit`, since `request` may not exist yet or may already have been
            // moved away.
            return s3::encode::error(error, audit, {});
        } catch (const std::exception& error) {
            spdlog::error("S3 POST upload failed: {}", error.what());
            // The exception's text goes to the log only; the client gets a general message.
            return s3::encode::error(AwsError::internal("S3 POST upload failed"), audit, {});
        }
    }();

    if (capture) capture->finish(answer);
    // The answer is already settled, so an exception from the endpoint's hook is logged and does
    // not change what the client receives.
    try {
        s3->request_finished(outcome_metadata(outcome_source ? *outcome_source : audit), answer);
    } catch (const std::exception& error) {
        spdlog::error("the s3 endpoint failed to finish a request: {}", error.what());
    }
    return answer;
}

}  // namespace quoravin::routes::gateway
