/*
 * Translates HTTP requests into calls on the API Gateway service and its results into JSON
 * replies. respond splits the path, then sends "execute-api" requests to invoke and the others to
 * control; an AwsError thrown on the way becomes an error_reply. authorization and invoke_refusal
 * serve the access decision on a stage call: the first supplies the API's policy, the second words
 * a denial. Both read the stage through the helpers in actions, as invoke does, so the decision
 * and the call concern the same API.
 */
#include "routes/apigateway/api_gateway_endpoint.hpp"

#include <algorithm>

#include "models/internal_headers.hpp"
#include "models/json/reader.hpp"
#include "routes/apigateway/actions.hpp"
#include "routes/apigateway/requests.hpp"
#include "routes/apigateway/segments.hpp"
#include "routes/protocol/reply.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/resource_policy.hpp"

namespace quoravin::routes::apigateway {

using nlohmann::json;

namespace {

// A refusal of the endpoint itself: {"message"}, never a request identifier.
AwsResponse refusal(std::uint16_t status, std::string_view message,
                    std::optional<std::string_view> type) {
    auto response =
        AwsResponse(status, "application/json", protocol::reply::json_text({{"message", message}}));
    // The type header is left out altogether when there is none, as for "Missing Authentication
    // Token".
    if (type) response.with_header("x-amzn-ErrorType", std::string(*type));
    return response;
}

AwsResponse bad_request(std::string_view message) {
    return refusal(400, message, "BadRequestException");
}

// An empty body is {}; any other must be one JSON object, nested within the reader's bound.
std::optional<json> body_object(std::string_view bytes) {
    if (bytes.empty()) return json::object();
    try {
        auto body = models::json::parse(bytes);
        if (body.is_object()) return body;
    } catch (const models::json::SyntaxError&) {
    }
    // Reached on a syntax error and also for valid JSON of another kind, such as 42 or []; the
    // caller answers both alike.
    return std::nullopt;
}

// The status of a successful call, by its method.
std::uint16_t success_status(std::string_view method, const std::vector<std::string>& segments) {
    if (method == "POST") return 201;
    if (method == "PUT") {
        // Tagging, as in PUT /tags/{arn}, answers 204 without a body; another PUT answers 201.
        return std::find(segments.begin(), segments.end(), "tags") != segments.end() ? 204 : 201;
    }
    if (method == "DELETE") return 202;
    return 200;
}

}  // namespace

// The type is added before the request id, and the tests compare the header list in that order.
AwsResponse error_reply(const AwsError& error, std::string_view request_id) {
    return AwsResponse(error.status, "application/json",
                       protocol::reply::json_text({{"message", error.message}}))
        .with_header("x-amzn-ErrorType", error.code)
        .with_header("x-amzn-requestid", std::string(request_id));
}

ApiGatewayEndpoint::ApiGatewayEndpoint(std::shared_ptr<services::apigateway::ApiGateway> service)
    : service_(std::move(service)) {}

// A host of the form "{api}.execute-api.localhost" is accepted by its shape alone, without
// checking that the API exists. For other hosts the service decides.
bool ApiGatewayEndpoint::handles_host(std::string_view host) const {
    return actions::host_api(host).has_value() || service_->handles_host(host);
}

models::authorization::ResourceAuthorization ApiGatewayEndpoint::authorization(
    const AwsRequest& request, std::string_view action, std::string_view) const {
    static constexpr std::string_view invoke_action = "execute-api:Invoke";
    models::authorization::ResourceAuthorization out;
    // For other services and actions the result stays empty, so no resource policy is contributed.
    if (request.service != "execute-api" || action != invoke_action) return out;
    const auto call = actions::stage_call(request);
    if (!call) return out;
    // An API without a policy leaves the list empty, just like a request that is no stage call.
    if (auto policy = service_->invoke_policy(request.region, call->api)) {
        out.policies.push_back(std::move(*policy));
    }
    return out;
}

std::optional<AwsResponse> ApiGatewayEndpoint::invoke_refusal(const AwsError& error,
                                                              const AwsRequest& request) const {
    // Code and status must both match; another error gets no special wording, and the caller of
    // this method sees nullopt.
    if (error.code != "AccessDenied" || error.status != 403) return std::nullopt;
    // The refusal text names the caller, so it needs a verified ARN; an empty header counts as a
    // missing one.
    const auto caller = request.header(models::request::verified_arn_header);
    if (!caller || caller->empty()) return std::nullopt;
    // The target is computed again from the request, so the resource named in the refusal has the
    // decoded form, for example "/pets/7" for "/pets/%37".
    const auto targets = actions::invoke_targets(request, service_->account());
    if (!targets || targets->empty()) return std::nullopt;
    return services::apigateway::resource_policy::refusal(*caller, targets->front().resource,
                                                          false);
}

// Both lambdas capture the request by reference, and the error path still reads its request_id.
// The first lambda must therefore not move from the request.
AwsResponse ApiGatewayEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "API Gateway request",
        [&] {
            // The path as received: "%2F" stays inside its segment.
            const auto parts = segments(request.path);
            // Checked before the split by service, so an undecodable path gets the same 400 on
            // either plane.
            if (!parts) return bad_request("Invalid path");
            if (request.service == "execute-api") return invoke(request);
            // API Gateway v2 (HTTP and WebSocket APIs) shares the signing name and sits under
            // "/v2/": answered as the service the server does not provide, not as a missing
            // REST API resource.
            if (!parts->empty() && (*parts)[0] == "v2") {
                throw AwsError("UnknownService",
                               "Service 'apigatewayv2' is not provided by quoravin", 400);
            }
            return control(request, *parts);
        },
        [&](const AwsError& error) { return error_reply(error, request.request_id); });
}

AwsResponse ApiGatewayEndpoint::control(const AwsRequest& request,
                                        const std::vector<std::string>& segments) const {
    const auto body = body_object(request.body.view());
    // The body is refused before the service is called, so a malformed one changes nothing.
    if (!body) return bad_request("Invalid JSON");
    // An unverified request has no such header and reaches the service with an empty caller.
    const auto caller = request.header(models::request::verified_arn_header);
    const auto answer =
        service_->control(control_of(request.region, request.method, segments, *body, request.query,
                                     std::string(caller.value_or(""))));
    // Reached only if the service did not throw, so these are success codes throughout.
    const auto status = success_status(request.method, segments);
    static const protocol::reply::RestJsonReply reply;
    // The service's answer is dropped for 202 and 204: a DELETE or a tagging call replies with an
    // empty body even if the service returned something.
    return reply.success(status, request.request_id,
                         status == 202 || status == 204 ? json() : answer);
}

AwsResponse ApiGatewayEndpoint::invoke(const AwsRequest& request) const {
    const auto host = request.header("host");
    // An API's own host is ruled out first, so such a name is read as API and stage below even if
    // the service would claim it as well. The host call gets the whole path, as no stage has been
    // split off.
    if (host && !actions::host_api(*host) && service_->handles_host(*host)) {
        return service_->invoke_domain(request.region, *host, request.path, request.method,
                                       request.anonymous);
    }
    // The path within the stage as received; the service decodes its segments one by one, so
    // that a "%2F" stays inside its segment.
    if (const auto call = actions::stage_call(request)) {
        return service_->invoke_route(request.region, call->api, call->stage, call->path,
                                      request.method, request.anonymous, false);
    }
    return refusal(403, "Missing Authentication Token", std::nullopt);
}

}  // namespace quoravin::routes::apigateway
