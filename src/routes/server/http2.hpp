// HTTP/2 on the blocking model: the connection's thread runs the protocol session, each
// stream's request is answered by the router on a worker thread, and the reply comes back to
// the connection's thread, which alone touches the session. Internal to the HTTP server.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "clients/net/transport.hpp"
#include "routes/server/message.hpp"
#include "routes/server/router.hpp"
#include "routes/server/server_limits.hpp"

namespace quoravin::services::background {
class ElasticPool;
}

namespace quoravin::routes::server {

using clients::net::Transport;

inline constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The HTTP/2 streams in flight across a server's connections, up to a bound. Safe to share
// between threads.
class StreamSlots {
  public:
    explicit StreamSlots(std::size_t bound) : bound_(bound) {}
    // Takes a slot; false at the bound.
    bool take() {
        auto used = used_.load();
        do {
            if (used >= bound_) return false;
        } while (!used_.compare_exchange_weak(used, used + 1));
        return true;
    }
    void give_back() { used_.fetch_sub(1); }

  private:
    std::atomic<std::size_t> used_{0};
    std::size_t bound_;
};

struct Http2Context {
    std::shared_ptr<const Router> router;
    const ServerLimits& limits;
    // Readable when the server asks the connection to stop; the connection drains it.
    int wake_fd;
    // True once the server stops: no new streams, the open ones are finished.
    std::function<bool()> stopping;
    // The server's threads for streams, and the slots that bound them.
    services::background::ElasticPool& workers;
    std::shared_ptr<StreamSlots> slots;
    // Told whether the connection has no stream open (the server may close it to admit another).
    std::function<void(bool)> idle;
    // Whether the connection is held in the server's reserve (HttpRequest::reserved); none: never.
    std::function<bool()> reserved;
};

// Serves the connection until the peer closes it, it fails, it stays idle past the limit, or the
// server stops and its last stream is answered. `received` holds the bytes already read (the
// connection preface at least).
void serve_http2(Transport& transport, std::string_view received, const PeerAddress& peer,
                 const Http2Context& context);

}  // namespace quoravin::routes::server
