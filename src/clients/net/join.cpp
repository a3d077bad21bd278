#include "clients/net/join.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace quoravin::clients::net {

namespace {

constexpr std::size_t join_buffer_bytes = 64 * 1024;

// One direction of a join: what was read from `from` and not yet written to `to`.
struct Flow {
    Flow(int from_fd, int to_fd) : from(from_fd), to(to_fd) {}

    int from;
    int to;
    char bytes[join_buffer_bytes];
    std::size_t start = 0;
    std::size_t end = 0;
    bool input_open = true;
    bool done = false;

    bool pending() const { return start < end; }
    bool wants_input() const { return !done && input_open && !pending(); }

    // Once the input ended and everything read went out, the peer of `to` is told so.
    void finish_if_drained() {
        if (!input_open && !pending() && !done) {
            ::shutdown(to, SHUT_WR);
            done = true;
        }
    }

    // Reads what is there; false when the join must end.
    bool fill() {
        ssize_t got = ::recv(from, bytes, sizeof bytes, 0);
        if (got > 0) {
            start = 0;
            end = static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            input_open = false;
            finish_if_drained();
            return true;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }

    // Writes what the socket takes; false when the join must end.
    bool drain() {
        ssize_t wrote = ::send(to, bytes + start, end - start, MSG_NOSIGNAL);
        if (wrote >= 0) {
            start += static_cast<std::size_t>(wrote);
            finish_if_drained();
            return true;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
};

void make_non_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

void join(int a, int b) {
    make_non_blocking(a);
    make_non_blocking(b);
    // Two 64 KiB buffers: kept off the stack of the (many) joining threads.
    auto forward = std::make_unique<Flow>(a, b);
    auto backward = std::make_unique<Flow>(b, a);
    while (!forward->done || !backward->done) {
        // A socket nothing is wanted of is left out: a peer gone there would wake every poll,
        // and the next read or write of it reports that anyway.
        pollfd polled[2] = {{a, 0, 0}, {b, 0, 0}};
        if (forward->wants_input()) polled[0].events |= POLLIN;
        if (backward->pending()) polled[0].events |= POLLOUT;
        if (backward->wants_input()) polled[1].events |= POLLIN;
        if (forward->pending()) polled[1].events |= POLLOUT;
        for (auto& entry : polled) {
            if (entry.events == 0) entry.fd = -1;
        }
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((polled[0].revents | polled[1].revents) & POLLNVAL) break;
        // A hang-up or an error shows up as the read or write that follows ending or failing.
        constexpr short readable = POLLIN | POLLHUP | POLLERR;
        constexpr short writable = POLLOUT | POLLHUP | POLLERR;
        bool go_on = true;
        if (go_on && (polled[0].revents & readable) && forward->wants_input())
            go_on = forward->fill();
        if (go_on && (polled[1].revents & readable) && backward->wants_input())
            go_on = backward->fill();
        if (go_on && (polled[1].revents & writable) && forward->pending()) go_on = forward->drain();
        if (go_on && (polled[0].revents & writable) && backward->pending())
            go_on = backward->drain();
        if (!go_on) break;
    }
}

bool ConnectionSlots::take() {
    std::size_t used = used_.load();
    while (used < most_) {
        if (used_.compare_exchange_weak(used, used + 1)) return true;
    }
    return false;
}

void ConnectionSlots::give() { used_.fetch_sub(1); }

int dial_tcp(in_addr address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr = address;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int dial_unix(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace quoravin::clients::net
