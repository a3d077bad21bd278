#include "services/ecs/relay/task_ports.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clients/client_error.hpp"

#include "services/ecs/relay/directory.hpp"
#include "test_support/loopback_echo.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ecs::relay {
namespace {

using namespace std::chrono_literals;
using test_support::connect_loopback;
using test_support::exchange;

const std::string task =
    "arn:aws:ecs:us-east-1:000000000000:task/demo/0123456789abcdef0123456789abcdef";
const std::string other =
    "arn:aws:ecs:us-east-1:000000000000:task/demo/fedcba9876543210fedcba9876543210";

// A port of 127.0.0.1 that nothing listens on now.
std::uint16_t free_port() {
    test_support::LoopbackEcho gone;
    return gone.port();
}

TEST(TaskPorts, JoinsEachHostPortToTheTaskRelayUntilClosed) {
    test_support::TempDirectory temp;
    auto directory = test_support::long_directory(temp.path(), 200);  // past sun_path's 108 bytes
    test_support::LoopbackEcho echo;
    TaskPorts ports;
    // The ports are bound before the relay runs: until it listens, connections are closed.
    auto bindings = ports.open(task, directory, {{echo.port(), std::nullopt}});
    ASSERT_EQ(1u, bindings.size());
    EXPECT_EQ(echo.port(), bindings[0].container_port);
    EXPECT_NE(0, bindings[0].host_port);
    EXPECT_EQ(bindings, ports.bindings(task));
    auto early = connect_loopback(bindings[0].host_port);
    ASSERT_TRUE(early);
    EXPECT_EQ(std::optional<std::string>(""), exchange(early.get(), "too soon"));

    test_support::RelayProgram relay(
        QUORAVIN_ECS_RELAY, temp / "errors",
        {"--dir", directory.string(), "--in", std::to_string(echo.port())});
    ASSERT_TRUE(await_ready(directory, 10s)) << test_support::read_file(temp / "errors");
    for (const std::string sent : {"hello", ""}) {
        auto connection = connect_loopback(bindings[0].host_port);
        ASSERT_TRUE(connection);
        EXPECT_EQ(std::optional<std::string>("echo:" + sent), exchange(connection.get(), sent));
    }

    // Closing cuts a joined connection and stops the listener.
    auto held = connect_loopback(bindings[0].host_port);
    ASSERT_TRUE(held);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (echo.accepted() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(3u, echo.accepted());
    ports.close(task);
    EXPECT_EQ(std::optional<std::string>(""), test_support::read_to_end(held.get()));
    EXPECT_FALSE(connect_loopback(bindings[0].host_port));
    EXPECT_TRUE(ports.bindings(task).empty());
    ports.close(task);  // closing twice is harmless
}

TEST(TaskPorts, OutJoinsTheTaskRelayToTheEndpointPortOfTheHostUntilClosed) {
    test_support::TempDirectory temp;
    auto directory = test_support::long_directory(temp.path(), 200);  // past sun_path's 108 bytes
    test_support::LoopbackEcho endpoint("endpoint:");
    test_support::write_file(directory / "out", "left by an earlier relay");
    TaskPorts ports;
    EXPECT_TRUE(ports.open(task, directory, {}, endpoint.port()).empty());
    struct stat info {};
    ASSERT_EQ(0, ::lstat((directory / "out").c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(0600u, info.st_mode & 0777);

    // The relay holds the endpoint's port on the task's own address (127.0.0.2 here: the echo
    // server holds it on 127.0.0.1) and carries it to `out`, which the server joins to the host.
    test_support::RelayProgram relay(QUORAVIN_ECS_RELAY, temp / "errors",
                                     {"--dir", directory.string(), "--in", "--out",
                                      std::to_string(endpoint.port()), "--inside", "127.0.0.2"});
    ASSERT_TRUE(await_ready(directory, 10s)) << test_support::read_file(temp / "errors");
    for (const std::string sent : {"GET /_quoravin/workload-credentials/x HTTP/1.1\r\n\r\n", ""}) {
        auto direct = test_support::connect_in(directory, "out");
        ASSERT_TRUE(direct);
        EXPECT_EQ(std::optional<std::string>("endpoint:" + sent), exchange(direct.get(), sent));
        auto inside = connect_loopback(endpoint.port(), "127.0.0.2");
        ASSERT_TRUE(inside);
        EXPECT_EQ(std::optional<std::string>("endpoint:" + sent), exchange(inside.get(), sent));
    }

    // A joined connection is cut, and `out` is gone with the task's ports.
    auto held = test_support::connect_in(directory, "out");
    ASSERT_TRUE(held);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (endpoint.accepted() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(5u, endpoint.accepted());
    ports.close(task);
    EXPECT_EQ(std::optional<std::string>(""), test_support::read_to_end(held.get()));
    EXPECT_NE(0, ::lstat((directory / "out").c_str(), &info));
    auto after = connect_loopback(endpoint.port(), "127.0.0.2");
    ASSERT_TRUE(after);
    EXPECT_EQ(std::optional<std::string>(""), exchange(after.get(), "after"));
    EXPECT_EQ(5u, endpoint.accepted());

    // When `out` cannot be had (a directory holds the name), the open fails with nothing left
    // open.
    auto blocked = temp / "blocked";
    std::filesystem::create_directories(blocked / "out" / "kept");
    auto fixed = free_port();
    EXPECT_THROW(ports.open(other, blocked, {{80, fixed}}, endpoint.port()),
                 clients::ClientError);
    EXPECT_TRUE(ports.bindings(other).empty());
    EXPECT_FALSE(connect_loopback(fixed));
}

TEST(TaskPorts, FixedHostPortIsTheTasksAloneAndABusyOneIsNamed) {
    test_support::TempDirectory temp;
    TaskPorts ports;
    auto fixed = free_port();
    auto opened = ports.open(task, temp.path(), {{8080, fixed}, {9090, std::nullopt}});
    ASSERT_EQ(2u, opened.size());
    EXPECT_EQ((PortBinding{8080, fixed}), opened[0]);
    EXPECT_EQ(9090, opened[1].container_port);
    EXPECT_NE(fixed, opened[1].host_port);

    // A second task asking the same port: refused naming the port and its cause, with what
    // the call had bound before the busy port closed again.
    auto first = free_port();
    try {
        ports.open(other, temp.path(), {{80, first}, {8080, fixed}});
        FAIL() << "the busy port was bound";
    } catch (const PortError& error) {
        EXPECT_EQ(fixed, error.host_port());
        EXPECT_EQ("Address already in use", error.cause());
        EXPECT_EQ("host port " + std::to_string(fixed) + ": Address already in use",
                  std::string(error.what()));
    }
    EXPECT_TRUE(ports.bindings(other).empty());
    EXPECT_EQ((std::vector<PortBinding>{{80, first}}),
              ports.open(other, temp.path(), {{80, first}}));

    // Once the first task's ports are closed the port is free for the other.
    ports.close(task);
    EXPECT_EQ((std::vector<PortBinding>{{8080, fixed}}),
              ports.open(other, temp.path(), {{8080, fixed}}));
    EXPECT_EQ((std::vector<PortBinding>{{8080, fixed}}), ports.bindings(other));
    EXPECT_FALSE(connect_loopback(first));  // the reopened task's earlier ports are closed
}

}  // namespace
}  // namespace quoravin::services::ecs::relay
