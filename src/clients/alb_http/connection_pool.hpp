// ConnectionPool: the idle keep-alive connections of the hop to HTTP targets, kept per origin
// ("host:port") so that the next request to that target writes to an open connection instead of
// connecting anew, as a reverse proxy keeps its upstream connections. A connection is used by one
// request at a time: taken, used, then given back only when its exchange ended cleanly and the
// target keeps it. At most `bound` connections wait idle across all origins; one given back past
// the bound is closed. Owned by HttpForwarder; take() and give() are safe from any number of
// threads at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clients/unique_fd.hpp"

namespace quoravin::clients::alb_http {

class ConnectionPool {
  public:
    explicit ConnectionPool(std::size_t bound) : bound_(bound) {}
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // An idle connection of `origin`, the one given back last; none when none waits. The target
    // may have closed it meanwhile: the caller checks before writing to it.
    UniqueFd take(std::string_view origin);
    // Keeps `connection` idle for `origin` unless `bound` connections already wait.
    void give(std::string_view origin, UniqueFd connection);
    // Connections waiting idle across all origins.
    std::size_t idle() const;

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    const std::size_t bound_;
    mutable std::mutex mutex_;  // a leaf: held only to move a connection in or out
    std::unordered_map<std::string, std::vector<UniqueFd>, Hash, std::equal_to<>> idle_;
    std::size_t idle_count_ = 0;
};

// The origin ("host:port") of an "http://host:port/…" URL, or the URL whole when it has no path.
std::string_view origin_of(std::string_view url);

}  // namespace quoravin::clients::alb_http
