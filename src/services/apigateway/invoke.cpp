/*
 * Turns a request into a reply in two steps: select_method finds the method for the path, or a 403
 * refusal, and run carries out that method's integration and maps the answer. A MOCK integration
 * answers at once, an AWS one reads an object through the backends, and other types end in a 500.
 * The variant from select_method holds either the refusal, ready to send, or the Selected that run
 * needs. HEAD requests take the same path but leave through head_reply, which swaps the body for
 * its length.
 */
#include "services/apigateway/invoke.hpp"

#include <spdlog/spdlog.h>

#include "services/apigateway/matching.hpp"
#include "services/invocation/object_source.hpp"

namespace quoravin::services::apigateway::invoke {

namespace {

using models::apigateway::Method;

// Each 500 made here carries this one text, so the client cannot tell a bad URI from a failed
// read.
constexpr std::string_view invocation_failed = "Internal server error";
constexpr std::string_view no_route_token = "Missing Authentication Token";
constexpr std::string_view s3_path_marker = ":s3:path/";

// The integration's "httpMethod" when it is "GET" or "HEAD".
std::optional<std::string> s3_method(const nlohmann::json& integration) {
    const auto found = integration.find("httpMethod");
    if (found == integration.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    if (text != "GET" && text != "HEAD") return std::nullopt;
    return text;
}

// The answer of an S3 integration before response mapping.
AwsResponse s3_answer(const Selected& selected, bool metadata_only, const Backends& backends) {
    const auto& integration = *selected.method.integration;
    // The integration's own method is only checked here; whether metadata alone is read follows
    // metadata_only, which run sets from the client's method.
    if (!s3_method(integration) || backends.objects == nullptr) {
        return message(500, invocation_failed);
    }
    const auto uri = mapping::uri(integration, selected.parameters);
    if (!uri) return message(500, invocation_failed);
    const auto object = s3_object(*uri);
    if (!object) return message(500, invocation_failed);
    invocation::ObjectRead how{metadata_only, std::nullopt, false};
    // Without reads_decided the role stays empty and anonymous stays false, whatever credentials
    // the integration names.
    if (backends.reads_decided) {
        const auto credentials = integration.find("credentials");
        if (credentials != integration.end() && credentials->is_string()) {
            how.role = credentials->get<std::string>();
        } else {
            // No role to act as: the read has no rights beyond anyone's.
            how.anonymous = true;
        }
    }
    // An AwsError from the read becomes the plain 500, so the object source's own status and
    // message do not reach the client. Other exceptions pass through.
    try {
        return backends.objects->read(object->first, object->second, how);
    } catch (const AwsError&) {
        return message(500, invocation_failed);
    }
}

}  // namespace

const Method* pick(const std::map<std::string, Method>& methods, std::string_view http_method) {
    const auto entry = [&](std::string_view name) -> const Method* {
        const auto found = methods.find(std::string(name));
        return found == methods.end() ? nullptr : &found->second;
    };
    // An exact entry wins over "ANY": with "GET" and "ANY" defined, GET takes the first and POST
    // the second. HEAD does not fall back to "GET".
    if (const auto* own = entry(http_method)) return own;
    return entry("ANY");
}

namespace {

// The method of the matched resource for the request, or the refusal.
std::variant<AwsResponse, Selected> selection(std::optional<matching::Match> match,
                                              std::string_view http_method, bool anonymous) {
    if (!match) return message(403, no_route_token);
    const auto* method = pick(match->resource->methods, http_method);
    // Same status and text as for an unknown path, so the reply does not show that the resource
    // exists.
    if (method == nullptr) return message(403, no_route_token);
    if (anonymous) {
        const auto type = method->record.find("authorizationType");
        // An anonymous caller needs an explicit "NONE"; a method with no authorizationType is
        // refused too.
        if (type == method->record.end() || *type != "NONE") return message(403, "Forbidden");
    }
    return Selected{*method, std::move(match->parameters)};
}

}  // namespace

std::variant<AwsResponse, Selected> select_method(const models::apigateway::ResourceMap& resources,
                                                  std::string_view path,
                                                  std::string_view http_method, bool anonymous) {
    return selection(matching::resource(resources, path), http_method, anonymous);
}

std::variant<AwsResponse, Selected> select_method(const models::apigateway::Deployment& deployment,
                                                  const std::vector<std::string_view>& segments,
                                                  std::string_view http_method, bool anonymous) {
    // A deployment without a stored index gets one built for this call alone. The local keeps it
    // alive while selection reads the match.
    const auto index = deployment.index ? deployment.index : matching::index(*deployment.resources);
    return selection(matching::resource(*index, segments), http_method, anonymous);
}

AwsResponse run(const Selected& selected, std::string_view http_method, const Backends& backends) {
    const bool head = http_method == "HEAD";
    const auto finish = [head](AwsResponse reply) {
        return head ? head_reply(std::move(reply)) : reply;
    };
    const auto& integration = selected.method.integration;
    if (!integration) return finish(message(500, invocation_failed));
    const auto type = integration->find("type");
    AwsResponse answer;
    if (type != integration->end() && *type == "MOCK") {
        answer = AwsResponse(200, "application/json", Body());
    } else if (type != integration->end() && *type == "AWS") {
        answer = s3_answer(selected, head, backends);
    } else {
        spdlog::warn("unsupported integration type={}",
                     type != integration->end() ? type->dump() : std::string("none"));
        return finish(message(500, invocation_failed));
    }
    // A metadata read has no body: its stored size stands for the body that passes through.
    std::optional<std::string> stored;
    // Taken before answer is moved into the mapping below.
    if (head && answer.body.empty()) stored = answer.header("content-length");
    auto reply = mapping::response(selected.method, std::move(answer), backends.patterns);
    if (!head) return reply;
    // A body produced by the mapping replaces the object's, so its size must win. With a stored
    // length of 1024, an empty mapped body reports 1024, but a 12-byte one reports 12.
    if (!reply.body.empty()) stored.reset();
    return head_reply(std::move(reply), std::move(stored));
}

AwsResponse head_reply(AwsResponse reply, std::optional<std::string> length) {
    // The length has to be measured before the body is cleared on the next line, or it would be 0.
    if (!length) length = std::to_string(reply.body.view().size());
    reply.body = Body();
    return std::move(reply).with_header("content-length", std::move(*length));
}

std::optional<std::pair<std::string, std::string>> s3_object(std::string_view uri) {
    const auto at = uri.find(s3_path_marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto rest = uri.substr(at + s3_path_marker.size());
    // The first slash ends the bucket and later ones belong to the key: after the marker,
    // "photos/2024/a.png" gives "photos" and "2024/a.png". With no slash there is no object, while
    // "photos/" gives an empty key.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

}  // namespace quoravin::services::apigateway::invoke
