/*
 * Answers cross-origin requests with open headers and classifies the requests that need them.
 * is_preflight, covers and announces_rest_call are independent tests for the caller to combine;
 * preflight builds a complete reply, while open amends a finished one. Header names are compared
 * here without regard to ASCII case.
 */
#include "routes/cors/open_cors.hpp"

#include <algorithm>
#include <string>

#include "models/aws/text.hpp"

namespace quoravin::routes::cors::OpenCors {

namespace {

constexpr std::string_view allowed_methods = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";

// The four-iterator std::equal also compares lengths, so "authorizations" does not match
// "authorization". Folding by hand keeps the result independent of the locale.
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// Taking unsigned char turns bytes from 0x80 up into values above 0x7E, which fail. Empty text
// passes, so the caller tests for it separately.
bool visible(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

}  // namespace

server::HttpResponse open(server::HttpResponse response) {
    // Removing before appending leaves one copy of each header however many there were and in
    // whatever case; the new pair goes last.
    std::erase_if(response.headers, [](const auto& header) {
        return same_name(header.first, "access-control-allow-origin") ||
               same_name(header.first, "access-control-expose-headers");
    });
    response.headers.emplace_back("access-control-allow-origin", "*");
    response.headers.emplace_back("access-control-expose-headers", "*");
    return response;
}

server::HttpResponse preflight(const server::HttpRequest& request) {
    server::HttpResponse response;
    response.status = 204;
    response.headers.emplace_back("access-control-allow-origin", "*");
    response.headers.emplace_back("access-control-allow-methods", std::string(allowed_methods));
    if (auto requested = request.header("access-control-request-headers")) {
        response.headers.emplace_back("access-control-allow-headers", std::string(*requested));
    }
    response.headers.emplace_back("access-control-max-age", "86400");
    return response;
}

bool covers(const models::service::ServiceRegistry& services,
            const std::optional<std::string_view>& service) {
    if (!service) return true;
    const auto* descriptor = services.find(*service);
    // A name the registry does not know has no rules of its own, so it counts as covered.
    return descriptor == nullptr || !descriptor->own_cors;
}

bool announces_rest_call(const server::HttpRequest& request) {
    const auto requested = request.header("access-control-request-headers");
    if (!requested || requested->empty() || !visible(*requested)) return false;
    bool authorization = false;
    bool payload_hash = false;
    std::string_view rest = *requested;
    while (true) {
        const auto comma = rest.find(',');
        // Without a comma substr takes the rest, so the last entry is handled before the loop
        // ends. " Authorization ,x-amz-date" gives "Authorization" and then "x-amz-date".
        const auto entry = models::aws::trim(rest.substr(0, comma), " \t");
        authorization = authorization || same_name(entry, "authorization");
        payload_hash = payload_hash || same_name(entry, "x-amz-content-sha256");
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return authorization && !payload_hash;
}

bool is_preflight(const server::HttpRequest& request) {
    return request.method == "OPTIONS" && request.header("origin") &&
           request.header("access-control-request-method");
}

}  // namespace quoravin::routes::cors::OpenCors
