// Object Lambda on the S3 front: the input route the transform functions read, their
// WriteGetObjectResponse, the targets of a request through an Object Lambda access point and
// the GET it becomes, all answered by the broker that S3 Control holds.
#include "models/internal_headers.hpp"
#include "models/s3/arns.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/control_facts.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/mrap.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3/transport.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/object_lambda/broker.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3 {

using models::s3::operation::not_supported;

std::shared_ptr<services::s3::object_lambda::ObjectLambdaBroker> S3Endpoint::object_lambda_broker()
    const {
    const std::lock_guard lock(object_lambda_mutex_);
    return object_lambda_;
}

S3Endpoint& S3Endpoint::with_object_lambda(
    std::shared_ptr<services::s3::object_lambda::ObjectLambdaBroker> broker) {
    const std::lock_guard lock(object_lambda_mutex_);
    object_lambda_ = std::move(broker);
    return *this;
}

AwsResponse S3Endpoint::object_lambda_input(const AwsRequest& request) const {
    try {
        const auto rest =
            std::string_view(request.path).substr(services::s3::object_lambda::input_prefix.size());
        const auto slash = rest.find('/');
        if (request.method != "GET" || slash == std::string_view::npos) throw not_supported();
        const auto broker = object_lambda_broker();
        if (!broker) throw not_supported();
        return broker->read_input(rest.substr(0, slash), rest.substr(slash + 1));
    } catch (const AwsError& error) {
        return s3family::encode::error(error, request, {});
    }
}

AwsResponse S3Endpoint::object_lambda_write(const AwsRequest& request) const {
    try {
        const auto broker = object_lambda_broker();
        if (!broker) throw not_supported();
        return broker->write(request.headers, decode::body(request));
    } catch (const AwsError& error) {
        return s3family::encode::error(error, request, {});
    }
}

std::optional<nlohmann::json> S3Endpoint::object_lambda_configuration(
    std::string_view reference) const {
    if (!control_) return std::nullopt;
    try {
        auto found = mrap::resolve_address(*control_, reference);
        if (found && found->configuration) return std::move(found->configuration);
    } catch (const AwsError&) {
        // Unresolved: the request goes on and meets the refusal where it is checked.
    }
    return std::nullopt;
}

AwsResponse S3Endpoint::object_lambda_get(const AwsRequest& request, std::string_view bucket,
                                          std::string_view raw_key,
                                          const nlohmann::json& configuration) const {
    try {
        const auto key = decode::key(raw_key);
        // Only the object GET is transformed; query names that select no other operation are
        // signed and ignored, as on any S3 request.
        if (models::s3::operation::of(request).name != "GetObject") throw not_supported();
        precheck(request, bucket, key);
        const auto broker = object_lambda_broker();
        if (!broker) throw not_supported();
        return broker->transform(transform_call(request), configuration, bucket, key);
    } catch (const AwsError& error) {
        return error_response(error, request, raw_key);
    } catch (const std::exception&) {
        return error_response(AwsError::internal("S3 request failed"), request, raw_key);
    }
}

std::optional<std::vector<models::endpoint::PermissionTarget>> S3Endpoint::object_lambda_targets(
    const AwsRequest& request) const {
    const auto through = request.header(models::request::s3_access_point_header);
    if (!control_ || !through) return std::nullopt;
    const auto access_point = mrap::resolve_address(*control_, *through);
    if (!access_point || !access_point->configuration) return std::nullopt;
    const auto key = decode::key(transport::address(request.path).key);
    const auto& configuration = *access_point->configuration;
    const auto supporting = configuration.is_object() ? configuration.find("SupportingAccessPoint")
                                                      : configuration.end();
    if (supporting == configuration.end() || !supporting->is_string()) throw not_supported();
    // The configuration may name it by name: its ARN, as resolution found it, is what the
    // caller's policies name.
    const auto behind =
        control_->access_points().resolve(access_point->supporting_arn.value_or(""));
    if (!behind) throw not_supported();
    control_->access_points().check(control_facts(request, *s3_), *behind, key, "s3:GetObject");
    return std::vector<models::endpoint::PermissionTarget>{
        {"s3:GetObject", models::s3::object_arn(access_point->bucket, key)},
        {"s3:GetObject", behind->arn + "/object/" + key},
        {"s3-object-lambda:GetObject", access_point->arn}};
}

}  // namespace quoravin::routes::s3
