/*
 * Runs the forwarder against scripted loopback servers and compares what crossed the wire in both
 * directions. A behaviour reads requests from a connection's descriptor and sends canned reply
 * text, while the test body blocks in send and flattens the result through describe into one
 * string to compare. What a behaviour writes for the test body is guarded by a mutex or atomic,
 * because the server has to answer while the test's own thread waits. Counts of requests and
 * accepted connections show reuse, refusal or a second sending.
 */
#include "clients/alb_http/http_forwarder.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/unique_fd.hpp"
#include "test_support/loopback_server.hpp"

namespace quoravin::clients::alb_http {
namespace {

using namespace std::chrono_literals;
using models::request::AwsRequest;
using models::request::AwsResponse;
using models::request::Pairs;

using ScriptedServer = test_support::LoopbackServer;

using test_support::hold;
using test_support::read_request;
using test_support::Received;
using test_support::send_text;

// Answers every request of a connection with `reply`, keeping the connection.
ScriptedServer::Behaviour answering(std::string reply) {
    // The reply is captured by copy because the behaviour outlives this call. `pending` sits
    // outside the loop, so whatever one read leaves in it is there for the next request on the
    // connection.
    return [reply](int fd) {
        std::string pending;
        while (read_request(fd, pending)) send_text(fd, reply);
    };
}

AwsRequest request(std::string method = "GET") {
    AwsRequest r;
    r.method = std::move(method);
    return r;
}

// Flattens either outcome into one string, so a single comparison covers status, content type,
// header order and body. Status 200 with header x-kept of 2 and body "x" gives "200
// application/octet-stream [x-kept=2] x"; an empty body leaves a trailing space, which the
// expected strings must carry.
std::string describe(const SendResult& result) {
    if (const auto* failure = std::get_if<SendFailure>(&result)) {
        return failure->timed_out ? "timed out" : "failed";
    }
    const auto& response = std::get<AwsResponse>(result);
    std::string text = std::to_string(response.status) + " " + response.content_type;
    for (const auto& [name, value] : response.headers) text += " [" + name + "=" + value + "]";
    return text + " " + std::string(response.body.view());
}

TEST(EndToEnd, HopByHopNames) {
    // A null `connection` means no Connection header, which differs from an empty one. Names match
    // as whole tokens whatever their case: "close, X-Debug" drops x-debug while "x-debugger"
    // leaves it alone. Empty list entries, as in ", ,", match nothing, not even an empty name.
    const struct {
        std::string_view name;
        std::optional<std::string_view> connection;
        bool expected;
    } cases[] = {
        {"accept", std::nullopt, true},
        {"Connection", std::nullopt, false},
        {"KEEP-ALIVE", std::nullopt, false},
        {"proxy-authenticate", std::nullopt, false},
        {"Proxy-Authorization", std::nullopt, false},
        {"te", std::nullopt, false},
        {"trailer", std::nullopt, false},
        {"Transfer-Encoding", std::nullopt, false},
        {"upgrade", std::nullopt, false},
        {"content-length", std::nullopt, false},
        {"trailers", std::nullopt, true},
        {"x-debug", "close, X-Debug", false},
        {"x-debug", " x-debug ", false},
        {"x-debug", "close,,x-other", true},
        {"x-debug", "x-debugger", true},
        {"", ", ,", true},
        {"accept", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + std::string(c.connection.value_or("-")));
        EXPECT_EQ(end_to_end(c.name, c.connection), c.expected);
    }
}

TEST(HttpForwarder, CopiesMethodBodyAndEndToEndHeadersOnly) {
    // Declared before the server, whose behaviour refers to both, so that they are destroyed after
    // it.
    std::mutex mutex;
    std::vector<Received> seen;
    ScriptedServer server([&](int fd) {
        std::string pending;
        while (auto received = read_request(fd, pending)) {
            {
                // Recorded before the answer goes out, so the request is already in `seen` when
                // send returns.
                std::lock_guard lock(mutex);
                seen.push_back(*received);
            }
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    HttpForwarder forwarder;

    // content-length claims 99 for a body of 5 bytes, so a copied value would show against the
    // expected 5. x-debug is hop-by-hop only because the Connection value names it, and
    // x-quoravin-request-id must not reach the target either.
    auto patch = request("PATCH");
    patch.body = "hello";
    patch.headers = {{"accept", "text/plain"},
                     {"authorization", "Bearer t"},
                     {"connection", "close, X-Debug"},
                     {"content-length", "99"},
                     {"host", "my-alb-1.us-east-1.elb.localhost:8080"},
                     {"keep-alive", "timeout=5"},
                     {"x-debug", "1"},
                     {"x-empty", ""},
                     {"x-quoravin-request-id", "secret"}};
    auto get = request("GET");
    get.headers = {{"user-agent", "curl/8"}};
    // Like the GET this has no body, but it announces a length of 0. That framing has to survive,
    // whereas the GET must not gain a Content-Length.
    auto framed_empty = request("PUT");
    framed_empty.headers = {{"content-length", "0"}};

    EXPECT_EQ(describe(forwarder.send(server.url("/a/../b%20c?x=1&y=%2F"), patch, 5s)),
              "200 application/octet-stream ok");
    EXPECT_EQ(describe(forwarder.send(server.url("/"), get, 5s)), "200 application/octet-stream ok");
    EXPECT_EQ(describe(forwarder.send(server.url("/put"), framed_empty, 5s)),
              "200 application/octet-stream ok");
    EXPECT_EQ(server.accepted(), 1);

    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 3u);
    // The header lines in the order sent, after the request line.
    const auto lines = [](const std::string& head) {
        std::vector<std::string> out;
        std::size_t at = head.find("\r\n") + 2;
        // The head ends with an empty line, whose two bytes are left out. For "GET / HTTP/1.1",
        // "A: b" and the empty line, 24 bytes in all, `at` starts at 16, takes "A: b" up to 20,
        // moves to 22 and stops.
        while (at < head.size() - 2) {
            const auto end = head.find("\r\n", at);
            out.push_back(head.substr(at, end - at));
            at = end + 2;
        }
        return out;
    };
    EXPECT_TRUE(seen[0].head.starts_with("PATCH /a/../b%20c?x=1&y=%2F HTTP/1.1\r\n")) << seen[0].head;
    // Comparing the full list proves absence and order as well as presence. Host comes first and
    // holds the request's own value instead of the server's address, and an empty value still
    // travels as "x-empty:".
    EXPECT_EQ(lines(seen[0].head),
              (std::vector<std::string>{"Host: my-alb-1.us-east-1.elb.localhost:8080",
                                        "accept: text/plain", "authorization: Bearer t",
                                        "x-empty:", "Content-Length: 5"}))
        << seen[0].head;
    EXPECT_EQ(seen[0].body, "hello");
    EXPECT_TRUE(seen[1].head.starts_with("GET / HTTP/1.1\r\n"));
    EXPECT_EQ(lines(seen[1].head),
              (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port()),
                                        "user-agent: curl/8"}))
        << seen[1].head;
    EXPECT_TRUE(seen[2].head.starts_with("PUT /put HTTP/1.1\r\n"));
    EXPECT_NE(seen[2].head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << seen[2].head;
}

TEST(HttpForwarder, RefusesWhatCannotBeSentAsIs) {
    const auto with_header = [](std::string name, std::string value) {
        auto r = request();
        r.headers[std::move(name)] = std::move(value);
        return r;
    };
    // The NUL value is built with an explicit length of 3, as a plain literal would end at the
    // NUL. The keep-alive row shows that headers which would be dropped are checked too.
    const struct {
        const char* name;
        AwsRequest request;
    } cases[] = {
        {"method with a space", request("GE T")},
        {"empty method", request("")},
        {"method with a line end", request("GET\r\nX: y")},
        {"value with CR LF", with_header("x-a", "1\r\nInjected: yes")},
        {"value with a lone LF", with_header("x-a", "1\nInjected: yes")},
        {"value with a lone CR", with_header("x-a", "1\rx")},
        {"value with NUL", with_header("x-a", std::string("1\0x", 3))},
        {"name that is no token", with_header("x a", "1")},
        {"refused even in a hop-by-hop header", with_header("keep-alive", "1\r\nx: y")},
    };
    // Answers 200 to whatever arrives, so "failed" can only come from the forwarder's refusal,
    // before a connection is even opened.
    ScriptedServer server(answering("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    HttpForwarder forwarder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(forwarder.send(server.url(), c.request, 5s)), "failed");
    }
    EXPECT_EQ(server.accepted(), 0);
    EXPECT_TRUE(method_token("M-SEARCH"));
    EXPECT_TRUE(method_token("!#$%&'*+-.^_`|~09azAZ"));
}

TEST(HttpForwarder, RepliesAsTheTargetGaveThem) {
    const auto answer = [](std::string head, std::string body) {
        return "HTTP/1.1 " + head + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    // A missing or unreadable content type falls back to application/octet-stream, while another
    // header with an unreadable value is dropped alone and the rest of the reply kept. The HEAD
    // row announces 100 bytes and sends none, so waiting for them would end as "timed out".
    const struct {
        const char* name;
        std::string method;
        std::string reply;
        std::string expected;
    } cases[] = {
        {"content type apart from the headers", "GET",
         answer("404 Not Found\r\nContent-Type: text/html\r\nX-A: 1\r\n", "<p>"),
         "404 text/html [x-a=1] <p>"},
        {"no content type", "GET", answer("200 OK\r\n", "x"), "200 application/octet-stream x"},
        {"unreadable content type", "GET", answer("200 OK\r\nContent-Type: t\xC3\xA9xt\r\n", "x"),
         "200 application/octet-stream x"},
        {"hop-by-hop and named by connection", "GET",
         answer("200 OK\r\nConnection: X-Extra\r\nKeep-Alive: timeout=5\r\nX-Extra: 1\r\n"
                "X-Kept: 2\r\n",
                "x"),
         "200 application/octet-stream [x-kept=2] x"},
        {"unreadable values left out, order and repeats kept", "GET",
         answer("200 OK\r\nSet-Cookie: a=1\r\nX-Bad: caf\xC3\xA9\r\nSet-Cookie: b=2\r\n", "x"),
         "200 application/octet-stream [set-cookie=a=1] [set-cookie=b=2] x"},
        {"folded value", "GET", answer("200 OK\r\nX-Long: one\r\n  two\r\n", ""),
         "200 application/octet-stream [x-long=one two] "},
        {"redirect returned as it came", "GET",
         answer("302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\n", ""),
         "302 application/octet-stream [location=http://127.0.0.1:1/elsewhere] "},
        {"interim head before the reply", "GET",
         "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n" + answer("201 Created\r\nX-Final: 1\r\n", "y"),
         "201 application/octet-stream [x-final=1] y"},
        {"chunked reply, trailers left out", "GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
         "3\r\nabc\r\n2\r\nde\r\n0\r\nX-Sum: 9\r\n\r\n",
         "200 application/octet-stream abcde"},
        {"HEAD does not wait for the announced body", "HEAD",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n",
         "200 text/plain "},
    };
    HttpForwarder forwarder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each reply gets a server of its own, so bytes left over from one case cannot be read as
        // the start of the next reply.
        ScriptedServer server(answering(c.reply));
        EXPECT_EQ(describe(forwarder.send(server.url(), request(c.method), 2s)), c.expected);
    }
}

TEST(HttpForwarder, Failures) {
    // The body has exactly the announced length and the connection is then held, so a failure
    // comes from the size and not from an early close.
    const auto big = [](std::size_t bytes) {
        return [bytes](int fd) {
            std::string pending;
            if (!read_request(fd, pending)) return;
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) +
                              "\r\n\r\n" + std::string(bytes, 'a'));
            hold(fd);
        };
    };
    // `limit` is both the time given to send and the base of the elapsed check. The time-out rows
    // use 300 ms; the others get seconds, so "failed" means the cause was noticed before the clock
    // ran out.
    const struct {
        const char* name;
        ScriptedServer::Behaviour behave;
        std::string expected;
        std::chrono::milliseconds limit;
    } cases[] = {
        {"silent target",
         [](int fd) {
             std::string pending;
             read_request(fd, pending);
             hold(fd);
         },
         "timed out", 300ms},
        {"head then a stalled body",
         [](int fd) {
             std::string pending;
             if (!read_request(fd, pending)) return;
             send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nx");
             hold(fd);
         },
         "timed out", 300ms},
        {"closed after the request was read",
         [](int fd) {
             std::string pending;
             read_request(fd, pending);
         },
         "failed", 5s},
        {"a body one byte past the limit", big(max_reply_bytes + 1), "failed", 10s},
        {"a chunk size that would wrap past the limit",
         [](int fd) {
             std::string pending;
             if (!read_request(fd, pending)) return;
             // The second chunk size is 2^64 - 1. Added to the 2 bytes already read it wraps to 1
             // in 64 bits, so a check of the sum alone would let it through.
             send_text(fd,
                       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "2\r\nab\r\nffffffffffffffff\r\n0\r\n\r\n");
             hold(fd);
         },
         "failed", 5s},
    };
    HttpForwarder forwarder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.behave);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(describe(forwarder.send(server.url(), request(), c.limit)), c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - began, c.limit + 2s);
    }
    {
        // The limit is inclusive: exactly `max_reply_bytes` is accepted, one byte more was refused
        // above.
        ScriptedServer server(big(max_reply_bytes));
        const auto result = forwarder.send(server.url(), request(), 10s);
        ASSERT_TRUE(std::holds_alternative<AwsResponse>(result));
        EXPECT_EQ(std::get<AwsResponse>(result).body.size(), max_reply_bytes);
    }
    // The inner scope destroys the server before the port is used, which leaves a number with no
    // listener behind it.
    std::uint16_t closed_port = 0;
    {
        ScriptedServer gone([](int) {});
        closed_port = gone.port();
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(describe(forwarder.send("http://127.0.0.1:" + std::to_string(closed_port) + "/",
                                      request(), 5s)),
              "failed");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_EQ(describe(forwarder.send("https://127.0.0.1:" + std::to_string(closed_port) + "/",
                                      request(), 5s)),
              "failed");
}

// A kept connection that dies once it carried a request fails the hop; the request goes to no
// other connection, as the target may have acted on it. One the target closed while idle is
// replaced unseen.
TEST(HttpForwarder, SendsARequestAtMostOnce) {
    const struct {
        const char* name;
        bool close_while_idle;
        std::string second;
    } cases[] = {
        {"lost after the second request was read", false, "failed"},
        {"closed while idle after the first answer", true, "200 application/octet-stream ok"},
    };
    HttpForwarder forwarder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> requests{0};
        std::atomic<bool> closed{false};
        ScriptedServer server([&](int fd) {
            // Read once, as the connection starts: the count is still 0 only on the first one, and
            // a replacement sees at least 1.
            const bool first_connection = requests == 0;
            std::string pending;
            while (read_request(fd, pending)) {
                // Drops the second request after reading it, if it came over the first connection.
                // A resend would raise the count to 3 and be answered with 200, failing both
                // checks below. On a replacement connection the second request is answered.
                if (++requests == 2 && first_connection) return;
                send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                if (first_connection && c.close_while_idle) {
                    ::shutdown(fd, SHUT_RDWR);
                    // Set after the shutdown, so once the test sees it the connection is already
                    // closed.
                    closed = true;
                    return;
                }
            }
        });
        EXPECT_EQ(describe(forwarder.send(server.url(), request("POST"), 5s)),
                  "200 application/octet-stream ok");
        if (c.close_while_idle) {
            // The second send must not race with the shutdown, or it might use the connection
            // before it closes; the deadline keeps a failure from hanging.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!closed && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_TRUE(closed);
        }
        EXPECT_EQ(describe(forwarder.send(server.url(), request("POST"), 5s)), c.second);
        EXPECT_EQ(requests, 2);
    }
}

TEST(HttpForwarder, ServesConcurrentSends) {
    ScriptedServer server(answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    HttpForwarder forwarder;
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) {
        // The threads only count good answers and leave the assertions to the test's own thread.
        // They hold references to its locals, so they must be joined before it returns.
        senders.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
                if (describe(forwarder.send(server.url(), request(), 5s)) ==
                    "200 application/octet-stream ok") {
                    ++answered;
                }
            }
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(answered, 160);
    // Each sender finds a kept connection idle or opens one: never more than one per sender.
    EXPECT_LE(server.accepted(), 8);
}

}  // namespace
}  // namespace quoravin::clients::alb_http
