// A loopback TCP listener that stands for a local route being reachable (an Outpost online, a
// region's process up): connections complete in the kernel's backlog; closed, they are refused.
// Reopened on the same port, which it holds while closed. For tests only.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace quoravin::test_support {

class RouteListener {
  public:
    RouteListener() {
        // A port the system gives (to a probe, since a socket bound to port 0 gives its port up
        // when it stops listening), then bound by name: the listener keeps it while closed.
        for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) bind_free_port();
        EXPECT_GE(fd_, 0) << "no loopback port could be bound";
        if (fd_ >= 0) reopen();
    }
    ~RouteListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Connections are refused from now on. The socket stays bound, so no other process (another
    // test's server, listening on a port the system gave it) can take the port meanwhile.
    void close() {
        if (listening_) ::shutdown(fd_, SHUT_RD);
        listening_ = false;
    }
    void reopen() {
        ASSERT_EQ(::listen(fd_, 64), 0);
        listening_ = true;
    }
    // The listening socket (-1 while closed).
    int fd() const { return listening_ ? fd_ : -1; }
    std::string route() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void bind_free_port() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof address;
        const bool named =
            ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        ::close(probe);
        if (!named) return;
        // Without SO_REUSEADDR: while it does not listen, nobody else may bind the port either.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);  // taken since the probe: try another
            return;
        }
        fd_ = fd;
        port_ = ntohs(address.sin_port);
    }

    int fd_ = -1;
    bool listening_ = false;
    std::uint16_t port_ = 0;
};

}  // namespace quoravin::test_support
