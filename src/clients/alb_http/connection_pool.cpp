/*
 * Keeps idle connections in one stack per origin, with a single mutex guarding the stacks and the
 * total, which must change together on every push and pop.
 */
#include "clients/alb_http/connection_pool.hpp"

namespace quoravin::clients::alb_http {

UniqueFd ConnectionPool::take(std::string_view origin) {
    std::lock_guard lock(mutex_);
    const auto found = idle_.find(origin);
    // An origin whose connections were all taken keeps its empty vector in the map.
    if (found == idle_.end() || found->second.empty()) return UniqueFd();
    UniqueFd connection = std::move(found->second.back());
    found->second.pop_back();
    --idle_count_;
    return connection;
}

void ConnectionPool::give(std::string_view origin, UniqueFd connection) {
    if (!connection) return;
    {
        std::lock_guard lock(mutex_);
        if (idle_count_ < bound_) {
            auto found = idle_.find(origin);
            // The key string is built only when the origin has no entry yet.
            if (found == idle_.end()) found = idle_.emplace(std::string(origin), std::vector<UniqueFd>()).first;
            found->second.push_back(std::move(connection));
            ++idle_count_;
            return;
        }
    }
    // Past the bound: closed here, outside the lock.
    connection.reset();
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
