// The values of one signed exchange of the console's AWS client: the bounds of a reply body, the
// waits, the signed request, the accepted response and the streamed bodies. Plain values, which
// AwsHttp builds and its transport carries; `Streaming`'s callbacks run on the caller's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::clients::aws_http {

// A 2xx body may hold at most this many bytes, an error reply's body at most the second.
inline constexpr std::size_t kReplyBodyLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// The waits of one exchange. Tests shorten them.
struct Timing {
    // Shared connection: connecting, and the whole exchange from connecting to the body's end.
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds total{5000};
    // Direct exchange: from the start until the response head has arrived.
    std::chrono::milliseconds head{5000};
    // The longest silence between two arrivals of body bytes, on both transports.
    std::chrono::milliseconds silence{5000};
    // The pause before retry n is n times this.
    std::chrono::milliseconds pause{100};
};

// A request ready to send: the signer's output added to the call's own headers.
struct SignedRequest {
    std::string method;
    // The endpoint followed by the wire path.
    std::string url;
    // Lower-case names in name order, "host" among them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A response whose status was accepted, with its whole body.
struct Response {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A streamed exchange: the request body drawn from `read` chunk by chunk instead of the signed
// request's `body`, and the body of a 2xx reply handed to `write` as each chunk arrives, with no
// size bound. `read` and `write` run on the caller's thread; an ApiError they throw ends the
// exchange and is its error, unchanged.
struct Streaming {
    // Fills at most `capacity` bytes of `into` and returns how many; called until `length`
    // bytes came. Unset: the request's own body is sent.
    std::function<std::size_t(char* into, std::size_t capacity)> read;
    std::uint64_t length = 0;
    // Starts the body again from its first byte (a fresh connection after a dead pooled one).
    std::function<void()> rewind;
    // Takes one chunk of the reply body. Unset: the body is dropped.
    std::function<void(std::string_view chunk)> write;
    // The errors of the reply body: no chunk within the silence limit, and a body that fails
    // (the shared connection's total limit among the causes).
    std::string deadline = "Response deadline exceeded";
    std::string interrupted = "Response interrupted";
};

}  // namespace quoravin::clients::aws_http
