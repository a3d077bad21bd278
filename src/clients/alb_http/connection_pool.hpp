// ConnectionPool: the idle libcurl handles of the hop to HTTP targets, each holding the one
// connection it keeps alive to its target, kept per origin ("host:port") so that the next request
// to that target takes a handle whose connection is open instead of connecting anew and setting a
// handle up. A handle is used by one request at a time: taken, used, then given back. At most
// `bound` handles wait idle across all origins; one given back past the bound is closed.
// Owned by HttpForwarder; take() and give() are safe from any number of threads at once.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quoravin::clients::alb_http {

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

class ConnectionPool {
  public:
    // Throws ClientError "cannot build HTTP client: …" when libcurl cannot be initialised.
    explicit ConnectionPool(std::size_t bound);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // An idle handle of `origin`, the one given back last, with its options reset (its kept
    // connection stays), else a new one; null when libcurl cannot make one.
    CurlHandle take(std::string_view origin);
    // Keeps `handle` idle for `origin` unless `bound` handles already wait; the caller gives
    // back only a handle whose transfer ended (libcurl has closed a connection the target said
    // it would close, or that failed, so what remains in the handle is fit to reuse).
    void give(std::string_view origin, CurlHandle handle);
    // Handles waiting idle across all origins.
    std::size_t idle() const;

  private:
    const std::size_t bound_;
    mutable std::mutex mutex_;  // a leaf: held only to move a handle in or out
    std::unordered_map<std::string, std::vector<CurlHandle>> idle_;
    std::size_t idle_count_ = 0;
};

// The origin ("host:port") of an "http://host:port/…" URL, or the URL whole when it has no path.
std::string_view origin_of(std::string_view url);

}  // namespace quoravin::clients::alb_http
