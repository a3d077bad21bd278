// The HTTP router: fixed routes matched on the exact request path, and one fallback for every
// other request. Built once at start, then shared read-only by every connection thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "routes/server/message.hpp"

namespace quoravin::routes::server {

// Answers one request. Runs on the connection's thread; may read the body through
// `request.body`. Must not throw: a router answers every failure itself.
using Handler = std::function<HttpResponse(HttpRequest& request)>;

class Router {
public:
    // Adds a route for the exact path `path`, for every method; a later route for the same path
    // replaces the earlier one.
    Router& route(std::string path, Handler handler);
    // Takes over every route of `other` (its fallback is not taken).
    Router& merge(const Router& other);
    // Serves every request whose path no route matches.
    Router& fallback(Handler handler);

    // Routes the request. Without a fallback an unmatched request gets an empty 404. An
    // exception that escapes a handler becomes 500 "InternalFailure".
    HttpResponse respond(HttpRequest& request) const;

private:
    std::map<std::string, Handler, std::less<>> routes_;
    Handler fallback_;
};

}  // namespace quoravin::routes::server
