// The relay program itself, run as a child against loopback echo servers.
#include "ecs_relay/relay.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <list>

#include "services/ecs/relay/directory.hpp"
#include "test_support/loopback_echo.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::ecs_relay {
namespace {

using namespace std::chrono_literals;
using services::ecs::relay::await_ready;
using test_support::connect_in;
using test_support::exchange;
using test_support::RelayProgram;

void add_ports(std::vector<std::string>& words, std::initializer_list<std::uint16_t> ports) {
    for (auto port : ports) words.push_back(std::to_string(port));
}

// A port of 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
    std::uint16_t port;
    {
        test_support::LoopbackEcho gone;
        port = gone.port();
    }
    return port;
}

TEST(EcsRelay, JoinsEachSocketToItsContainerPortKeepingHalfClosesAndStopsOnSigterm) {
    test_support::TempDirectory temp;
    auto directory = test_support::long_directory(temp.path(), 200);  // past sun_path's 108 bytes
    test_support::LoopbackEcho first("first:");
    test_support::LoopbackEcho second("second:");
    auto refused = closed_port();
    std::vector<std::string> words{"--dir", directory.string(), "--in"};
    add_ports(words, {first.port(), second.port(), refused});
    RelayProgram relay(QUORAVIN_ECS_RELAY, temp / "errors", words);
    ASSERT_TRUE(await_ready(directory, 10s)) << test_support::read_file(temp / "errors");

    for (auto port : {first.port(), second.port(), refused}) {
        struct stat info {};
        ASSERT_EQ(0, ::lstat((directory / ("in-" + std::to_string(port))).c_str(), &info));
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(0600u, info.st_mode & 0777) << port;
    }
    // The echo servers answer only once their input has ended: each answer shows that the
    // client's half-close reached them while the way back stayed open.
    std::string large(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>('a' + i % 26);
    struct Case {
        std::uint16_t port;
        std::string sent;
        std::string answer;
    };
    const Case cases[] = {
        {first.port(), "hello", "first:hello"},
        {second.port(), "", "second:"},
        {second.port(), large, "second:" + large},
        {refused, "lost", ""},  // nothing listens there: the connection is closed
    };
    for (const auto& c : cases) {
        auto connection = connect_in(directory, "in-" + std::to_string(c.port));
        ASSERT_TRUE(connection) << c.port;
        auto answer = exchange(connection.get(), c.sent);
        ASSERT_TRUE(answer.has_value()) << c.port;
        EXPECT_EQ(c.answer.size(), answer->size()) << c.port;
        EXPECT_TRUE(c.answer == *answer) << c.port;
    }

    auto held = connect_in(directory, "in-" + std::to_string(first.port()));
    ASSERT_TRUE(held);
    ASSERT_TRUE(relay.child().signal(SIGTERM));
    auto status = relay.child().wait_for(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << clients::child_process::describe_status(*status);
    EXPECT_EQ("", test_support::read_file(temp / "errors"));
}

TEST(EcsRelay, CarriesItsOutPortToTheOutSocketOfItsDirectory) {
    test_support::TempDirectory temp;
    auto directory = test_support::long_directory(temp.path(), 200);  // past sun_path's 108 bytes
    auto out = closed_port();
    RelayProgram relay(QUORAVIN_ECS_RELAY, temp / "errors",
                       {"--dir", directory.string(), "--in", "--out", std::to_string(out)});
    ASSERT_TRUE(await_ready(directory, 10s)) << test_support::read_file(temp / "errors");

    // Until the server listens on `out`, connections are closed; then they reach it, both ways.
    std::optional<test_support::LoopbackEcho> server;
    struct Case {
        bool listening;
        std::string sent;
        std::string answer;
    };
    const Case cases[] = {
        {false, "early", ""},
        {true, "GET / HTTP/1.1\r\n\r\n", "out:GET / HTTP/1.1\r\n\r\n"},
        {true, "", "out:"},
    };
    for (const auto& c : cases) {
        if (c.listening && !server) server.emplace(directory, "out", "out:");
        auto connection = test_support::connect_loopback(out);
        ASSERT_TRUE(connection) << c.sent;
        EXPECT_EQ(std::optional<std::string>(c.answer), exchange(connection.get(), c.sent))
            << c.sent;
    }
    EXPECT_EQ(2u, server->accepted());
    EXPECT_EQ("", test_support::read_file(temp / "errors"));
}

TEST(EcsRelay, ClosesConnectionsPastItsBoundAndAdmitsAgainOnceOneEnds) {
    test_support::raise_descriptor_limit();
    test_support::TempDirectory temp;
    test_support::LoopbackEcho echo;
    std::vector<std::string> words{"--dir", temp.path().string(), "--in"};
    add_ports(words, {echo.port()});
    RelayProgram relay(QUORAVIN_ECS_RELAY, temp / "errors", words);
    ASSERT_TRUE(await_ready(temp.path(), 10s)) << test_support::read_file(temp / "errors");
    const std::string socket = "in-" + std::to_string(echo.port());

    std::list<clients::UniqueFd> held;
    for (std::size_t i = 0; i < most_connections; ++i) {
        held.push_back(connect_in(temp.path(), socket));
        ASSERT_TRUE(held.back()) << i;
    }
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (echo.accepted() < most_connections && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(most_connections, echo.accepted());

    auto past = connect_in(temp.path(), socket);
    ASSERT_TRUE(past);
    EXPECT_EQ(std::optional<std::string>(""), exchange(past.get(), "turned away"));

    held.pop_front();  // one ends: its slot comes back once the relay has seen the end
    std::optional<std::string> answer;
    while (answer != "echo:again" && std::chrono::steady_clock::now() < deadline) {
        auto again = connect_in(temp.path(), socket);
        ASSERT_TRUE(again);
        answer = exchange(again.get(), "again");
    }
    EXPECT_EQ(std::optional<std::string>("echo:again"), answer);
    EXPECT_EQ(most_connections + 1, echo.accepted());
}

TEST(EcsRelay, RefusesWhatItCannotServe) {
    test_support::TempDirectory temp;
    const auto dir = temp.path().string();
    test_support::LoopbackEcho taken;
    const auto busy = std::to_string(taken.port());
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string error;  // the start of the first line
    };
    const Case cases[] = {
        {{"--in", "80"}, 2, "usage: quoravin-ecs-relay"},
        {{"--dir", dir}, 2, "usage: quoravin-ecs-relay"},
        {{"--dir", dir, "--in", "0"}, 2, "not a port: 0"},
        {{"--dir", dir, "--in", "65536"}, 2, "not a port: 65536"},
        {{"--dir", dir, "--in", "80x"}, 2, "not a port: 80x"},
        {{"--dir", dir, "--in", "80", "--inside", "host"}, 2, "not an IPv4 address: host"},
        {{"--dir", dir, "--in", "80", "--bogus"}, 2, "unknown argument: --bogus"},
        {{"--dir", dir, "--in", "80", "--out"}, 2, "usage: quoravin-ecs-relay"},
        {{"--dir", dir, "--in", "80", "--out", "0"}, 2, "not a port: 0"},
        {{"--dir", dir, "--in", "80", "--out", "81", "--out", "82"}, 2, "usage: quoravin-ecs-relay"},
        {{"--dir", dir, "--in", "80", "--out", busy},
         1,
         "quoravin-ecs-relay: cannot listen on 127.0.0.1:" + busy},
        {{"--dir", dir + "/missing", "--in", "80"},
         1,
         "quoravin-ecs-relay: cannot enter " + dir + "/missing"},
    };
    for (const auto& c : cases) {
        RelayProgram relay(QUORAVIN_ECS_RELAY, temp / "errors", c.words);
        auto status = relay.child().wait_for(10s);
        ASSERT_TRUE(status.has_value()) << c.error;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << c.error;
        EXPECT_TRUE(test_support::read_file(temp / "errors").starts_with(c.error))
            << test_support::read_file(temp / "errors");
        EXPECT_FALSE(services::ecs::relay::is_ready(temp.path())) << c.error;
    }
}

}  // namespace
}  // namespace quoravin::ecs_relay
