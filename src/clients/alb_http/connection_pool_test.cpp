#include "clients/alb_http/connection_pool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "clients/alb_http/http_forwarder.hpp"
#include "test_support/loopback_server.hpp"

namespace quoravin::clients::alb_http {
namespace {

using namespace std::chrono_literals;
using models::request::AwsRequest;
using models::request::AwsResponse;
using test_support::LoopbackServer;
using test_support::read_request;
using test_support::send_text;

std::string body_of(const SendResult& result) {
    if (std::holds_alternative<SendFailure>(result)) return "(failed)";
    return std::string(std::get<AwsResponse>(result).body.view());
}

AwsRequest get() {
    AwsRequest request;
    request.method = "GET";
    return request;
}


// Idle connections are kept per origin and handed out again, newest first; past the bound a
// connection given back is closed, not kept.
TEST(ConnectionPool, KeepsIdleConnectionsPerOriginUpToItsBound) {
    ConnectionPool pool(2);
    std::vector<int> raw;
    for (int i = 0; i < 3; ++i) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        raw.push_back(fd.get());
        pool.give("http://127.0.0.1:1", std::move(fd));
    }
    EXPECT_EQ(pool.idle(), 2u);
    // The one past the bound was closed.
    EXPECT_EQ(::fcntl(raw[2], F_GETFD), -1);
    // Another origin finds none of them; its connection is closed past the bound.
    EXPECT_FALSE(pool.take("http://127.0.0.1:2"));
    UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int other_fd = other.get();
    pool.give("http://127.0.0.1:2", std::move(other));
    EXPECT_EQ(pool.idle(), 2u);
    EXPECT_EQ(::fcntl(other_fd, F_GETFD), -1);
    EXPECT_EQ(pool.take("http://127.0.0.1:1").get(), raw[1]);
    EXPECT_EQ(pool.take("http://127.0.0.1:1").get(), raw[0]);
    EXPECT_FALSE(pool.take("http://127.0.0.1:1"));
    EXPECT_EQ(pool.idle(), 0u);
}

// Through the forwarder: a kept connection carries the next requests to its target; one the
// target said it closes is not used again (the next request connects anew and is answered);
// with nothing kept (a bound of 0), every request connects anew.
TEST(ConnectionPool, ReusesOnlyConnectionsTheTargetKeeps) {
    const struct {
        const char* name;
        std::size_t kept;
        std::string reply;
        int connections;  // accepted for three sequential requests
    } cases[] = {
        {"kept alive", kept_connections, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1},
        {"connection: close", kept_connections,
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", 3},
        {"HTTP/1.0 without keep-alive", kept_connections,
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 3},
        {"HTTP/1.0 with keep-alive", kept_connections,
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", 1},
        {"chunked", kept_connections,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", 1},
        {"nothing kept", 0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool closes = c.reply.find("close") != std::string::npos ||
                            (c.reply.starts_with("HTTP/1.0") &&
                             c.reply.find("keep-alive") == std::string::npos);
        std::atomic<int> requests{0};
        LoopbackServer server([&](int fd) {
            std::string pending;
            while (read_request(fd, pending)) {
                ++requests;
                send_text(fd, c.reply);
                // A target that says it closes does; one that does not say so keeps reading.
                if (closes) return;
            }
        });
        HttpForwarder forwarder(c.kept);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(body_of(forwarder.send(server.url(), get(), 5s)), "ok");
        EXPECT_EQ(requests, 3);
        EXPECT_EQ(server.accepted(), c.connections);
    }
}


// A body the target ends by closing the connection is taken whole; the connection is not used
// again, nor one that carried bytes past the reply it framed.
TEST(ConnectionPool, DropsConnectionsWhoseReplyWasNotFramedCleanly) {
    const struct {
        const char* name;
        std::string reply;
        std::string body;
    } cases[] = {
        {"body until the close", "HTTP/1.1 200 OK\r\n\r\nuntil-close", "until-close"},
        {"bytes past the reply", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokJUNK", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool until_close = c.reply.find("Content-Length") == std::string::npos;
        LoopbackServer server([&](int fd) {
            std::string pending;
            while (read_request(fd, pending)) {
                send_text(fd, c.reply);
                if (until_close) return;
            }
        });
        HttpForwarder forwarder;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(body_of(forwarder.send(server.url(), get(), 5s)), c.body);
        }
        EXPECT_EQ(server.accepted(), 2);
    }
}

// A kept connection the target closed or reset while it was idle is replaced before anything is
// written to it, whatever the method: nothing of the request was sent, so it is sent on a new
// connection. Once a kept connection was given the request, its loss fails the hop, answered
// in part or not at all: the target may have acted on it, so it is not sent again (a GET no
// more than a POST).
TEST(ConnectionPool, RetriesAStaleConnectionOnlyWhenNothingWasSent) {
    enum class Then { close_idle, reset_idle, lose_request, lose_reply };
    const struct {
        const char* name;
        Then then;
        std::string method;
        std::string second;
        int accepted;
    } cases[] = {
        {"closed while idle, GET", Then::close_idle, "GET", "ok", 2},
        {"closed while idle, POST", Then::close_idle, "POST", "ok", 2},
        {"reset while idle, POST", Then::reset_idle, "POST", "ok", 2},
        {"lost once the request was read, GET", Then::lose_request, "GET", "(failed)", 1},
        {"lost once the request was read, POST", Then::lose_request, "POST", "(failed)", 1},
        {"lost in the middle of the reply, GET", Then::lose_reply, "GET", "(failed)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> requests{0};
        std::atomic<bool> idle_closed{false};
        LoopbackServer server([&](int fd) {
            const bool first_connection = requests == 0;
            std::string pending;
            while (read_request(fd, pending)) {
                const int seen = ++requests;
                if (first_connection && seen == 2) {
                    if (c.then == Then::lose_reply) {
                        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok");
                    }
                    return;
                }
                send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                if (!first_connection) continue;
                if (c.then == Then::close_idle) {
                    ::shutdown(fd, SHUT_RDWR);
                    idle_closed = true;
                    return;
                }
                if (c.then == Then::reset_idle) {
                    // Closing the last reference with a zero linger resets the connection; a
                    // spare socket takes its number for the server to close later.
                    const linger abort{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                    const int held = ::dup(fd);
                    const int spare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    ::dup2(spare, fd);
                    ::close(spare);
                    ::close(held);
                    idle_closed = true;
                    return;
                }
            }
        });
        HttpForwarder forwarder;
        AwsRequest first = get();
        AwsRequest second = get();
        second.method = c.method;
        if (c.method == "POST") second.body = "payload";
        EXPECT_EQ(body_of(forwarder.send(server.url(), first, 5s)), "ok");
        if (c.then == Then::close_idle || c.then == Then::reset_idle) {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!idle_closed && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_TRUE(idle_closed);
        }
        EXPECT_EQ(body_of(forwarder.send(server.url(), second, 5s)), c.second);
        EXPECT_EQ(requests, 2);
        EXPECT_EQ(server.accepted(), c.accepted);
    }
}

}  // namespace
}  // namespace quoravin::clients::alb_http
