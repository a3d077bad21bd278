#include "services/ecs/relay/task_ports.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "clients/client_error.hpp"
#include "clients/docker/docker_cli.hpp"
#include "models/workload.hpp"
#include "services/ecs/relay/directory.hpp"
#include "test_support/loopback_echo.hpp"
#include "test_support/standin_state.hpp"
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

// Waits up to ten seconds for `echo` to have accepted `count` connections; the count it reached.
std::size_t accepted_within(const test_support::LoopbackEcho& echo, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (echo.accepted() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return echo.accepted();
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
    ASSERT_EQ(3u, accepted_within(echo, 3));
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
    ASSERT_EQ(5u, accepted_within(endpoint, 5));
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
    EXPECT_THROW(ports.open(other, blocked, {{80, fixed}}, endpoint.port()), clients::ClientError);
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

// The stand-in docker of the tests, its relay image running the built relay.
class TaskPortsOnStandIn : public test_support::StandInStateTest {
  protected:
    TaskPortsOnStandIn() : StandInStateTest("DOCKER_STANDIN_STATE") {}

    void SetUp() override {
        StandInStateTest::SetUp();
        // Reaches the URL of $U with a bare exchange: its host and the answer, on one line.
        std::string program =
            "import os, socket, urllib.parse\n"
            "u = urllib.parse.urlsplit(os.environ['U'])\n"
            "s = socket.create_connection((u.hostname, u.port))\n"
            "s.sendall(u.path.encode()); s.shutdown(socket.SHUT_WR)\n"
            "answer = b''\n"
            "while (chunk := s.recv(65536)): answer += chunk\n"
            "print(u.hostname, answer.decode(), flush=True)\n";
        std::ofstream(state_ + "/images.json")
            << nlohmann::json{{"standin/reach", {"python3", "-c", program}}}.dump();
        std::ofstream(state_ + "/settings.json")
            << nlohmann::json{{"relay", QUORAVIN_ECS_RELAY}}.dump();
    }
    void TearDown() override {
        try {
            clients::Shell(QUORAVIN_DOCKER_STANDIN, "DOCKER_").run({"prune"});
        } catch (const clients::ClientError&) {
        }
        StandInStateTest::TearDown();
    }

    clients::docker::DockerCli cli_{QUORAVIN_DOCKER_STANDIN};
};

TEST_F(TaskPortsOnStandIn, AContainerReachesTheEndpointAtItsLoopbackUrlThroughTheRelay) {
    test_support::TempDirectory temp;
    auto directory = make_directory(temp.path(), "0123abcd");
    test_support::LoopbackEcho endpoint("endpoint:");
    auto at = workload_endpoint("http://127.0.0.1:" + std::to_string(endpoint.port()));
    ASSERT_TRUE(at);
    TaskPorts ports;
    ports.open(task, directory, {}, at->port);

    auto relay = clients::containers::ContainerSpec::make("t.relay", "quoravin/ecs-relay:1");
    relay.network = "none";
    relay.mounts.push_back({directory.string(), std::string(mount_target), false});
    relay.hosts.emplace_back(std::string(models::workload::container_host),
                             std::string(models::workload::container_host_address));
    relay.command = relay_arguments({}, at->port);
    cli_.run(relay);
    ASSERT_TRUE(await_ready(directory, 10s));

    auto app = clients::containers::ContainerSpec::make("t.app", "standin/reach");
    app.network = "container:t.relay";
    app.env = {{"U", at->inside_url() + "/_quoravin/workload-credentials/abc"}};
    cli_.run(app);
    std::string said;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (said.empty() && std::chrono::steady_clock::now() < deadline) {
        said = cli_.logs("t.app");
        if (said.empty()) std::this_thread::sleep_for(20ms);
    }
    // The namespace's own address, not the host's: the way led through the relay.
    EXPECT_TRUE(said.starts_with("127.77.")) << said;
    EXPECT_TRUE(said.ends_with(" endpoint:/_quoravin/workload-credentials/abc")) << said;
    EXPECT_EQ(1u, endpoint.accepted());

    // docker keeps host entries off a container that joins another's network.
    auto hosted = app;
    hosted.name = "t.hosted";
    hosted.hosts = relay.hosts;
    try {
        cli_.run(hosted);
        FAIL() << "a host entry was taken beside a joined network";
    } catch (const clients::ClientError& error) {
        EXPECT_NE(std::string(error.what()).find("custom host-to-IP mapping"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace quoravin::services::ecs::relay
