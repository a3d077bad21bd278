#include "clients/alb_http/connection_pool.hpp"

#include <string>

#include "clients/curl_share.hpp"

namespace quoravin::clients::alb_http {

ConnectionPool::ConnectionPool(std::size_t bound) : bound_(bound) { initialise_curl(); }

CurlHandle ConnectionPool::take(std::string_view origin) {
    CurlHandle handle;
    {
        std::lock_guard lock(mutex_);
        const auto found = idle_.find(std::string(origin));
        if (found != idle_.end() && !found->second.empty()) {
            handle = std::move(found->second.back());
            found->second.pop_back();
            --idle_count_;
        }
    }
    if (handle) {
        // Options go back to their defaults; the kept connection does not.
        curl_easy_reset(handle.get());
        return handle;
    }
    return CurlHandle(curl_easy_init());
}

void ConnectionPool::give(std::string_view origin, CurlHandle handle) {
    if (!handle) return;
    {
        std::lock_guard lock(mutex_);
        if (idle_count_ < bound_) {
            idle_[std::string(origin)].push_back(std::move(handle));
            ++idle_count_;
            return;
        }
    }
    // Past the bound: closed here, outside the lock.
    handle.reset();
}

std::size_t ConnectionPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_count_;
}

std::string_view origin_of(std::string_view url) {
    const auto scheme = url.find("://");
    const auto start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto path = url.find_first_of("/?#", start);
    return url.substr(0, path);
}

}  // namespace quoravin::clients::alb_http
