/*
 * Turns each recv or sendmsg on a connection's non-blocking socket into an Io state, so that the
 * server, not this code, decides when to poll, go on or close.
 */
#include "clients/net/transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quoravin::clients::net {

PlainTransport::~PlainTransport() {
    if (fd_ >= 0) ::close(fd_);
}

int PlainTransport::release() {
    int fd = fd_;
    // The destructor skips -1, which leaves the caller as the socket's one owner.
    fd_ = -1;
    return fd;
}

Transport::Io PlainTransport::read(void* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd_, data, size, 0);
        if (n > 0) return {Io::State::done, static_cast<std::size_t>(n)};
        if (n == 0) return {Io::State::eof, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::State::want_read, 0};
        return {Io::State::failed, 0};
    }
}

Transport::Io PlainTransport::write(const iovec* pieces, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
        // MSG_NOSIGNAL makes a write to a gone peer fail with EPIPE instead of raising SIGPIPE,
        // which by default ends the process.
        ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n >= 0) return {Io::State::done, static_cast<std::size_t>(n)};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::State::want_write, 0};
        return {Io::State::failed, 0};
    }
}

}  // namespace quoravin::clients::net
