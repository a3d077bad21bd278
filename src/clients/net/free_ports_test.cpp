#include "clients/net/free_ports.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>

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

// A socket of 127.0.0.1 bound to `port` (0: the kernel's pick), SO_REUSEADDR set when
// `shared`; its port, or 0 when the bind was refused.
std::uint16_t bind_loopback(UniqueFd& fd, std::uint16_t port, bool shared) {
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (shared) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(KernelPorts, AHeldPortIsNobodyElsesPickButAServerBindingItAsServersDoListensThere) {
    const KernelPorts ports;
    auto held = ports.hold_free_port("127.0.0.1");
    ASSERT_TRUE(held.hold);
    EXPECT_FALSE(ports.in_use("127.0.0.1", held.port));

    // Neither the kernel's picks nor a plain bind take it while it is held.
    std::set<std::uint16_t> picked;
    for (int pick = 0; pick < 2000; ++pick) picked.insert(ports.free_port("127.0.0.1"));
    EXPECT_EQ(picked.count(held.port), 0U);
    UniqueFd plain;
    EXPECT_EQ(bind_loopback(plain, held.port, false), 0);

    // A server that sets SO_REUSEADDR binds and listens, and keeps listening once the hold goes.
    UniqueFd server;
    ASSERT_EQ(bind_loopback(server, held.port, true), held.port);
    ASSERT_EQ(::listen(server.get(), 1), 0);
    EXPECT_TRUE(ports.in_use("127.0.0.1", held.port));
    held.hold.reset();
    EXPECT_TRUE(ports.in_use("127.0.0.1", held.port));
}

}  // namespace
}  // namespace quoravin::clients::net
