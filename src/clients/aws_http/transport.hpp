// The two ways a signed request travels, each one libcurl transfer that records the response
// head and routes the body into a bounded buffer (or, streamed, draws the request body from the
// caller and hands the reply body to it chunk by chunk): `shared` over the client's pooled
// connections under its connect and total limits, `direct` over a fresh connection of its own
// whose request target is the wire path byte for byte, under a deadline until the head. Both
// send exactly the signed headers (libcurl's own Expect, Accept and Content-Type suppressed) with
// the signed Host, and never enable libcurl's diagnostics.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "clients/aws_http/call.hpp"
#include "clients/aws_http/exchange.hpp"

namespace quoravin::clients {
class CurlShare;
}

namespace quoravin::clients::aws_http {

// Where an exchange failed: before the response head (the transport), or reading the body.
// What a callback of the caller's `Streaming` throws is rethrown as it is.
enum class Phase { transport, body };

struct Outcome {
    // Status, headers and (when no failure) the whole body.
    Response response;
    std::optional<ApiError> failure;
    Phase phase = Phase::transport;
};

struct Exchange {
    const CurlShare& share;
    const Timing& timing;
    std::stop_token stop;
    // Bodies streamed instead of held; none: the request's body is sent, the reply's kept.
    const Streaming* streaming = nullptr;

    Outcome shared(const SignedRequest& request, const std::string& host, std::size_t limit) const;
    Outcome direct(const SignedRequest& request, const std::string& origin, const std::string& host,
                   std::string_view target, std::size_t limit) const;
};

}  // namespace quoravin::clients::aws_http
