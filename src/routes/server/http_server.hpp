// The blocking HTTP server: accepts on the calling thread, serves every connection on a thread of
// its own (bounded; past the bound, accepting waits) and hands each request to the router; a
// keep-alive connection whose requests the router answers quickly waits in an event loop instead
// (KeepAliveLoops). The protocol is chosen per connection from its first bytes: the HTTP/2
// connection preface selects HTTP/2 (its streams are served concurrently on worker threads),
// anything else HTTP/1.1. Owned by the serving loop; stop() and abandon() may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clients/net/listener.hpp"
#include "routes/server/router.hpp"
#include "routes/server/server_limits.hpp"

namespace quoravin::routes::server {

using clients::net::Listener;
using clients::net::TcpListener;

class HttpServer {
  public:
    HttpServer(TcpListener listener, std::shared_ptr<const Router> router,
               ServerLimits limits = {});
    // Serves the connections of any listener (the HTTPS listener hands over TLS sessions).
    HttpServer(std::unique_ptr<Listener> listener, std::shared_ptr<const Router> router,
               ServerLimits limits = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // Stops and cuts whatever is still open. Connection threads still inside the router finish
    // on their own; they keep what they use alive.
    ~HttpServer();

    // The listener's bound address, e.g. "127.0.0.1:4566".
    const std::string& local_address() const;

    // Accepts and serves until stop(), then waits until every connection accepted before it has
    // ended. Accept failures do not end it: connection-level ones are retried at once, others
    // are logged as "accept error: " with the cause and retried after one second. Returns an
    // error text only when the listening socket has become unusable.
    std::optional<std::string> serve();

    // Graceful stop: no new connections; idle keep-alive connections close at once; a request in
    // progress is answered (with "connection: close"), then its connection closes.
    void stop();
    // Cuts every open connection at once, answered or not (the end of a bounded drain), and
    // lets serve() return without waiting for threads still inside the router: they finish on
    // their own and keep what they use alive.
    void abandon();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace quoravin::routes::server
