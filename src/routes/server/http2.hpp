// HTTP/2 on the blocking model: the connection's thread runs the protocol session, each
// stream's request is answered by the router on a worker thread, and the reply comes back to
// the connection's thread, which alone touches the session. Internal to the HTTP server.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "routes/server/http_server.hpp"
#include "routes/server/message.hpp"
#include "routes/server/router.hpp"
#include "clients/net/transport.hpp"

namespace quoravin::routes::server {

using clients::net::Transport;

inline constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct Http2Context {
    std::shared_ptr<const Router> router;
    const ServerLimits& limits;
    // Readable when the server asks the connection to stop; the connection drains it.
    int wake_fd;
    // True once the server stops: no new streams, the open ones are finished.
    std::function<bool()> stopping;
};

// Serves the connection until the peer closes it, it fails, it stays idle past the limit, or the
// server stops and its last stream is answered. `received` holds the bytes already read (the
// connection preface at least).
void serve_http2(Transport& transport, std::string_view received, const PeerAddress& peer,
                 const Http2Context& context);

}  // namespace quoravin::routes::server
