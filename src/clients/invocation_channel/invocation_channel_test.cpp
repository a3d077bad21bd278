#include "clients/invocation_channel/invocation_channel.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/probe/probe.hpp"
#include "clients/unique_fd.hpp"
#include "test_support/loopback_server.hpp"

namespace quoravin::clients::invocation_channel {
namespace {

using namespace std::chrono_literals;

using LocalServer = test_support::LoopbackServer;

constexpr std::string_view invocations = "/2015-03-31/functions/function/invocations";

using test_support::hold;
using test_support::send_text;

// Reads one request head and its Content-Length body; false when the peer went away.
bool read_request(int fd) {
    std::string pending;
    return test_support::read_request(fd, pending).has_value();
}

std::uint16_t closed_port() {
    LocalServer server([](int) {});
    return server.port();
}

std::string describe(const ChannelResult& result) {
    if (const auto* reply = std::get_if<ChannelReply>(&result)) {
        return std::to_string(reply->status) + " [" + reply->function_error.value_or("-") + "] " +
               reply->body.substr(0, 20);
    }
    switch (std::get<ChannelFailure>(result).kind) {
        case ChannelFailure::Kind::Unreachable: return "Unreachable";
        case ChannelFailure::Kind::TimedOut: return "TimedOut";
        case ChannelFailure::Kind::Failed: return "Failed";
        case ChannelFailure::Kind::TooLarge: return "TooLarge";
    }
    return "?";
}

TEST(HttpChannel, AnswersAndFailures) {
    const auto answer = [](std::string head_extra, std::string body) {
        return [head_extra, body](int fd) {
            if (!read_request(fd)) return;
            send_text(fd, "HTTP/1.1 500 Internal Server Error\r\n" + head_extra +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            hold(fd);
        };
    };
    const struct {
        const char* name;
        LocalServer::Behaviour behave;
        std::string expected;
        std::chrono::milliseconds limit;
    } cases[] = {
        {"status 500 is a reply", answer("", "boom"), "500 [-] boom", 5s},
        {"function error header", answer("X-Amz-Function-Error: Unhandled\r\n", "{}"),
         "500 [Unhandled] {}", 5s},
        {"a header with a byte past ASCII", answer("x-amz-function-error: Unh\xC3\xA4ndled\r\n", "{}"),
         "500 [-] {}", 5s},
        {"silent server", [](int fd) { read_request(fd); hold(fd); }, "TimedOut", 300ms},
        {"head then a stalled body",
         [](int fd) {
             if (!read_request(fd)) return;
             send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nx");
             hold(fd);
         },
         "TimedOut", 300ms},
        {"closed after the request was read", [](int fd) { read_request(fd); }, "Failed", 5s},
        {"closed a while after the request was read",
         [](int fd) {
             read_request(fd);
             std::this_thread::sleep_for(1200ms);
         },
         "Failed", 5s},
        {"oversized reply",
         [](int fd) {
             if (!read_request(fd)) return;
             send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6291557\r\n\r\n" +
                               std::string(6'291'557, 'a'));
         },
         "TooLarge", 10s},
    };
    HttpChannel channel;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalServer server(c.behave);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(describe(channel.post(server.url(invocations), "{\"a\":1}", c.limit, {})), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - began, c.limit + 2s);
    }
    EXPECT_EQ(describe(channel.post("http://127.0.0.1:" + std::to_string(closed_port()) + "/x",
                                    "{}", 5s, {})),
              "Unreachable");
}

TEST(HttpChannel, SendsHeadersAndKeepsTheConnection) {
    std::atomic<int> served{0};
    std::string seen;
    std::mutex mutex;
    LocalServer server([&](int fd) {
        std::string data;
        char buffer[4096];
        while (true) {
            while (data.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) return;
                data.append(buffer, static_cast<std::size_t>(got));
            }
            const auto end = data.find("\r\n\r\n") + 4;
            {
                std::lock_guard lock(mutex);
                seen = data.substr(0, end);
            }
            // The two-byte bodies of this test arrive with or after the head.
            while (data.size() < end + 2) {
                const auto got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) return;
                data.append(buffer, static_cast<std::size_t>(got));
            }
            data.erase(0, end + 2);
            ++served;
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    HttpChannel channel;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(describe(channel.post(server.url(invocations), "{}", 5s,
                                        {{"Lambda-Runtime-Aws-Request-Id", "id-1"},
                                         {"Bad", "a\r\nInjected: yes"}})),
                  "200 [-] ok");
    }
    EXPECT_EQ(served, 3);
    EXPECT_EQ(server.accepted(), 1);
    std::lock_guard lock(mutex);
    EXPECT_NE(seen.find("Lambda-Runtime-Aws-Request-Id: id-1\r\n"), std::string::npos);
    EXPECT_EQ(seen.find("Injected"), std::string::npos);
    EXPECT_EQ(seen.find("Expect:"), std::string::npos);
}

// A kept connection that dies once it carried a request may have run the function: the post
// fails and the request goes nowhere else, whether the peer still listens or not. One the peer
// closed while idle is replaced unseen.
TEST(HttpChannel, SendsARequestOverAKeptConnectionAtMostOnce) {
    const auto ok = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    enum class Peer { LostWithRequest, GoneWithRequest, ClosedWhileIdle };
    const struct {
        const char* name;
        Peer peer;
        std::string second;
    } cases[] = {
        {"lost after the second request was read", Peer::LostWithRequest, "Failed"},
        {"gone, listener and all, after the second request was read", Peer::GoneWithRequest,
         "Failed"},
        {"closed while idle after the first answer", Peer::ClosedWhileIdle, "200 [-] ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> requests{0};
        std::atomic<bool> closed{false};
        LocalServer* listening = nullptr;
        LocalServer server([&](int fd) {
            const bool first_connection = requests == 0;
            while (read_request(fd)) {
                ++requests;
                if (first_connection && requests == 2) {
                    if (c.peer == Peer::GoneWithRequest) listening->stop_listening();
                    return;
                }
                send_text(fd, ok);
                if (first_connection && c.peer == Peer::ClosedWhileIdle) {
                    ::shutdown(fd, SHUT_RDWR);
                    closed = true;
                    return;
                }
            }
        });
        listening = &server;
        HttpChannel channel;
        EXPECT_EQ(describe(channel.post(server.url(invocations), "{}", 5s, {})), "200 [-] ok");
        if (c.peer == Peer::ClosedWhileIdle) {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!closed && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_TRUE(closed);
        }
        EXPECT_EQ(describe(channel.post(server.url(invocations), "{}", 5s, {})), c.second);
        EXPECT_EQ(requests, 2);
    }
}

TEST(TcpProbe, Answers) {
    const probe::TcpProbe probe(500ms);
    const std::string_view request = "GET / HTTP/1.0\r\n\r\n";
    {
        LocalServer server([](int fd) {
            char buffer[64];
            ::recv(fd, buffer, sizeof buffer, 0);
            send_text(fd, "HTTP/1.1 404 Not Found\r\n\r\n");
        });
        EXPECT_TRUE(probe.answers("127.0.0.1", server.port(), request));
        EXPECT_TRUE(probe.answers("localhost", server.port(), request));
    }
    {
        LocalServer server([](int fd) {
            char buffer[64];
            ::recv(fd, buffer, sizeof buffer, 0);
        });
        EXPECT_FALSE(probe.answers("127.0.0.1", server.port(), request));
    }
    {
        LocalServer server([](int fd) { hold(fd); });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(probe.answers("127.0.0.1", server.port(), request));
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GE(took, 450ms);
        EXPECT_LT(took, 3s);
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe.answers("127.0.0.1", closed_port(), request));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 400ms);
    EXPECT_FALSE(probe.answers("no-such-host.invalid", 80, request));
}

TEST(TcpProbe, AnswersOnlyWhenTheAnswerBeginsAsExpected) {
    const probe::TcpProbe probe(2s);
    const struct {
        std::vector<std::string> chunks;  // sent one by one, then the connection closes
        std::string expected;
        bool answers;
    } cases[] = {
        {{"R"}, "R", true},
        {{"ESFATAL"}, "R", false},
        {{"HT", "TP/1.1 200"}, "HTTP/", true},  // read across chunks
        {{"HTTP"}, "HTTP/", false},              // closed short of it
        {{"HTTQ/1.1"}, "HTTP/", false},
        {{"E"}, "", true},
    };
    for (const auto& c : cases) {
        LocalServer server([&c](int fd) {
            char buffer[64];
            ::recv(fd, buffer, sizeof buffer, 0);
            for (const auto& chunk : c.chunks) {
                send_text(fd, chunk);
                std::this_thread::sleep_for(20ms);
            }
        });
        EXPECT_EQ(probe.answers("127.0.0.1", server.port(), "hello", c.expected), c.answers)
            << c.chunks.front() << " for " << c.expected;
    }
}

}  // namespace
}  // namespace quoravin::clients::invocation_channel
