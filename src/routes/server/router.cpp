#include "routes/server/router.hpp"

#include <exception>
#include <nlohmann/json.hpp>

namespace quoravin::routes::server {

namespace {

HttpResponse internal_failure(std::string message) {
    nlohmann::ordered_json body;
    body["__type"] = "InternalFailure";
    body["message"] = std::move(message);
    HttpResponse out;
    out.status = 500;
    out.headers = {{"content-type", "application/json"}, {"x-amzn-errortype", "InternalFailure"}};
    out.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return out;
}

}  // namespace

Router& Router::route(std::string path, Handler handler) {
    routes_[std::move(path)] = std::move(handler);
    return *this;
}

Router& Router::merge(const Router& other) {
    for (const auto& [path, handler] : other.routes_) routes_[path] = handler;
    return *this;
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
    if (!quick_ || routes_.find(request.path()) != routes_.end()) return nullptr;
    return quick_(request);
}

HttpResponse Router::respond(HttpRequest& request) const {
    const Handler* handler = nullptr;
    if (auto it = routes_.find(request.path()); it != routes_.end()) {
        handler = &it->second;
    } else if (fallback_) {
        handler = &fallback_;
    }
    if (handler == nullptr) {
        HttpResponse out;
        out.status = 404;
        return out;
    }
    try {
        return (*handler)(request);
    } catch (const Severed&) {
        return HttpResponse::severed_reply();
    } catch (const BodyError&) {
        throw;  // the connection is broken; the server closes it
    } catch (const std::exception& error) {
        return internal_failure(std::string("Request handler failed: ") + error.what());
    } catch (...) {
        return internal_failure("Request handler failed");
    }
}

}  // namespace quoravin::routes::server
