// KeepAliveLoops: a few event-loop threads that watch the HTTP/1.1 connections parked between
// requests and answer their quick requests (Router::quick_answer) inline, so that a client that
// polls such a route costs no thread wake-up per request. Any other request, and every close, goes
// back to the connection's own thread. Owned by the HTTP server; park() is called by connection
// threads, stop() by the server, both safe from any thread.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/net/transport.hpp"
#include "routes/server/http1_framing.hpp"
#include "routes/server/router.hpp"
#include "routes/server/server_limits.hpp"

namespace quoravin::routes::server {

// How a parked connection goes back to its thread.
enum class Resumed {
    ready,    // with a request the thread serves: its first bytes are in the buffer
    closed,   // to close: idle past the limit, closed by its peer, cut, or the loops stop
    refused,  // never parked: the thread waits for the connection itself
};

// A keep-alive connection that its thread parks between requests. While the thread waits inside
// KeepAliveLoops::park(), the loop alone uses the transport, the buffer and `unsent`; the thread
// takes them back when park() returns.
class ParkedConnection {
  public:
    using Clock = std::chrono::steady_clock;

    ParkedConnection(clients::net::Transport& transport, boost::beast::flat_buffer& buffer,
                     const PeerAddress& peer)
        : transport_(transport), buffer_(buffer), peer_(peer) {}
    ParkedConnection(const ParkedConnection&) = delete;
    ParkedConnection& operator=(const ParkedConnection&) = delete;
    virtual ~ParkedConnection() = default;

    // Bytes came: the connection takes up a request. False when it must close instead (the
    // server stops, or the connection was closed to admit another).
    virtual bool take_up() = 0;
    // Its request is answered and it waits for the next. False when it must close instead.
    virtual bool settle() = 0;

    // Serves from the server's reserve; set by the thread before it parks.
    bool reserved = false;
    // Reply bytes the socket did not take at once: the thread writes them before anything else.
    std::string unsent;

  private:
    friend class KeepAliveLoops;

    clients::net::Transport& transport_;
    boost::beast::flat_buffer& buffer_;
    const PeerAddress& peer_;
    std::size_t loop_ = static_cast<std::size_t>(-1);
    // Guarded by the loop's mutex.
    Clock::time_point idle_due_;
    std::list<ParkedConnection*>::iterator place_;
    // Handing back: the loop sets `outcome_` under `mutex_` and notifies while holding it.
    std::mutex mutex_;
    std::condition_variable handed_back_;
    std::optional<Resumed> outcome_;
};

// The quick answer to the request whose head `parser` has read (into `request`), or null: the
// request has a body, is not kept alive, or the router has no quick answer that can be sent.
// `request.body` is set to an empty body for the call.
const HttpResponse* quick_answer(const Router& router, const Parser& parser, HttpRequest& request);

class KeepAliveLoops {
  public:
    // `count` loops (at least one), answering with `router` under the head bounds and the idle
    // limit of `limits`.
    KeepAliveLoops(std::size_t count, std::shared_ptr<const Router> router, ServerLimits limits);
    KeepAliveLoops(const KeepAliveLoops&) = delete;
    KeepAliveLoops& operator=(const KeepAliveLoops&) = delete;
    // Stops the loops and waits for their threads.
    ~KeepAliveLoops();

    // Waits until the connection's next request needs its thread, or it must close. Call with
    // the connection settled (idle) and nothing left in its buffer or transport.
    Resumed park(ParkedConnection& connection);
    // Hands every parked connection back as closed and ends the loops; park() refuses from now
    // on. Idempotent.
    void stop();

  private:
    struct Loop;
    void run(Loop& loop);
    // Answers the connection's quick requests until it waits again or goes back to its thread.
    void serve(Loop& loop, ParkedConnection& connection);
    void hand_back(Loop& loop, ParkedConnection& connection, Resumed resumed);

    std::shared_ptr<const Router> router_;
    ServerLimits limits_;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace quoravin::routes::server
