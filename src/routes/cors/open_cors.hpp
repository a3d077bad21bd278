// OpenCors: the gateway's answer to cross-origin requests for the services that carry no CORS
// rules of their own (any origin, the usual methods, whatever headers the browser asks for, a
// one-day preflight cache). Stateless functions: safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "models/service_descriptor.hpp"
#include "routes/server/message.hpp"

namespace quoravin::routes::cors::OpenCors {

// `response` with "access-control-allow-origin" and "access-control-expose-headers" set to "*",
// replacing earlier values of those two; everything else untouched.
server::HttpResponse open(server::HttpResponse response);

// The answer to a preflight: 204, empty body, the open headers in their fixed order, with
// "access-control-allow-headers" echoing the request's "access-control-request-headers" byte for
// byte when it has one.
server::HttpResponse preflight(const server::HttpRequest& request);

// False for the services of `services` that answer CORS themselves (their descriptors'
// `own_cors`); true for every other name and for none.
bool covers(const models::service::ServiceRegistry& services,
            const std::optional<std::string_view>& service);

// True for a preflight that announces a REST call signed in the browser: the requested headers
// name "authorization" and not "x-amz-content-sha256" (compared without regard to ASCII case).
// Absent, empty or not visible ASCII (tab allowed): false.
bool announces_rest_call(const server::HttpRequest& request);

// True for an "OPTIONS" request carrying both "origin" and "access-control-request-method".
bool is_preflight(const server::HttpRequest& request);

}  // namespace quoravin::routes::cors::OpenCors
