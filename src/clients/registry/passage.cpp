/*
 * Carries out one HTTP/1.1 exchange over a fresh unix-socket connection, in a fixed order:
 * connect, send the head, send the body, read the answer's head, then choose how its body is
 * delivered. A failed send does not end the exchange, because the peer may already have answered,
 * so `pass` goes on to read. Bytes that arrive together with the head are handed on to whichever
 * body path follows, so none are lost between the two. Chunked and unframed bodies are collected
 * in memory under a limit, while a body of declared length leaves with the socket inside a stream
 * that the caller reads later.
 */
#include "clients/registry/passage.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "clients/client_error.hpp"
#include "clients/unique_fd.hpp"
#include "models/decimal.hpp"
#include "models/hex.hpp"
#include "models/hex_digit.hpp"

namespace quoravin::clients::registry {

namespace passing {

constexpr std::string_view failed = "registry request failed: ";

ClientError failure(std::string_view what) { return ClientError(std::string(failed) + std::string(what)); }

// ASCII case only, which is enough for header names. The sizes are compared first because
// std::equal reads as many characters from `right` as `left` has.
bool lower_equal(std::string_view left, std::string_view right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
           });
}

// True for headers that describe this one connection rather than the message. They are dropped in
// both directions: `pass` writes its own framing on the request, and a copy from the caller would
// contradict it.
bool framing(std::string_view name) {
    for (const auto* own : {"content-length", "transfer-encoding", "connection", "keep-alive",
                            "te", "trailer", "upgrade", "expect"}) {
        if (lower_equal(name, own)) return true;
    }
    return false;
}

UniqueFd connect_socket(const std::string& path, std::chrono::milliseconds io_limit) {
    sockaddr_un address{};
    // The size must stay below that of sun_path, so that the zeroed address still ends in a null
    // byte after the copy. With the 108 bytes Linux gives it, a path of 107 passes and one of 108
    // is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        throw failure("the socket path does not fit");
    }
    // Close-on-exec keeps the connection out of programs that this process starts meanwhile; a
    // copy held there would keep the socket open after this end closes it.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw failure(std::strerror(errno));
    timeval limit{};
    // Splits milliseconds into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    // The kernel reads a zero timeval as no timeout at all, so `io_limit` has to be positive to
    // bound a wait.
    limit.tv_sec = static_cast<time_t>(io_limit.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((io_limit.count() % 1000) * 1000);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) {
            // The separate type lets a caller tell this case, where no request byte has left, from
            // failures later in the exchange.
            throw RegistryUnreachable(std::string(failed) + std::strerror(errno));
        }
    }
    return fd;
}

// False once the peer no longer takes bytes (it may have answered early).
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process. A send may take only part of the bytes, hence the loop.
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Bytes received, 0 at the end; throws on a failure or a stall past the socket's limit.
std::size_t receive(int fd, char* data, std::size_t size) {
    while (true) {
        const auto got = ::recv(fd, data, size, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        // A receive timeout set by `connect_socket` surfaces as EAGAIN or EWOULDBLOCK on this
        // blocking socket, so those two mean a stall.
        throw failure(errno == EAGAIN || errno == EWOULDBLOCK ? "the registry stalled"
                                                              : std::strerror(errno));
    }
}

void send_body(int fd, models::body_stream::BodyReader& body) {
    // Must agree with the header `pass` has already sent, which is chosen by the same test on the
    // declared length.
    const bool chunked = !body.declared_length();
    std::string buffer(64 * 1024, '\0');
    while (true) {
        const auto got = body.read_some(buffer.data(), buffer.size());
        // Leaving before anything is sent matters for chunks: one of size zero would mark the end
        // of the body.
        if (got == 0) break;
        const std::string_view piece(buffer.data(), got);
        if (chunked) {
            // Each piece goes out as its size in hex, CRLF, the bytes, CRLF. When the peer stops
            // taking bytes the rest of the body stays unread, and `pass` turns to the answer.
            if (!send_all(fd, models::hex::number(got) + "\r\n") || !send_all(fd, piece) ||
                !send_all(fd, "\r\n")) {
                return;
            }
        } else if (!send_all(fd, piece)) {
            return;
        }
    }
    if (chunked) send_all(fd, "0\r\n\r\n");
}

// The rest of a body of `length` bytes: what came with the head, then the socket.
class SocketSource final : public models::body_stream::BodySource {
  public:
    // Takes ownership of the socket, so the connection lives as long as the stream and closes with
    // it.
    SocketSource(UniqueFd fd, std::string early, std::uint64_t length)
        : fd_(std::move(fd)), early_(std::move(early)), left_(length) {}

    std::size_t read(char* data, std::size_t size) override {
        if (left_ == 0) return 0;
        // Capped at what is left of the declared length, so surplus bytes from the peer are never
        // passed on as body.
        const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
        std::size_t got = 0;
        if (taken_ < early_.size()) {
            got = std::min(most, early_.size() - taken_);
            std::memcpy(data, early_.data() + taken_, got);
            taken_ += got;
        } else {
            got = receive(fd_.get(), data, most);
            // An end of the connection while bytes are still owed is an error; returning 0 would
            // look like a complete body.
            if (got == 0) throw failure("the registry ended the answer early");
        }
        left_ -= got;
        return got;
    }

  private:
    UniqueFd fd_;
    std::string early_;
    std::size_t taken_ = 0;
    std::uint64_t left_;
};

// Reads from `buffer` (then the socket) until `predicate` finds what it needs.
template <class Enough>
void fill(int fd, std::string& buffer, std::size_t limit, Enough&& enough) {
    char bytes[16 * 1024];
    while (!enough()) {
        // The size is checked before each read, so the buffer can pass `limit` by up to one read
        // of 16 KiB before this throws.
        if (buffer.size() > limit) throw failure("the answer is too large");
        const auto got = receive(fd, bytes, sizeof bytes);
        if (got == 0) throw failure("the registry closed the connection");
        buffer.append(bytes, got);
    }
}

// A chunked body decoded whole; `buffer` holds what came after the head.
std::string dechunk(int fd, std::string buffer) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        std::size_t line_end = 0;
        fill(fd, buffer, buffered_limit, [&] {
            line_end = buffer.find("\r\n", at);
            return line_end != std::string::npos;
        });
        // The line from `at` to CRLF holds the size in hex, optionally followed by ';' and
        // extensions, which are cut off: "1a;x" gives 1 * 16 + 10 = 26.
        auto size_text = std::string_view(buffer).substr(at, line_end - at);
        size_text = size_text.substr(0, size_text.find(';'));
        std::size_t size = 0;
        for (char c : size_text) {
            const int digit = models::hex_digit_value(c);
            // Testing the size before multiplying keeps it from wrapping around, however many
            // digits the peer sends.
            if (digit < 0 || size > buffered_limit) throw failure("a malformed chunked answer");
            size = size * 16 + static_cast<std::size_t>(digit);
        }
        at = line_end + 2;
        if (size == 0) return out;
        if (out.size() + size > buffered_limit) throw failure("the answer is too large");
        // Waits for the chunk's data and its closing CRLF. Consumed bytes stay in `buffer` and
        // only `at` moves on, so the limit here has room for the framing on top of the data.
        fill(fd, buffer, buffered_limit + head_limit, [&] { return buffer.size() >= at + size + 2; });
        out.append(buffer, at, size);
        at += size + 2;
    }
}

}  // namespace passing

using namespace passing;

Incoming pass(const std::string& socket_path, const Outgoing& request,
              std::chrono::milliseconds io_limit) {
    auto fd = connect_socket(socket_path, io_limit);
    std::string head = request.method + " " + request.target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) {
        if (!framing(name)) head += name + ": " + value + "\r\n";
    }
    if (request.body != nullptr) {
        if (const auto length = request.body->declared_length()) {
            head += "Content-Length: " + std::to_string(*length) + "\r\n";
        } else {
            head += "Transfer-Encoding: chunked\r\n";
        }
    }
    head += "Connection: close\r\n\r\n";
    if (send_all(fd.get(), head) && request.body != nullptr) send_body(fd.get(), *request.body);

    std::string buffer;
    std::size_t end = std::string::npos;
    // The predicate also stores the position in `end`. It searches from the start each time, so a
    // blank line split over two reads is still found.
    fill(fd.get(), buffer, head_limit, [&] { return (end = buffer.find("\r\n\r\n")) != std::string::npos; });
    // Keeps the CRLF of the last header line, so that every search for a line end below succeeds.
    const std::string_view text(buffer.data(), end + 2);
    Incoming answer;
    const auto status_end = text.find("\r\n");
    const auto status_line = text.substr(0, status_end);
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12) {
        throw failure("a malformed answer");
    }
    // In "HTTP/1.1 200 OK" the code is the three characters from index 9. The length check above
    // guarantees they exist.
    const auto status = models::decimal::parse_unsigned(status_line.substr(9, 3), 999);
    if (!status || *status < 100) throw failure("a malformed answer");
    answer.status = static_cast<std::uint16_t>(*status);

    std::optional<std::uint64_t> length;
    bool chunked = false;
    for (auto at = status_end + 2; at < text.size();) {
        const auto line_end = text.find("\r\n", at);
        const auto line = text.substr(at, line_end - at);
        at = line_end + 2;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = line.substr(0, colon);
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (lower_equal(name, "content-length")) {
            length = models::decimal::parse_unsigned(value);
            if (!length) throw failure("a malformed answer");
            if (request.method == "HEAD") answer.headers.emplace_back(name, value);
        } else if (lower_equal(name, "transfer-encoding")) {
            chunked = true;
        } else if (!framing(name)) {
            answer.headers.emplace_back(name, value);
        }
    }
    std::string rest = buffer.substr(end + 4);
    // These answers have no body whatever their headers say. A HEAD answer may announce a length,
    // and a stream built on it would wait for bytes that never come.
    if (request.method == "HEAD" || answer.status < 200 || answer.status == 204 ||
        answer.status == 304) {
        return answer;
    }
    if (chunked) {
        answer.body = dechunk(fd.get(), std::move(rest));
    } else if (length) {
        answer.length = *length;
        // The socket moves into the stream here; on every other path it closes when this function
        // returns.
        answer.stream = std::make_shared<SocketSource>(std::move(fd), std::move(rest), *length);
    } else {
        // Up to the end of the connection.
        char bytes[16 * 1024];
        while (true) {
            if (rest.size() > buffered_limit) throw failure("the answer is too large");
            const auto got = receive(fd.get(), bytes, sizeof bytes);
            if (got == 0) break;
            rest.append(bytes, got);
        }
        answer.body = std::move(rest);
    }
    return answer;
}

}  // namespace quoravin::clients::registry
