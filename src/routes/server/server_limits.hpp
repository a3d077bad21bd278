// ServerLimits: the bounds and waits of the HTTP server, which its HTTP/1.1 connections, its
// HTTP/2 sessions and its keep-alive loops all apply. A plain value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quoravin::routes::server {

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

}  // namespace quoravin::routes::server
