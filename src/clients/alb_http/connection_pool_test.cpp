#include "clients/alb_http/connection_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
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


// Idle handles are kept per origin and handed out again, newest first; past the bound a handle
// given back is closed, not kept.
TEST(ConnectionPool, KeepsIdleHandlesPerOriginUpToItsBound) {
    ConnectionPool pool(2);
    std::vector<CurlHandle> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(pool.take("http://127.0.0.1:1"));
    std::vector<CURL*> raw;
    for (const auto& handle : taken) raw.push_back(handle.get());
    for (auto& handle : taken) pool.give("http://127.0.0.1:1", std::move(handle));
    EXPECT_EQ(pool.idle(), 2u);
    // Another origin finds none of them; its handle is closed past the bound.
    auto other = pool.take("http://127.0.0.1:2");
    EXPECT_NE(other.get(), raw[0]);
    EXPECT_NE(other.get(), raw[1]);
    pool.give("http://127.0.0.1:2", std::move(other));
    EXPECT_EQ(pool.idle(), 2u);
    EXPECT_EQ(pool.take("http://127.0.0.1:1").get(), raw[1]);
    EXPECT_EQ(pool.take("http://127.0.0.1:1").get(), raw[0]);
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
        {"nothing kept", 0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool closes = c.reply.find("close") != std::string::npos ||
                            c.reply.starts_with("HTTP/1.0");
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

}  // namespace
}  // namespace quoravin::clients::alb_http
