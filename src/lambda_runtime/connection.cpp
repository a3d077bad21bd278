#include "lambda_runtime/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quoravin::lambda_runtime {
namespace {

const char* reason_of(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        default: return "Status";
    }
}

bool send_reply(int fd, const Reply& reply, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keep_alive) {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    return write_all(fd, head) && write_all(fd, reply.body);
}

// A connection the screen refused keeps its thread and its place among the connections only
// for a moment: its reply goes out once the request's head is in (or the moment has passed),
// and what the peer sends after it is read and dropped until then, so that no reset cuts the
// reply short.
void refuse(int fd, const Reply& reply) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    timeval tick{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    char chunk[4096];
    // The newest bytes, after the last three of those before them: a head's end can span reads.
    std::string seen;
    bool head_in = false;
    auto read_some = [&]() -> bool {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            if (seen.size() > 3) seen.erase(0, seen.size() - 3);
            seen.append(chunk, static_cast<std::size_t>(got));
            head_in = head_in || seen.find("\r\n\r\n") != std::string::npos;
            return true;
        }
        return got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
    };
    while (!head_in && Clock::now() < deadline && read_some()) {
    }
    if (!send_reply(fd, reply, false)) return;
    ::shutdown(fd, SHUT_WR);
    while (Clock::now() < deadline && read_some()) {
    }
}

void serve_connection(int fd, const Limits& limits, const Handlers& handlers) {
    if (handlers.screen) {
        if (const auto refusal = handlers.screen(fd)) {
            refuse(fd, *refusal);
            return;
        }
    }
    RequestReader reader(limits.max_head, limits.max_body);
    std::string chunk(64 * 1024, '\0');
    Verdict verdict = reader.feed({});
    bool continued = false;
    while (true) {
        while (verdict == Verdict::More) {
            if (!continued && reader.wants_continue()) {
                continued = true;
                if (!write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
                    return;
                }
            }
            ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;
            }
            verdict = reader.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        }
        if (verdict == Verdict::Reject) {
            send_reply(fd, handlers.rejected(reader.status(), reader.rejected_head()), false);
            return;
        }
        Request request = reader.take();
        continued = false;
        Reply reply = handlers.respond(request);
        if (!send_reply(fd, reply, request.keep_alive) || !request.keep_alive) {
            return;
        }
        verdict = reader.feed({});
    }
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (wrote < 0 && errno == ENOTSOCK) {
            wrote = ::write(fd, bytes.data(), bytes.size());
        }
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

int listen_on(const std::string& address) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("the listen address must be ADDRESS:PORT: " + address);
    }
    std::string host = address.substr(0, colon);
    std::string port_text = address.substr(colon + 1);
    char* end = nullptr;
    unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
    if (port_text.empty() || *end != '\0' || port > 65535) {
        throw std::runtime_error("invalid port in listen address: " + address);
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        family = AF_INET6;
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &six->sin6_addr) != 1) {
            throw std::runtime_error("invalid address in listen address: " + address);
        }
        length = sizeof(sockaddr_in6);
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&storage);
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &four->sin_addr) != 1) {
            throw std::runtime_error("invalid address in listen address: " + address);
        }
        length = sizeof(sockaddr_in);
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 128) != 0) {
        std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + address + ": " + reason);
    }
    return fd;
}

std::uint16_t port_of(int socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length);
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

void serve(int listener, Limits limits, Handlers handlers, int most) {
    struct Shared {
        Limits limits;
        Handlers handlers;
        std::atomic<int> open{0};
    };
    auto shared = std::make_shared<Shared>();
    shared->limits = limits;
    shared->handlers = std::move(handlers);
    auto& open_connections = shared->open;
    while (true) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                continue;
            }
            return;
        }
        if (open_connections.fetch_add(1) >= most) {
            open_connections.fetch_sub(1);
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (limits.idle_seconds > 0) {
            timeval limit{limits.idle_seconds, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
        std::thread([fd, shared] {
            serve_connection(fd, shared->limits, shared->handlers);
            ::close(fd);
            shared->open.fetch_sub(1);
        }).detach();
    }
}

}  // namespace quoravin::lambda_runtime
