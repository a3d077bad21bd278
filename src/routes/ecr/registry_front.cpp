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
#include "models/hex_digit.hpp"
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

using Parameters = std::vector<std::pair<std::string, std::string>>;

using models::hex_digit_value;

// "%XX" as its byte and "+" as a blank; nothing when a "%" lacks two hexadecimal digits.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] != '%') {
            out.push_back(text[i]);
        } else if (i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 +
                                            hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The query as the registry's HTTP library reads it: pairs split on "&" only, an empty one
// skipped, one holding ";" or a malformed escape dropped, name and value apart at the first
// "=" and each unescaped.
Parameters parameters_of(std::string_view query) {
    Parameters out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const auto equals = pair.find('=');
        auto name = unescape(pair.substr(0, equals));
        auto value = unescape(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
        if (name && value) out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
}

// The parameters encoded anew, every byte but letters, digits and "-._~" escaped: the
// registry reads back exactly these.
std::string query_of(const Parameters& parameters) {
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty()) out.push_back('&');
        out += models::query::percent_encode(name, models::query::unreserved_marks);
        out.push_back('=');
        out += models::query::percent_encode(value, models::query::unreserved_marks);
    }
    return out;
}

// True when the registry might read the body as form parameters (its HTTP library does on
// POST, PUT and PATCH, but nothing ambiguous is passed on any method): a body still to read
// (none, as urllib-style clients send an empty upload start with a form's content type, holds
// no parameters) under a Content-Type whose media type, in any case and white space, is
// "application/x-www-form-urlencoded" or "multipart/form-data", or one with bytes outside
// ASCII, which that library's case folding could turn into those. Every such header counts,
// not only the first the registry reads.
bool form_body(const server::HttpRequest& request) {
    if (request.body == nullptr || request.body->finished()) return false;
    for (const auto& [name, value] : request.headers) {
        if (!server::iequals(name, "content-type")) continue;
        if (std::any_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            return true;
        }
        std::string_view media(value);
        media = media.substr(0, media.find(';'));
        constexpr std::string_view blanks = " \t\n\v\f\r";
        media.remove_prefix(std::min(media.size(), media.find_first_not_of(blanks)));
        media = media.substr(0, media.find_last_not_of(blanks) + 1);
        if (server::iequals(media, "application/x-www-form-urlencoded") ||
            server::iequals(media, "multipart/form-data")) {
            return true;
        }
    }
    return false;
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
    const auto parameters = parameters_of(query);
    if (path == "/v2/" || path == "/v2") {
        call.kind = method == "GET" || method == "HEAD" ? Kind::Ping : Kind::Unsupported;
        if (call.kind == Kind::Ping) call.query = query_of(parameters);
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
    if (route->first == Route::Uploads) {
        const auto named = [&](std::string_view name) {
            return std::count_if(parameters.begin(), parameters.end(),
                                 [&](const auto& parameter) { return parameter.first == name; });
        };
        // The registry would take the first of each; which one a client meant is not guessed.
        if (named("mount") > 1 || named("from") > 1) {
            call.kind = Kind::Unsupported;
            return call;
        }
        const auto from =
            std::find_if(parameters.begin(), parameters.end(),
                         [](const auto& parameter) { return parameter.first == "from"; });
        if (from != parameters.end()) {
            const auto source = repository_of(from->second);
            if (!source) return call;
            call.mounted_from = *source;
        }
    }
    call.kind = Kind::Repository;
    std::tie(call.region, call.repository) = *repository;
    call.action = std::string(mapped->action);
    call.query = query_of(parameters);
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
    if (form_body(request)) {
        return registry_error(405, "UNSUPPORTED", "The operation is unsupported.");
    }
    if (call.kind == Kind::Repository && grant->engine_pull) {
        // The server's own credential reads images for the engine, and does nothing else.
        if (std::find(engine_pull_actions.begin(), engine_pull_actions.end(), call.action) ==
            engine_pull_actions.end()) {
            return registry_error(403, "DENIED",
                                  "The engine's pull credential may not perform: " + call.action);
        }
    } else if (call.kind == Kind::Repository) {
        // Decided as the gateway would decide the credential's principal asking ECR herself.
        const auto region = models::region::Region(call.region);
        const auto& principal = grant->principal;
        const models::caller::Caller caller{principal.arn, principal.user, principal.access_key,
                                            {}};
        std::vector<std::pair<std::string, std::string>> targets{
            {call.action, models::ecr::repository_arn(region, ecr_->account(),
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
                allowed = access_.allowed_for(caller, region, "ecr", *endpoint_, action, resource);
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
    return pass(request, call.query);
}

server::HttpResponse RegistryFront::pass(server::HttpRequest& request,
                                         std::string_view query) const {
    clients::registry::Outgoing out;
    out.method = request.method;
    // The path as decided and the query as read: nothing else reaches the registry.
    out.target = std::string(request.path());
    if (!query.empty()) out.target += "?" + std::string(query);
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
