// Plain-socket HTTP/1.1 serving for the function runtime: listeners, one thread per connection,
// replies. Every descriptor is opened close-on-exec so none reaches the bootstrap. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lambda_runtime/request_reader.hpp"

namespace quoravin::lambda_runtime {

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct Limits {
    std::size_t max_head = 64 * 1024;
    std::size_t max_body = 0;
    int idle_seconds = 0;  // 0: no time limit on reading
};

// Answers one request. `rejected` is called instead for a request the reader refused; it gets
// the status and the head when it was whole. `screen`, when set, is asked once for each
// connection, given its descriptor, before anything of it is read: a reply it returns answers
// the connection once its first request's head is in (or two seconds have passed), and the
// connection is closed without calling the others.
struct Handlers {
    std::function<Reply(const Request&)> respond;
    std::function<Reply(int, const std::optional<Request>&)> rejected;
    std::function<std::optional<Reply>(int)> screen;
};

// Binds a listening TCP socket to "ADDRESS:PORT" (IPv4, or IPv6 in brackets; numbers only, no
// name lookups). Throws std::runtime_error with the reason.
int listen_on(const std::string& address);
// The port a bound socket listens on.
std::uint16_t port_of(int socket);
// Accepts connections forever, serving each on its own thread (at most `most` at once; more are
// closed unanswered).
void serve(int listener, Limits limits, Handlers handlers, int most);

// Writes all of `bytes` to a descriptor, retrying on interruption; false when the peer is gone.
bool write_all(int fd, std::string_view bytes);

}  // namespace quoravin::lambda_runtime
