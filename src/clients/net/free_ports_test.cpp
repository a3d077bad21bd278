#include "clients/net/free_ports.hpp"

#include <gtest/gtest.h>

#include "clients/client_error.hpp"
#include "clients/unique_fd.hpp"
#include "test_support/loopback_server.hpp"

namespace quoravin::clients::net {
namespace {

// A socket listening on 127.0.0.1 on a port the kernel chose.
struct Listening {
    Listening() : port(test_support::listen_on_loopback(fd, 1)) {}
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
