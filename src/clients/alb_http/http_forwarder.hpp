// HttpForwarder: the AlbHttp hop over plain HTTP/1.1, written and read on the socket directly as a
// reverse proxy does: the request head and body go out in one write, and the reply is parsed as
// it comes (a length, chunks or the close frame its body). Connections are kept per target in a
// bounded pool (ConnectionPool), so a target that keeps connections alive is reached without a new
// one, and a call takes no lock but the pool's for a moment. Owned by the assembly and shared by
// the load balancers' forwarding and health probes; any number of sends may run at once on any
// threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "clients/alb_http/alb_http.hpp"

namespace quoravin::clients::alb_http {

// The largest reply body taken; one byte more fails the hop.
inline constexpr std::size_t max_reply_bytes = 8'388'608;

// Idle connections kept across all targets by default.
inline constexpr std::size_t kept_connections = 256;

// How long one connection attempt may take, whatever the call's limit.
inline constexpr std::chrono::milliseconds connect_limit{2000};

// Whether `method` is an HTTP method token (RFC 9110): one or more of the token characters.
bool method_token(std::string_view method);

class HttpForwarder final : public AlbHttp {
  public:
    // Keeps at most `kept` connections idle.
    explicit HttpForwarder(std::size_t kept = kept_connections);
    ~HttpForwarder() override;
    HttpForwarder(const HttpForwarder&) = delete;
    HttpForwarder& operator=(const HttpForwarder&) = delete;

    // Refuses at once (not timed out) a method that is no token and a request whose header names
    // are no tokens or whose values hold CR, LF or NUL. Copies every end-to-end request header
    // except those named "x-quoravin-…", adds none (no Accept, no Expect, no Content-Type), and
    // sends the body with a length when there is one or the request framed one. Reaches only
    // "http://" URLs whose host is an IPv4 address. Follows no redirect, uses no proxy, sends the
    // request at most once: a kept connection found closed (or failing before it took a byte of
    // the request) is replaced, one that dies once it was given any of the request fails the
    // hop. A connection is kept only after a whole reply that the target framed (a length or
    // chunks) with nothing after it, and not when the target said it closes (Connection: close,
    // or HTTP/1.0 without keep-alive). A reply head past 100 KiB fails the hop.
    SendResult send(std::string_view url, const models::request::AwsRequest& request,
                    std::chrono::milliseconds limit) const override;

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace quoravin::clients::alb_http
