/*
 * Turns a textual "host:port" into a bound TCP listener or UDP socket, and turns accepted
 * connections into transports paired with their peer's address. Both bind functions go through one
 * path that splits the text, resolves the host and tries each result until one binds; failures
 * there throw BindError. Accepting reports its failure as an errno value in the result instead.
 * Descriptors are created non-blocking and close-on-exec, and a listener holding -1 owns nothing.
 */
#include "clients/net/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace quoravin::clients::net {

namespace {

std::string error_text(int error) { return std::strerror(error); }

// Splits "host:port" and "[v6]:port"; the port must be a decimal number up to 65535.
bool split(std::string_view address, std::string& host, std::string& port) {
    std::string_view host_part;
    std::string_view port_part;
    // For "[::1]:80" the bracket closes at index 4, so the host is the 3 characters from index 1,
    // "::1", and the port starts at index 6, "80".
    if (!address.empty() && address.front() == '[') {
        auto close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() ||
            address[close + 1] != ':') {
            return false;
        }
        host_part = address.substr(1, close - 1);
        port_part = address.substr(close + 2);
    } else {
        auto colon = address.rfind(':');
        if (colon == std::string_view::npos) return false;
        host_part = address.substr(0, colon);
        port_part = address.substr(colon + 1);
        // An IPv6 address without brackets is ambiguous: "::1:80" would split at its last colon
        // into "::1" and "80", so a host that still holds a colon is refused.
        if (host_part.find(':') != std::string_view::npos) return false;
    }
    // from_chars takes no sign or leading space, and the end check refuses trailing text such as
    // "80x". Port 0 passes and lets the kernel choose.
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_part.data(), port_part.data() + port_part.size(), value);
    if (port_part.empty() || ec != std::errc() || end != port_part.data() + port_part.size() ||
        value > 65535) {
        return false;
    }
    // The outputs are written only on success; a refused address leaves them untouched.
    host = std::string(host_part);
    port = std::string(port_part);
    return true;
}

// IPv6 gets brackets, as in "[::1]:80", so that the result can be split again.
std::string format(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    const auto& a = reinterpret_cast<const sockaddr_in&>(storage);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Resolves `address` and binds a socket of `type` to the first of its addresses that binds
// (listening, for a stream socket). Throws BindError with the last cause.
int bind_socket(std::string_view address, int type) {
    std::string host;
    std::string port;
    if (!split(address, host, port)) throw BindError("invalid socket address");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    // The port is already known to be digits, so no service name lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        // For EAI_SYSTEM the real cause is in errno; the other codes have their own texts.
        throw BindError(status == EAI_SYSTEM ? error_text(errno) : gai_strerror(status));
    }
    // This text survives only when the list is empty, since each failed attempt replaces it.
    std::string last_error = "could not resolve to any address";
    for (auto* entry = found; entry != nullptr; entry = entry->ai_next) {
        int fd = ::socket(entry->ai_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            last_error = error_text(errno);
            continue;
        }
        if (type == SOCK_STREAM) {
            // As every server does: a restart must not wait for old connections in TIME_WAIT.
            int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        if (::bind(fd, entry->ai_addr, entry->ai_addrlen) == 0 &&
            (type != SOCK_STREAM || ::listen(fd, SOMAXCONN) == 0)) {
            freeaddrinfo(found);
            return fd;
        }
        // Taken before close, which may overwrite errno.
        last_error = error_text(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    throw BindError(last_error);
}

// Gives an empty string when the socket cannot be queried, as for a closed listener.
std::string bound_address(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
    return format(storage);
}

}  // namespace

TcpListener TcpListener::bind(std::string_view address) {
    return TcpListener(bind_socket(address, SOCK_STREAM));
}

UdpSocket UdpSocket::bind(std::string_view address) {
    return UdpSocket(clients::UniqueFd(bind_socket(address, SOCK_DGRAM)));
}

std::string UdpSocket::local_address() const { return bound_address(fd_.get()); }

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TcpListener::~TcpListener() { close(); }

void TcpListener::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, or the destructor after one, harmless: the number may by then belong
    // to another descriptor.
    fd_ = -1;
}

std::string TcpListener::local_address() const { return bound_address(fd_); }

Accepted TcpListener::accept() {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // The flags are given again because on Linux an accepted socket does not inherit them from the
    // listener.
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&storage), &length,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    Accepted out;
    if (fd < 0) {
        // With no connection waiting this is EAGAIN, because the listener is non-blocking.
        out.error = errno;
        return out;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    out.transport = std::make_unique<PlainTransport>(fd);
    out.peer = peer_address(storage);
    return out;
}

PeerAddress peer_address(const sockaddr_storage& storage) {
    PeerAddress peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        peer.port = ntohs(a.sin6_port);
    } else {
        const auto& a = reinterpret_cast<const sockaddr_in&>(storage);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        peer.port = ntohs(a.sin_port);
    }
    // The address stays without brackets, unlike in format, because the port is kept apart.
    peer.ip = text;
    return peer;
}

// Asks the kernel, so a listener bound to port 0 reports the port really chosen; 0 means the query
// failed.
std::uint16_t TcpListener::port() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
}

}  // namespace quoravin::clients::net
