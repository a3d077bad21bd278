#include "clients/net/free_ports.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "clients/client_error.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::clients::net {
namespace {

// A socket listening on 127.0.0.1 on a port the kernel chose.
struct Listening {
    Listening() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(::listen(fd.get(), 1), 0);
        port = ntohs(address.sin_port);
    }
    UniqueFd fd;
    std::uint16_t port = 0;
};

TEST(KernelPorts, APortIsInUseWhileSomethingListensOnIt) {
    const KernelPorts ports;
    std::uint16_t port = 0;
    {
        const Listening listener;
        port = listener.port;
        EXPECT_TRUE(ports.in_use("127.0.0.1", port));
    }
    EXPECT_FALSE(ports.in_use("127.0.0.1", port));
    EXPECT_FALSE(ports.in_use("127.0.0.1", ports.free_port("127.0.0.1")));
    EXPECT_THROW(ports.in_use("localhost", port), ClientError);
}

}  // namespace
}  // namespace quoravin::clients::net
