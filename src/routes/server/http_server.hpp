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

namespace quoravin::routes::server {

using clients::net::Listener;
using clients::net::TcpListener;

struct ServerLimits {
    // Connections served at once; each holds a thread. One in eight of them is a reserve: once
    // the others are taken, a new connection serves only the health route and verified callers
    // (HttpRequest::reserved). At the bound, the connection whose request is slow (below
    // `slow_rate`) is closed to admit a new one, else the one that has waited longest for its
    // next request; when none is either, accepting waits.
    std::size_t max_connections = 2048;
    // Bytes of one request head (request line and header lines); past it the answer is 431.
    std::size_t header_limit = 64 * 1024;
    // Header lines of one request; past it the answer is 431.
    std::size_t max_headers = 100;
    // How long a keep-alive connection may wait for its next request before it is closed.
    std::chrono::milliseconds idle_timeout{60'000};
    // How long one read or write may make no progress once a request has begun.
    std::chrono::milliseconds io_timeout{60'000};
    // How long a whole request head may take from its first byte: an HTTP/1.1 request line and
    // header lines (past it the answer is 408 and the connection closes), or an HTTP/2 header
    // block (past it the connection closes).
    std::chrono::milliseconds head_timeout{30'000};
    // A request body may take `body_grace`, plus one second for every `min_body_rate` bytes
    // received, counted from its first read; past it the read fails.
    std::chrono::milliseconds body_grace{30'000};
    std::uint64_t min_body_rate = 1024;
    // A request whose waits on its peer (head, body, reply) move fewer than `slow_rate` bytes a
    // second, owed for every `flow_window` once `flow_grace` has passed, is slow.
    std::uint64_t slow_rate = 65'536;
    std::chrono::milliseconds flow_grace{2'000};
    std::chrono::milliseconds flow_window{4'000};
    // HTTP/2 streams of one connection served at once; each holds a thread while it runs.
    std::uint32_t max_streams = 128;
    // HTTP/2 streams served at once across every connection of the server, on threads of the
    // server's own; past it new streams are refused (REFUSED_STREAM), so that request streams
    // never take the threads that handshakes and background work run on.
    std::size_t max_streams_total = 1024;
    // Event-loop threads that watch keep-alive connections whose last request had a quick
    // answer (Router::quick), and answer such requests without waking the connection's thread;
    // zero picks one for every four cores, at least two. None run for a router without quick
    // answers.
    std::size_t keep_alive_loops = 0;
};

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
