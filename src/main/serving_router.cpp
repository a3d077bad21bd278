/*
 * Turns raw HTTP requests into calls on the service endpoints. A request that falls through the
 * assembly's own routes has its body read first, then is answered as a health check or rebuilt as
 * an `AwsRequest`, whose credential scope chooses the region and the endpoint. An `AwsError`
 * raised on the way becomes a JSON reply carrying the request's id. The handler keeps the assembly
 * alive by sharing its ownership.
 */
#include "main/serving_router.hpp"

#include <cctype>

#include "models/error.hpp"
#include "routes/gateway/health.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/scope.hpp"

namespace quoravin {

namespace {

using routes::server::HttpRequest;
using routes::server::HttpResponse;

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which callers use as the
// test for a valid escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded: "+" is a space, "%XX" a byte; a broken escape stays as is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the byte "/". The bounds check above needs two
            // characters after the "%", so "a%2" is kept as it is.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits on "&" and the first "=" before decoding, so an escaped "%26" or "%3D" stays inside its
// name or value. Order and duplicates are kept. "a=1&&b" gives ("a", "1") and ("b", ""): empty
// parts are dropped, and a name without "=" gets an empty value.
models::request::Pairs query_pairs(std::string_view query) {
    models::request::Pairs pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        pairs.emplace_back(form_decode(part.substr(0, eq)),
                           eq == std::string_view::npos ? std::string()
                                                        : form_decode(part.substr(eq + 1)));
    }
    return pairs;
}

// Values that are not visible ASCII (or tab) are left out; a repeated header keeps its last value.
std::map<std::string, std::string> header_map(const HttpRequest& request) {
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : request.headers) {
        bool visible = true;
        for (unsigned char c : value) {
            // `c` is unsigned, so bytes from 0x80 up compare as large values and are refused by
            // the upper bound.
            if (c != '\t' && (c < 0x20 || c > 0x7e)) visible = false;
        }
        // Names are lowered so that lookups need only one spelling. A repeated header whose later
        // value is left out keeps the earlier one.
        if (visible) headers[models::request::ascii_lower(name)] = value;
    }
    return headers;
}

HttpResponse gateway_error(const AwsError& error, const std::string& request_id) {
    static const routes::protocol::reply::JsonReply reply("application/json");
    return HttpResponse::from(reply.error(error, request_id));
}

}  // namespace

routes::server::Router serving_router(std::shared_ptr<const Assembly> assembly,
                                      models::region::RegionCatalog regions,
                                      std::function<std::string()> new_request_id) {
    routes::server::Router router;
    router.merge(assembly->admin_routes);
    router.fallback([assembly, regions = std::move(regions),
                     new_request_id = std::move(new_request_id)](HttpRequest& http) {
        std::string body;
        try {
            // The body is read before the path is looked at, so even a health request over the
            // limit gets 413.
            body = http.body->read_all(gateway_body_limit);
        } catch (const routes::server::BodyError&) {
            return gateway_error(AwsError("EntityTooLarge", "Request body exceeds limit", 413),
                                 new_request_id());
        }
        // Answered before any credential is looked for, so health needs no signature and uses up
        // no request id.
        if (http.path() == routes::gateway::health_path) {
            return HttpResponse::from(routes::gateway::health());
        }
        // Taken once and kept outside the `try`, so the endpoint and an error reply carry the same
        // id.
        auto request_id = new_request_id();
        try {
            AwsRequest request;
            request.method = http.method;
            request.path = std::string(http.path());
            request.query = query_pairs(http.query());
            request.headers = header_map(http);
            request.body = std::move(body);
            request.request_id = request_id;
            // A presigned URL carries its credential in the query, other signed calls in the
            // header; either one is enough to go on.
            auto credential = request.query_value("X-Amz-Credential");
            auto authorization = request.header("authorization");
            if (!credential && !authorization) {
                throw AwsError("MissingAuthenticationToken",
                               "Request is missing Authentication Token", 403);
            }
            auto scope = routes::scope::CredentialScope::parse(authorization, credential);
            // These two services are pinned to us-east-1 without asking the catalog, so they work
            // even where that region is not configured. Other scopes must name a region the
            // catalog resolves, and this is settled before the service lookup: a call wrong in
            // both is refused for its region.
            request.region = scope.service == "route53" || scope.service == "route53domains"
                                 ? models::region::Region("us-east-1")
                                 : regions.resolve(scope.region);
            request.service = ServiceName(scope.service);
            auto endpoint = assembly->endpoints.find(scope.service);
            if (endpoint == assembly->endpoints.end()) {
                throw AwsError("UnknownService",
                               "Service '" + scope.service + "' is not provided by quoravin", 400);
            }
            // The request is moved into the endpoint and must not be used afterwards; the error
            // path relies on the separate `request_id`.
            return HttpResponse::from(endpoint->second->respond(std::move(request)));
        } catch (const AwsError& error) {
            // Only `AwsError` is turned into a reply here; other exceptions leave the handler.
            return gateway_error(error, request_id);
        }
    });
    return router;
}

}  // namespace quoravin
