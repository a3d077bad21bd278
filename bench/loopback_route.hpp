// A loopback TCP listener standing for a local route (a region's or an Outpost's process) in the
// benchmarks: the probes' connections complete in its backlog and wait there until `drain`,
// which the benchmarks call outside their timed parts. For benchmarks only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quoravin::bench {

struct LoopbackRoute {
    LoopbackRoute() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        ::listen(fd, 4096);
    }
    ~LoopbackRoute() { ::close(fd); }
    LoopbackRoute(const LoopbackRoute&) = delete;
    LoopbackRoute& operator=(const LoopbackRoute&) = delete;
    void drain() const {
        for (int accepted; (accepted = ::accept(fd, nullptr, nullptr)) >= 0;) ::close(accepted);
    }
    int fd = -1;
    std::uint16_t port = 0;
};

}  // namespace quoravin::bench
