#include "routes/ecr/registry_front.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include <nlohmann/json.hpp>

#include <spdlog/spdlog.h>

#include "clients/client_error.hpp"
#include "clients/registry/passage.hpp"
#include "models/base64.hpp"
#include "models/ecr/records.hpp"
#include "models/error.hpp"
#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ecr/host.hpp"
#include "services/ecr/logins.hpp"

namespace quoravin::routes::ecr::front {

namespace fronting {

using Kind = RegistryCall::Kind;

// The registry API's routes in the order the registry itself matches them, each with the IAM
// action of every method it serves ("" for a method ECR's registry does not offer).
enum class Route { Tags, Manifest, Blob, Uploads, Upload };

struct Mapping {
    Route route;
    std::string_view method;
    std::string_view action;
};

constexpr std::array<Mapping, 16> mappings{{
    {Route::Tags, "GET", "ecr:ListImages"},
    {Route::Tags, "HEAD", "ecr:ListImages"},
    {Route::Manifest, "GET", "ecr:BatchGetImage"},
    {Route::Manifest, "HEAD", "ecr:BatchGetImage"},
    {Route::Manifest, "PUT", "ecr:PutImage"},
    {Route::Manifest, "DELETE", "ecr:BatchDeleteImage"},
    {Route::Blob, "GET", "ecr:GetDownloadUrlForLayer"},
    {Route::Blob, "HEAD", "ecr:BatchCheckLayerAvailability"},
    {Route::Blob, "DELETE", ""},
    {Route::Uploads, "POST", "ecr:InitiateLayerUpload"},
    {Route::Upload, "GET", "ecr:UploadLayerPart"},
    {Route::Upload, "HEAD", "ecr:UploadLayerPart"},
    {Route::Upload, "PATCH", "ecr:UploadLayerPart"},
    {Route::Upload, "DELETE", "ecr:UploadLayerPart"},
    {Route::Upload, "PUT", "ecr:CompleteLayerUpload"},
    {Route::Upload, "POST", ""},
}};

// What the server's own credential for an engine pull may do: read a manifest and its blobs.
constexpr std::array<std::string_view, 2> engine_pull_actions{"ecr:BatchGetImage",
                                                              "ecr:GetDownloadUrlForLayer"};

bool component_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// "{region}/{repository name}" as ECR names them; the region and the name apart.
std::optional<std::pair<std::string, std::string>> repository_of(std::string_view name) {
    const auto slash = name.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const auto region = name.substr(0, slash);
    for (char c : region) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    }
    const auto repository = name.substr(slash + 1);
    try {
        (void)models::ecr::RepositoryName::parse(repository);
    } catch (const AwsError&) {
        return std::nullopt;
    }
    return std::pair{std::string(region), std::string(repository)};
}

// A reference, digest or upload id: one path component of letters, digits and "._-:+=".
bool reference(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!(component_char(c) || (c >= 'A' && c <= 'Z') || c == ':' || c == '+' || c == '=')) {
            return false;
        }
    }
    return true;
}

// The route of a path below "/v2/" and the repository part, matched as the registry does:
// the name takes as much as it can, the last component names the manifest, blob or upload.
std::optional<std::pair<Route, std::string_view>> route_of(std::string_view rest) {
    if (rest.ends_with("/tags/list")) return std::pair{Route::Tags, rest.substr(0, rest.size() - 10)};
    if (const auto at = rest.rfind("/manifests/"); at != std::string_view::npos &&
                                                    reference(rest.substr(at + 11))) {
        return std::pair{Route::Manifest, rest.substr(0, at)};
    }
    if (const auto at = rest.rfind("/blobs/"); at != std::string_view::npos &&
                                                reference(rest.substr(at + 7)) &&
                                                rest.substr(at + 7).find(':') != std::string_view::npos) {
        return std::pair{Route::Blob, rest.substr(0, at)};
    }
    if (rest.ends_with("/blobs/uploads/")) {
        return std::pair{Route::Uploads, rest.substr(0, rest.size() - 15)};
    }
    if (const auto at = rest.rfind("/blobs/uploads/"); at != std::string_view::npos &&
                                                        reference(rest.substr(at + 15))) {
        return std::pair{Route::Upload, rest.substr(0, at)};
    }
    return std::nullopt;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return models::query::percent_decode(
                equals == std::string_view::npos ? "" : pair.substr(equals + 1), true);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

constexpr std::string_view json_type = "application/json; charset=utf-8";

server::HttpResponse registry_error(std::uint16_t status, std::string_view code,
                                    std::string_view message) {
    server::HttpResponse out;
    out.status = status;
    out.headers = {{"content-type", std::string(json_type)},
                   {"docker-distribution-api-version", "registry/2.0"}};
    out.body = nlohmann::json{{"errors", nlohmann::json::array({nlohmann::json{
                                             {"code", code}, {"message", message}}})}}
                   .dump();
    return out;
}

server::HttpResponse unauthorized(std::uint16_t port) {
    auto out = registry_error(401, "UNAUTHORIZED", "authentication required");
    out.headers.emplace_back("www-authenticate",
                             "Basic realm=\"http://" + std::string(models::ecr::loopback_host) +
                                 ":" + std::to_string(port) + "/\",service=\"ecr.amazonaws.com\"");
    return out;
}

// The password of Basic credentials for the user "AWS".
std::optional<std::string> password_of(const server::HttpRequest& request) {
    const auto header = request.header("authorization");
    if (!header || header->size() < 6 || !server::iequals(header->substr(0, 6), "basic ")) {
        return std::nullopt;
    }
    auto encoded = header->substr(6);
    while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
    const auto decoded = models::base64::decode(encoded);
    if (!decoded || !decoded->starts_with("AWS:") || decoded->size() == 4) return std::nullopt;
    return decoded->substr(4);
}

}  // namespace fronting

using namespace fronting;

RegistryCall classify(std::string_view method, std::string_view path, std::string_view query) {
    RegistryCall call;
    if (path == "/v2/" || path == "/v2") {
        call.kind = method == "GET" || method == "HEAD" ? Kind::Ping : Kind::Unsupported;
        return call;
    }
    if (!path.starts_with("/v2/") || path.find('%') != std::string_view::npos) return call;
    const auto rest = path.substr(4);
    if (rest == "_catalog") {
        call.kind = Kind::Unsupported;
        return call;
    }
    const auto route = route_of(rest);
    if (!route) return call;
    const auto repository = repository_of(route->second);
    if (!repository) return call;
    const auto mapped = std::find_if(mappings.begin(), mappings.end(), [&](const Mapping& m) {
        return m.route == route->first && m.method == method;
    });
    if (mapped == mappings.end() || mapped->action.empty()) {
        call.kind = Kind::Unsupported;
        return call;
    }
    call.kind = Kind::Repository;
    std::tie(call.region, call.repository) = *repository;
    call.action = std::string(mapped->action);
    if (route->first == Route::Uploads) {
        if (const auto from = query_value(query, "from")) {
            const auto source = repository_of(*from);
            if (!source) return RegistryCall{};
            call.mounted_from = *source;
        }
    }
    return call;
}

RegistryFront::RegistryFront(std::shared_ptr<const services::ecr::Ecr> ecr, ObjectAccess access,
                             std::shared_ptr<const models::endpoint::Endpoint> endpoint,
                             std::chrono::milliseconds io_limit)
    : ecr_(std::move(ecr)),
      access_(std::move(access)),
      endpoint_(std::move(endpoint)),
      io_limit_(io_limit) {}

server::HttpResponse RegistryFront::respond(server::HttpRequest& request) const {
    const auto port = ecr_->host().port();
    const auto password = password_of(request);
    const auto grant = password ? ecr_->logins().grant(*password) : std::nullopt;
    if (!grant) return unauthorized(port);
    const auto call = classify(request.method, request.path(), request.query());
    switch (call.kind) {
        case Kind::Unknown:
            return registry_error(404, "NOT_FOUND", "The requested resource is not found.");
        case Kind::Unsupported:
            return registry_error(405, "UNSUPPORTED", "The operation is unsupported.");
        case Kind::Ping:
        case Kind::Repository:
            break;
    }
    if (call.kind == Kind::Repository && grant->engine_pull) {
        // The server's own credential reads images for the engine, and does nothing else.
        if (std::find(engine_pull_actions.begin(), engine_pull_actions.end(), call.action) ==
            engine_pull_actions.end()) {
            return registry_error(403, "DENIED",
                                  "The engine's pull credential may not perform: " + call.action);
        }
    } else if (call.kind == Kind::Repository) {
        // The call as the gateway would have verified it: the credential's principal.
        AwsRequest judged;
        judged.region = models::region::Region(call.region);
        judged.service = models::request::ServiceName("ecr");
        judged.method = request.method;
        judged.path = std::string(request.path());
        const auto& principal = grant->principal;
        if (!principal.arn.empty()) {
            judged.headers[std::string(models::request::verified_arn_header)] = principal.arn;
            judged.headers[std::string(models::request::verified_user_header)] = principal.user;
            judged.headers[std::string(models::request::verified_access_key_header)] =
                principal.access_key;
        }
        std::vector<std::pair<std::string, std::string>> targets{
            {call.action, models::ecr::repository_arn(judged.region, ecr_->account(),
                                                      models::ecr::RepositoryName::parse(call.repository))}};
        if (call.mounted_from) {
            targets.emplace_back("ecr:GetDownloadUrlForLayer",
                                 models::ecr::repository_arn(
                                     models::region::Region(call.mounted_from->first),
                                     ecr_->account(),
                                     models::ecr::RepositoryName::parse(call.mounted_from->second)));
        }
        for (const auto& [action, resource] : targets) {
            bool allowed = false;
            try {
                allowed = access_.allowed(judged, *endpoint_, action, resource);
            } catch (const AwsError& error) {
                spdlog::warn("ECR registry authorization failed: {}", error.to_string());
            }
            if (!allowed) {
                return registry_error(403, "DENIED",
                                      "User: " + (principal.arn.empty() ? "anonymous" : principal.arn) +
                                          " is not authorized to perform: " + action +
                                          " on resource: " + resource);
            }
        }
    }
    return pass(request);
}

server::HttpResponse RegistryFront::pass(server::HttpRequest& request) const {
    clients::registry::Outgoing out;
    out.method = request.method;
    out.target = request.target;
    for (const auto& [name, value] : request.headers) {
        // The credential stays here: the registry needs none.
        if (!server::iequals(name, "authorization")) out.headers.emplace_back(name, value);
    }
    if (request.header("content-length") || request.header("transfer-encoding")) {
        out.body = request.body;
    }
    clients::registry::Incoming in;
    try {
        ecr_->host().ensure();
        try {
            in = clients::registry::pass(ecr_->host().socket_path(), out, io_limit_);
        } catch (const clients::registry::RegistryUnreachable& error) {
            // Nothing was sent: the registry is asked again (and run anew when it is gone), and
            // the call goes once more.
            spdlog::warn("ECR registry unreachable, trying again: {}", error.what());
            ecr_->host().lost();
            ecr_->host().ensure();
            in = clients::registry::pass(ecr_->host().socket_path(), out, io_limit_);
        }
    } catch (const AwsError& error) {
        spdlog::warn("ECR registry unavailable: {}", error.to_string());
        return registry_error(502, "UNAVAILABLE", "the registry is not available");
    } catch (const clients::ClientError& error) {
        spdlog::warn("ECR registry request failed: {}", error.what());
        // Asked again (and run anew if it is gone) at the next call.
        ecr_->host().lost();
        return registry_error(502, "UNAVAILABLE", "the registry is not available");
    }
    server::HttpResponse reply;
    reply.status = in.status;
    for (auto& [name, value] : in.headers) {
        // The registry's identity is for the server's readiness probe; the date is the server's.
        if (!server::iequals(name, services::ecr::host::identity_header) &&
            !server::iequals(name, "date")) {
            reply.headers.emplace_back(std::move(name), std::move(value));
        }
    }
    if (in.stream) {
        reply.stream = std::move(in.stream);
        reply.stream_length = in.length;
    } else {
        reply.body = std::move(in.body);
    }
    return reply;
}

}  // namespace quoravin::routes::ecr::front
