/*
 * Picks the handler for a request and turns what it throws into a reply. respond() and
 * quick_answer() share matched(), so a quick answer cannot take a request that a route or family
 * serves. The registering methods change the maps without a lock and must be done before threads
 * start serving.
 */
#include "routes/server/router.hpp"

#include <exception>

namespace quoravin::routes::server {

Router& Router::route(std::string path, Handler handler) {
    routes_[std::move(path)] = std::move(handler);
    return *this;
}

Router& Router::family(std::string prefix, Handler handler) {
    families_[std::move(prefix)] = std::move(handler);
    return *this;
}

// Copies the handlers; on an equal path or prefix the one from `other` wins.
Router& Router::merge(const Router& other) {
    for (const auto& [path, handler] : other.routes_) routes_[path] = handler;
    for (const auto& [prefix, handler] : other.families_) families_[prefix] = handler;
    return *this;
}

const Handler* Router::matched(std::string_view path) const {
    if (auto it = routes_.find(path); it != routes_.end()) return &it->second;
    const Handler* longest = nullptr;
    std::size_t length = 0;
    for (const auto& [prefix, handler] : families_) {
        // The null test lets an empty prefix match, since its size 0 is not greater than the
        // starting length 0.
        if (path.starts_with(prefix) && (longest == nullptr || prefix.size() > length)) {
            longest = &handler;
            length = prefix.size();
        }
    }
    return longest;
}

Router& Router::fallback(Handler handler) {
    fallback_ = std::move(handler);
    return *this;
}

Router& Router::quick(QuickHandler handler) {
    quick_ = std::move(handler);
    return *this;
}

const HttpResponse* Router::quick_answer(const HttpRequest& request) const {
    if (!quick_ || matched(request.path()) != nullptr) return nullptr;
    return quick_(request);
}

HttpResponse Router::respond(HttpRequest& request) const {
    const Handler* handler = matched(request.path());
    // An unset fallback is passed over, as calling an empty std::function would throw.
    if (handler == nullptr && fallback_) handler = &fallback_;
    if (handler == nullptr) {
        HttpResponse out;
        out.status = 404;
        return out;
    }
    try {
        return (*handler)(request);
    } catch (const Severed&) {
        // Severed and BodyError both derive from std::runtime_error, so their clauses must stand
        // before the std::exception one, which would otherwise answer them with a 500.
        return HttpResponse::severed_reply();
    } catch (const BodyError&) {
        throw;  // the connection is broken; the server closes it
    } catch (const std::exception& error) {
        return internal_failure_reply(std::string("Request handler failed: ") + error.what());
    } catch (...) {
        return internal_failure_reply("Request handler failed");
    }
}

}  // namespace quoravin::routes::server
