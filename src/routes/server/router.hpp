// The HTTP router: fixed routes matched on the exact request path, then families of paths
// matched on a prefix (the longest first), one fallback for every other
// request, and an optional quick answer for bodiless requests that their head alone decides.
// Built once at start, then shared read-only by every serving thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "routes/server/message.hpp"

namespace quoravin::routes::server {

// Answers one request. Runs on the connection's thread; may read the body through
// `request.body`. Must not throw: a router answers every failure itself.
using Handler = std::function<HttpResponse(HttpRequest& request)>;

// Answers a request without a body from its head alone, at once, as the fallback would: it must
// not block, take a lock others hold long or read the body. Null lets the request take its route. The answer lives
// as long as the router. Runs on any serving thread, the server's event loops included.
using QuickHandler = std::function<const HttpResponse*(const HttpRequest& request)>;

class Router {
  public:
    // Adds a route for the exact path `path`, for every method; a later route for the same path
    // replaces the earlier one.
    Router& route(std::string path, Handler handler);
    // Adds a route for every path that starts with `prefix` and no exact route matches, for
    // every method; a later family of the same prefix replaces the earlier one.
    Router& family(std::string prefix, Handler handler);
    // Takes over every route and family of `other` (its fallback and quick handler are not
    // taken).
    Router& merge(const Router& other);
    // Serves every request whose path no route matches.
    Router& fallback(Handler handler);
    // Answers what it can of the requests that no fixed route matches, before the fallback.
    Router& quick(QuickHandler handler);

    // Routes the request. Without a fallback an unmatched request gets an empty 404. An
    // exception that escapes a handler becomes 500 "InternalFailure".
    HttpResponse respond(HttpRequest& request) const;
    // The quick answer to a bodiless request, or null: no quick handler, a fixed route or family
    // matches,
    // or the handler leaves it to respond().
    const HttpResponse* quick_answer(const HttpRequest& request) const;
    bool answers_quickly() const { return static_cast<bool>(quick_); }

  private:
    const Handler* matched(std::string_view path) const;

    std::map<std::string, Handler, std::less<>> routes_;
    std::map<std::string, Handler, std::less<>> families_;
    Handler fallback_;
    QuickHandler quick_;
};

}  // namespace quoravin::routes::server
