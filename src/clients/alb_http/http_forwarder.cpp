#include "clients/alb_http/http_forwarder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "clients/alb_http/connection_pool.hpp"
#include "clients/curl_share.hpp"
#include "models/aws/text.hpp"

namespace quoravin::clients::alb_http {

using models::request::AwsRequest;
using models::request::AwsResponse;
using models::request::Pairs;

struct HttpForwarder::Shared {
    explicit Shared(std::size_t bound) : pool(bound) {}
    ConnectionPool pool;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view octet_stream = "application/octet-stream";
constexpr std::string_view internal_prefix = "x-quoravin-";
// The longest reply head (status line and header lines, interim heads included) taken.
constexpr std::size_t max_head_bytes = 100 * 1024;
// Bytes asked of the socket per read.
constexpr std::size_t read_size = 16 * 1024;

bool token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

bool token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return token_char(static_cast<unsigned char>(c)); });
}

// A value that would end the header line.
bool breaks_line(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool internal(std::string_view name) {
    return name.size() >= internal_prefix.size() &&
           same_name(name.substr(0, internal_prefix.size()), internal_prefix);
}

std::string_view trim_blanks(std::string_view text) { return models::aws::trim(text, " \t"); }

// Whether the comma-separated list `value` holds `item` (compared without regard to case).
bool lists(std::string_view value, std::string_view item) {
    while (true) {
        const auto comma = value.find(',');
        if (same_name(trim_blanks(value.substr(0, comma)), item)) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

// Where a hop goes: the target's address, its origin and the Host it is named by.
struct Destination {
    std::string_view origin;  // "http://host:port", the pool's key
    std::string_view host;    // the Host header's value when the request has none
    std::string_view target;  // the request target: path and query, without a fragment
    sockaddr_in address{};
};

// The destination of an "http://" URL whose host is an IPv4 address; none for anything else.
std::optional<Destination> destination(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size() || !same_name(url.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    Destination out;
    out.origin = origin_of(url);
    const auto authority = out.origin.substr(scheme.size());
    out.target = url.substr(out.origin.size());
    out.target = out.target.substr(0, out.target.find('#'));
    const auto colon = authority.find(':');
    const auto name = authority.substr(0, colon);
    std::uint16_t port = 80;
    if (colon != std::string_view::npos) {
        const auto digits = authority.substr(colon + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            port == 0) {
            return std::nullopt;
        }
    }
    const std::string text(name);
    out.address.sin_family = AF_INET;
    out.address.sin_port = htons(port);
    if (::inet_pton(AF_INET, text.c_str(), &out.address.sin_addr) != 1) return std::nullopt;
    // The default port is not named, as user agents write it.
    out.host = port == 80 ? name : authority;
    return out;
}

// The request head as it goes to the target: the request line, Host, the end-to-end headers
// in the request's order (but "x-quoravin-…") and the body's length when one is sent; nothing
// when a header cannot be written as one line.
std::optional<std::string> request_head(const AwsRequest& request, const Destination& to,
                                        bool sends_body) {
    const auto connection = request.header("connection");
    std::string head;
    head.reserve(256 + to.target.size());
    head += request.method;
    head += ' ';
    if (to.target.empty() || to.target.front() != '/') head += '/';
    head += to.target;
    head += " HTTP/1.1\r\nHost: ";
    const auto host = request.headers.find("host");
    head += host == request.headers.end() ? std::string(to.host) : host->second;
    head += "\r\n";
    for (const auto& [name, value] : request.headers) {
        if (!token(name) || breaks_line(value)) return std::nullopt;
        if (name == "host" || internal(name) || !end_to_end(name, connection)) continue;
        head += name;
        head += value.empty() ? ":" : ": ";
        head += value;
        head += "\r\n";
    }
    if (sends_body) {
        head += "Content-Length: ";
        head += std::to_string(request.body.size());
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

// The time left until `deadline`, in whole milliseconds for poll(), at least 0.
int left(Clock::time_point deadline) {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, rest.count()));
}

enum class Wait { ready, timed_out, failed };

Wait await(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, left(deadline));
        if (ready > 0) return Wait::ready;
        if (ready == 0) return Wait::timed_out;
        if (errno != EINTR) return Wait::failed;
    }
}

// A new connection to `address`, non-blocking with TCP_NODELAY; `timed_out` set when it failed
// because `deadline` came first.
UniqueFd dial(const sockaddr_in& address, Clock::time_point deadline, bool& timed_out) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) return UniqueFd();
    const auto wait = await(fd.get(), POLLOUT, deadline);
    if (wait != Wait::ready) {
        timed_out = wait == Wait::timed_out;
        return UniqueFd();
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return UniqueFd();
    }
    return fd;
}

// Whether a kept connection is still fit to carry a request: open, and with nothing to read
// (a target sends nothing unasked; anything readable is its close or an error).
bool still_open(int fd) {
    char byte = 0;
    const auto got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

enum class Written { all, none, part, timed_out };

// Writes `parts` whole by `deadline`; `none` when the connection failed before taking a byte.
Written write_all(int fd, iovec* parts, int count, Clock::time_point deadline) {
    bool wrote = false;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const auto sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return wrote ? Written::part : Written::none;
            const auto wait = await(fd, POLLOUT, deadline);
            if (wait == Wait::timed_out) return Written::timed_out;
            if (wait == Wait::failed) return wrote ? Written::part : Written::none;
            continue;
        }
        wrote = wrote || sent > 0;
        auto rest = static_cast<std::size_t>(sent);
        while (count > 0 && rest >= parts->iov_len) {
            rest -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + rest;
            parts->iov_len -= rest;
        }
    }
    return Written::all;
}

// A reply read from one connection, head by head; its bytes stay in `bytes`.
struct Reply {
    std::string bytes;
    std::size_t at = 0;  // the first byte not parsed yet
    int status = 0;
    bool http10 = false;
    Pairs head;  // the last head's header lines, names lower-cased, in order
};

enum class Step { done, more, broken };

// Parses the head that starts at `reply.at`: `more` when it is not whole yet.
Step parse_head(Reply& reply) {
    const auto end = reply.bytes.find("\r\n\r\n", reply.at);
    const auto lone = reply.bytes.find("\n\n", reply.at);
    std::size_t stop = std::string::npos;
    std::size_t skip = 0;
    if (end != std::string::npos && (lone == std::string::npos || end < lone)) {
        stop = end;
        skip = 4;
    } else if (lone != std::string::npos) {
        stop = lone;
        skip = 2;
    }
    if (stop == std::string::npos) {
        return reply.bytes.size() - reply.at > max_head_bytes ? Step::broken : Step::more;
    }
    std::string_view text(reply.bytes.data() + reply.at, stop - reply.at);
    reply.at = stop + skip;
    const auto first = text.find('\n');
    auto status_line = text.substr(0, first);
    if (status_line.ends_with('\r')) status_line.remove_suffix(1);
    // "HTTP/1.x NNN[ reason]"
    if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.") || status_line[8] != ' ') {
        return Step::broken;
    }
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        const char c = status_line[i];
        if (c < '0' || c > '9') return Step::broken;
        status = status * 10 + (c - '0');
    }
    if (status_line.size() > 12 && status_line[12] != ' ') return Step::broken;
    if (status < 100) return Step::broken;
    reply.status = status;
    reply.http10 = status_line[7] == '0';
    reply.head.clear();
    auto rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        auto line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded line continues the previous value, joined by one space.
            if (!reply.head.empty()) {
                auto& value = reply.head.back().second;
                value += ' ';
                value += trim_blanks(line);
            }
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = line.substr(0, colon);
        if (!token(name)) continue;
        reply.head.emplace_back(models::aws::lower(name), std::string(trim_blanks(line.substr(colon + 1))));
    }
    return Step::done;
}

// How the body of the final head is framed.
struct Framing {
    enum class Kind { none, length, chunked, until_close } kind = Kind::none;
    std::uint64_t length = 0;
    bool keeps = true;  // the target keeps the connection after this reply
};

std::optional<Framing> framing(const Reply& reply, bool head_request) {
    Framing out;
    bool close = false;
    bool keep_alive = false;
    std::optional<std::string_view> coding;
    std::optional<std::string_view> length;
    for (const auto& [name, value] : reply.head) {
        if (name == "connection") {
            close = close || lists(value, "close");
            keep_alive = keep_alive || lists(value, "keep-alive");
        } else if (name == "transfer-encoding") {
            coding = value;
        } else if (name == "content-length" && !length) {
            length = value;
        }
    }
    out.keeps = !close && (!reply.http10 || keep_alive) && reply.status != 101;
    if (head_request || reply.status == 204 || reply.status == 304 || reply.status < 200) {
        return out;
    }
    if (coding) {
        const auto last = trim_blanks(coding->substr(coding->rfind(',') == std::string_view::npos
                                                         ? 0
                                                         : coding->rfind(',') + 1));
        if (same_name(last, "chunked")) {
            out.kind = Framing::Kind::chunked;
            return out;
        }
        out.kind = Framing::Kind::until_close;
        out.keeps = false;
        return out;
    }
    if (length) {
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(length->data(), length->data() + length->size(), value);
        if (length->empty() || error != std::errc() || end != length->data() + length->size()) {
            return std::nullopt;
        }
        out.kind = Framing::Kind::length;
        out.length = value;
        return out;
    }
    out.kind = Framing::Kind::until_close;
    out.keeps = false;
    return out;
}

// Decodes the chunked body from `reply.at` into `body`: `done` once the last chunk and its
// trailers are read (trailers are not taken), `more` when bytes are missing.
Step dechunk(Reply& reply, std::string& body, bool& too_large) {
    while (true) {
        const auto line_end = reply.bytes.find('\n', reply.at);
        if (line_end == std::string::npos) {
            return reply.bytes.size() - reply.at > 4096 ? Step::broken : Step::more;
        }
        std::string_view line(reply.bytes.data() + reply.at, line_end - reply.at);
        const auto extension = line.find_first_of(";\r");
        const auto digits = trim_blanks(line.substr(0, extension));
        std::uint64_t size = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
            return Step::broken;
        }
        if (size == 0) {
            // Trailer lines up to an empty one.
            auto at = line_end + 1;
            while (true) {
                const auto next = reply.bytes.find('\n', at);
                if (next == std::string::npos) {
                    return reply.bytes.size() - at > max_head_bytes ? Step::broken : Step::more;
                }
                std::string_view trailer(reply.bytes.data() + at, next - at);
                at = next + 1;
                if (trailer.empty() || trailer == "\r") {
                    reply.at = at;
                    return Step::done;
                }
            }
        }
        // Compared so that no chunk size, however large, wraps past the limit.
        if (size > max_reply_bytes - body.size()) {
            too_large = true;
            return Step::broken;
        }
        const auto data = line_end + 1;
        if (reply.bytes.size() < data + size + 1) return Step::more;
        std::size_t after = data + size;
        if (reply.bytes[after] == '\r') {
            if (reply.bytes.size() < after + 2) return Step::more;
            ++after;
        }
        if (reply.bytes[after] != '\n') return Step::broken;
        body.append(reply.bytes, data, size);
        reply.at = after + 1;
    }
}

// The reply as a response: its content type apart, its end-to-end readable headers in order.
AwsResponse response(Reply& reply, std::string body) {
    std::optional<std::string> connection;
    for (const auto& [name, value] : reply.head) {
        if (name != "connection") continue;
        connection = connection ? *connection + "," + value : value;
    }
    std::optional<std::string> content_type;
    Pairs headers;
    for (auto& [name, value] : reply.head) {
        if (name == "content-type") {
            if (!content_type) content_type = std::move(value);
            continue;
        }
        if (!end_to_end(name, connection) || !header_text(value)) continue;
        headers.emplace_back(std::move(name), std::move(value));
    }
    if (content_type && !header_text(*content_type)) content_type.reset();
    AwsResponse out(static_cast<std::uint16_t>(reply.status),
                    content_type ? std::move(*content_type) : std::string(octet_stream),
                    std::move(body));
    out.headers = std::move(headers);
    return out;
}

// One exchange on a connection that holds the written request: reads the reply by `deadline`.
// `keep` tells whether the connection may carry the next request.
struct Outcome {
    std::optional<AwsResponse> response;
    bool timed_out = false;
    bool answered = false;  // some byte of a reply came
    bool keep = false;
};

// Reads more of the reply: false at its end (`closed`), on failure or at the deadline. The first
// read after the request waits before it reads, as the target has had no time to answer yet.
bool read_more(int fd, Reply& reply, Clock::time_point deadline, Outcome& outcome, bool& closed) {
    char buffer[read_size];
    bool wait_first = !outcome.answered && reply.bytes.empty();
    while (true) {
        if (wait_first) {
            wait_first = false;
            const auto wait = await(fd, POLLIN, deadline);
            if (wait == Wait::timed_out) outcome.timed_out = true;
            if (wait != Wait::ready) return false;
        }
        const auto got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            reply.bytes.append(buffer, static_cast<std::size_t>(got));
            outcome.answered = true;
            return true;
        }
        if (got == 0) {
            closed = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        wait_first = true;
    }
}

Outcome exchange(int fd, bool head_request, Clock::time_point deadline) {
    Outcome outcome;
    Reply reply;
    bool closed = false;
    // Heads up to the final one; interim 1xx heads (but 101) come before it.
    while (true) {
        const auto step = parse_head(reply);
        if (step == Step::broken) return outcome;
        if (step == Step::done) {
            if (reply.status >= 200 || reply.status == 101) break;
            continue;
        }
        if (closed || !read_more(fd, reply, deadline, outcome, closed)) return outcome;
    }
    const auto framed = framing(reply, head_request);
    if (!framed) return outcome;
    std::string body;
    switch (framed->kind) {
        case Framing::Kind::none:
            break;
        case Framing::Kind::length: {
            if (framed->length > max_reply_bytes) return outcome;
            const auto length = static_cast<std::size_t>(framed->length);
            reply.bytes.reserve(reply.at + length);
            while (reply.bytes.size() - reply.at < length) {
                if (closed || !read_more(fd, reply, deadline, outcome, closed)) return outcome;
            }
            body.assign(reply.bytes, reply.at, length);
            reply.at += length;
            break;
        }
        case Framing::Kind::chunked: {
            bool too_large = false;
            while (true) {
                const auto step = dechunk(reply, body, too_large);
                if (step == Step::broken) return outcome;
                if (step == Step::done) break;
                if (closed || !read_more(fd, reply, deadline, outcome, closed)) return outcome;
            }
            break;
        }
        case Framing::Kind::until_close: {
            while (!closed) {
                if (reply.bytes.size() - reply.at > max_reply_bytes) return outcome;
                if (!read_more(fd, reply, deadline, outcome, closed) && !closed) return outcome;
            }
            if (reply.bytes.size() - reply.at > max_reply_bytes) return outcome;
            body.assign(reply.bytes, reply.at);
            reply.at = reply.bytes.size();
            break;
        }
    }
    // Bytes past the reply, or a close, leave the connection unfit for another request.
    outcome.keep = framed->keeps && !closed && reply.at == reply.bytes.size();
    outcome.response = response(reply, std::move(body));
    return outcome;
}

}  // namespace

bool method_token(std::string_view method) { return token(method); }

HttpForwarder::HttpForwarder(std::size_t kept_connections)
    : shared_(std::make_unique<Shared>(kept_connections)) {}

HttpForwarder::~HttpForwarder() = default;

SendResult HttpForwarder::send(std::string_view url, const AwsRequest& request,
                               std::chrono::milliseconds limit) const {
    if (!method_token(request.method)) return SendFailure{};
    const auto to = destination(url);
    if (!to) return SendFailure{};
    const bool head_request = request.method == "HEAD";
    // A body goes with its length; so does an empty one the client framed, and none else.
    const bool sends_body =
        !head_request && (!request.body.empty() || request.headers.contains("content-length") ||
                          request.headers.contains("transfer-encoding"));
    auto head = request_head(request, *to, sends_body);
    if (!head) return SendFailure{};
    const auto deadline = Clock::now() + std::max(std::chrono::milliseconds(1), limit);

    while (true) {
        // A kept connection first, the newest; one the target closed meanwhile is dropped.
        UniqueFd connection;
        bool kept = false;
        while (auto idle = shared_->pool.take(to->origin)) {
            if (still_open(idle.get())) {
                connection = std::move(idle);
                kept = true;
                break;
            }
        }
        if (!connection) {
            bool timed_out = false;
            const auto connect_by =
                std::min(deadline, Clock::now() + std::chrono::milliseconds(connect_limit));
            connection = dial(to->address, connect_by, timed_out);
            if (!connection) return SendFailure{timed_out};
        }
        const auto body = request.body.view();
        iovec parts[2] = {{head->data(), head->size()},
                          {const_cast<char*>(body.data()), sends_body ? body.size() : 0}};
        const auto written = write_all(connection.get(), parts, sends_body && !body.empty() ? 2 : 1,
                                       deadline);
        if (written == Written::timed_out) return SendFailure{true};
        // A kept connection that took no byte of the request is replaced: nothing of it was
        // sent. Once the target was given any of it, the request is not sent again.
        if (written == Written::none && kept) continue;
        if (written != Written::all) return SendFailure{};
        auto outcome = exchange(connection.get(), head_request, deadline);
        if (!outcome.response) return SendFailure{outcome.timed_out};
        if (outcome.keep) shared_->pool.give(to->origin, std::move(connection));
        return std::move(*outcome.response);
    }
}

}  // namespace quoravin::clients::alb_http
