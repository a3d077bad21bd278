/*
 * Builds the two descriptors under which the API Gateway endpoint is registered, and the path
 * functions they carry. The control plane's descriptor uses path_operation and path_identifier to
 * classify a call: the path is split and matched against the noun table, and the noun is joined to
 * the method's verb. The stages' descriptor uses user_request_path to recognise unsigned calls,
 * and an error encoder that asks the endpoint for its own wording first. The functions keep no
 * state; the encoder holds a share of the endpoint.
 */
#include "routes/apigateway/descriptor.hpp"

#include <algorithm>
#include <array>

#include "routes/apigateway/actions.hpp"
#include "routes/apigateway/api_gateway_endpoint.hpp"
#include "routes/gateway/replies.hpp"
#include "services/apigateway/message.hpp"
#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::apigateway {

namespace {

namespace paths = services::observability::registry::paths;

// Control-plane paths and the noun of their operation: for GET, then for the other methods.
struct Noun {
    std::string_view pattern;
    // Two nouns are needed because a GET on a collection lists it while a POST adds one item: on
    // "restapis", GET gives GetRestApis and POST gives CreateRestApi. For the path of a single
    // item both nouns are the same.
    std::string_view get;
    std::string_view other;
};

constexpr Noun nouns[] = {
    {"restapis", "RestApis", "RestApi"},
    {"domainnames", "DomainNames", "DomainName"},
    {"restapis/{x}", "RestApi", "RestApi"},
    {"domainnames/{x}", "DomainName", "DomainName"},
    {"restapis/{x}/resources", "Resources", "Resource"},
    {"restapis/{x}/deployments", "Deployments", "Deployment"},
    {"restapis/{x}/stages", "Stages", "Stage"},
    {"domainnames/{x}/basepathmappings", "BasePathMappings", "BasePathMapping"},
    {"restapis/{x}/resources/{x}", "Resource", "Resource"},
    {"restapis/{x}/deployments/{x}", "Deployment", "Deployment"},
    {"restapis/{x}/stages/{x}", "Stage", "Stage"},
    {"domainnames/{x}/basepathmappings/{x}", "BasePathMapping", "BasePathMapping"},
    {"restapis/{x}/resources/{x}/methods/{x}", "Method", "Method"},
    {"restapis/{x}/resources/{x}/methods/{x}/integration", "Integration", "Integration"},
    {"restapis/{x}/resources/{x}/methods/{x}/responses/{x}", "MethodResponse", "MethodResponse"},
    {"restapis/{x}/resources/{x}/methods/{x}/integration/responses/{x}", "IntegrationResponse",
     "IntegrationResponse"},
};

std::optional<std::string> operation_name(std::string_view method,
                                          const paths::Segments& segments) {
    // Tags are settled before the verbs because their names do not follow verb and noun: a PUT is
    // TagResource, where the verb below would begin with Put. Another method on this path, such as
    // POST, names no operation.
    if (paths::matches(segments, "tags/{x}")) {
        if (method == "GET") return "GetTags";
        if (method == "PUT") return "TagResource";
        if (method == "DELETE") return "UntagResource";
        return std::nullopt;
    }
    std::string_view verb;
    if (method == "POST")
        verb = "Create";
    else if (method == "PATCH")
        verb = "Update";
    else if (method == "DELETE")
        verb = "Delete";
    else if (method == "GET")
        verb = "Get";
    else if (method == "PUT")
        verb = "Put";
    else
        return std::nullopt;
    // The first pattern that matches decides the noun. PATCH on restapis/a1 has the verb Update
    // and takes the second noun, RestApi, which gives UpdateRestApi.
    for (const auto& noun : nouns) {
        if (paths::matches(segments, noun.pattern)) {
            return std::string(verb) + std::string(method == "GET" ? noun.get : noun.other);
        }
    }
    return std::nullopt;
}

// The refusals the gateway makes (a failed signature, a denied call) in the control plane's
// own error form.
AwsResponse gateway_refusal(const AwsError& error, const AwsRequest& request) {
    // A copy, because the caller's error is const. Just the code may change; the message and the
    // status go into the reply as they came.
    AwsError shown = error;
    if (shown.code == "AccessDenied") shown.code = "AccessDeniedException";
    return error_reply(shown, request.request_id);
}

}  // namespace

std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path) {
    auto found = operation_name(method, paths::split(path));
    if (!found) return std::nullopt;
    // The flag after the name is true for GET alone, so GetTags sets it and UntagResource does
    // not.
    return models::audit::Operation{std::move(*found), method == "GET", true};
}

// The label is a view of a string literal and so outlives the call; the identifier is returned as
// a string of its own, independent of `path`.
std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view path) {
    const auto segments = paths::split(path);
    if (auto id = paths::after(segments, {"domainnames"})) {
        return std::pair{std::string_view("DomainName"), *id};
    }
    if (auto id = paths::after(segments, {"restapis"})) {
        return std::pair{std::string_view("RestApiId"), *id};
    }
    return std::nullopt;
}

bool user_request_path(const models::raw_call::RawCall& call) {
    static constexpr std::array<std::string_view, 7> methods = {"GET",   "PUT",    "HEAD",   "POST",
                                                                "PATCH", "DELETE", "OPTIONS"};
    // The comparison is exact, so a method in lower case or one outside the list is not a stage
    // call.
    if (std::find(methods.begin(), methods.end(), call.method) == methods.end()) return false;
    std::string_view path = call.path;
    if (path.size() < 10 || !path.starts_with("/restapis/")) return false;
    // Each pass moves `start` just past the next slash, so four passes end at the fourth segment.
    // In /restapis/a1/beta/_user_request_/pets it goes 1, 10, 13, 18, and 18 is where
    // _user_request_ begins. A path with fewer slashes is refused.
    std::size_t start = 0;
    for (int segment = 0; segment < 4; ++segment) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
    // The marker may also end the path: without a further slash the rest of the path is compared.
    // The whole segment must be equal, so _user_request_x does not match.
    auto end = path.find('/', start);
    return path.substr(start, end == std::string_view::npos ? end : end - start) ==
           "_user_request_";
}

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    out.errors.encode = gateway_refusal;
    // IAM actions: the method on the path, as AWS names them.
    out.actions = actions::targets;
    out.classification.path_operation = path_operation;
    out.classification.path_identifier = path_identifier;
    out.classification.routed = true;
    out.classification.json_bodies = {std::string(name)};
    return out;
}

models::service::ServiceDescriptor execute_api_descriptor(
    models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = execute_api_name;
    out.endpoint = std::move(endpoint);
    // Its hosts and the stage paths, unsigned and unaudited.
    out.takes_unsigned = true;
    out.unsigned_path = user_request_path;
    out.body_limit = invoke_body_limit;
    out.unsigned_body_limit = invoke_body_limit;
    out.audited = false;
    // Signed calls are decided as execute-api:Invoke on the stage's method and path (unsigned
    // ones get no decision: the stage lets them reach only methods open to anyone).
    out.actions = actions::invoke_targets;
    // Its stages answer browsers with rules of their own.
    out.own_cors = true;
    // A denied invocation is worded as the cloud words it; other refusals keep the gateway's
    // usual shape.
    out.errors.encode = [stages = std::dynamic_pointer_cast<const ApiGatewayEndpoint>(
                             out.endpoint)](const AwsError& error, const AwsRequest& request) {
        // The cast gives null when there is no endpoint or it is of another type, and the refusal
        // then takes the general forms below. It reads out.endpoint, so the endpoint has to be set
        // before the encoder is built. The captured pointer keeps the endpoint alive as long as
        // the encoder.
        if (stages) {
            // The endpoint is asked first, even for a 413; an empty answer leaves the error to the
            // next steps.
            if (auto refusal = stages->invoke_refusal(error, request)) return std::move(*refusal);
        }
        // A payload past the stage's quota, as the stages word it.
        if (error.status == 413) {
            return services::apigateway::invoke::message(413, "Request Too Long");
        }
        // A request without the header counts as having an empty content type, so the choice of
        // the reply's form always has a value to work on.
        const auto type = request.header("content-type").value_or("");
        return gateway::auth_request_error(error, request, gateway::form_encoded(type), {});
    };
    return out;
}

}  // namespace quoravin::routes::apigateway
