#include "routes/server/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "models/signal_stack.hpp"
#include "test_support/raw_client.hpp"
#include "test_support/served.hpp"
#include "test_support/turnstile.hpp"

namespace quoravin::routes::server {
namespace {

using test_support::RawClient;
using test_support::Served;
using test_support::text;
using clients::net::BindError;

using namespace std::chrono_literals;

Router echo_router() {
    Router router;
    router.fallback([](HttpRequest& request) {
        auto body = request.body->read_all(1024);
        return text(200, request.method + " " + request.target + " " + body);
    });
    return router;
}

// Answers "{method} {target}" and "|{name}={value}" for each header, in the order received.
Router head_router() {
    Router router;
    router.fallback([](HttpRequest& request) {
        std::string seen = request.method + " " + request.target;
        for (const auto& [name, value] : request.headers) seen += "|" + name + "=" + value;
        return text(200, seen);
    });
    return router;
}

TEST(HttpServer, ServesSeveralRequestsOnOneKeepAliveConnection) {
    Served served(echo_router());
    RawClient client(served.port());
    client.send("GET /one?x=1 HTTP/1.1\r\nHost: a\r\n\r\n");
    auto first = client.read_response();
    EXPECT_NE(first.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("content-type: text/plain\r\n"), std::string::npos);
    EXPECT_NE(first.find("date: "), std::string::npos);
    EXPECT_EQ(first.find("connection: close"), std::string::npos);
    EXPECT_TRUE(first.ends_with("GET /one?x=1 ")) << first;

    client.send("POST /two HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello");
    auto second = client.read_response();
    EXPECT_TRUE(second.ends_with("POST /two hello")) << second;

    // Chunked bodies and pipelined requests arrive whole and in order.
    client.send(
        "PUT /three HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
        "GET /four HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(client.read_response().ends_with("PUT /three abcde"));
    EXPECT_TRUE(client.read_response().ends_with("GET /four "));
}

// A request that overflows its thread's stack still gets the fatal-signal report, which runs on
// the thread's alternate stack: each connection's thread has one.
TEST(HttpServer, EveryConnectionThreadHasAnAlternateSignalStack) {
    Router router;
    router.fallback([](HttpRequest&) {
        return text(200, models::has_signal_stack() ? "own stack" : "none");
    });
    Served served(std::move(router));
    for (int connection = 0; connection < 2; ++connection) {
        RawClient client(served.port());
        client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        const auto answer = client.read_response();
        EXPECT_TRUE(answer.ends_with("own stack")) << answer;
    }
}

// A connection's requests follow one another in the same storage: each must see its own head
// only, whether it has fewer, longer or more fields than the one before.
TEST(HttpServer, EachRequestOnAConnectionSeesOnlyItsOwnHead) {
    Served served(head_router());
    RawClient client(served.port());
    const std::string long_value(300, 'v');
    struct Case {
        std::string request;
        std::string seen;
    };
    const Case cases[] = {
        {"OPTIONS /a-rather-long-first-target?with=query HTTP/1.1\r\nHost: first\r\n"
         "X-Long: " + long_value + "\r\nX-Other: 1\r\n\r\n",
         "OPTIONS /a-rather-long-first-target?with=query|Host=first|X-Long=" + long_value +
             "|X-Other=1"},
        {"GET /b HTTP/1.1\r\nHost: second\r\n\r\n", "GET /b|Host=second"},
        {"GET /c HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", "GET /c|A=1|B=2|C=3|D=4"},
        {"GET / HTTP/1.1\r\nHost: \r\n\r\n", "GET /|Host="},
    };
    for (const auto& [request, seen] : cases) {
        client.send(request);
        auto reply = client.read_response();
        EXPECT_TRUE(reply.ends_with("\r\n\r\n" + seen)) << reply;
    }
}

TEST(HttpServer, AnAbsoluteFormTargetIsServedAsItsOriginForm) {
    struct Case {
        std::string target;
        std::optional<std::string> authority;
        std::string origin;
    };
    const Case cases[] = {
        {"http://000000000000.127.0.0.1:4566/v20180820/configuration/publicAccessBlock?x=1",
         "000000000000.127.0.0.1:4566", "/v20180820/configuration/publicAccessBlock?x=1"},
        {"HTTPS://h", "h", "/"},
        {"http://h?a=b", "h", "/?a=b"},
        {"http://[::1]:80/p", "[::1]:80", "/p"},
        {"/p", std::nullopt, ""},
        {"*", std::nullopt, ""},
        {"ftp://h/p", std::nullopt, ""},
        {"http://", std::nullopt, ""},
        {"http:///p", std::nullopt, ""},
        {"http://:80/p", std::nullopt, ""},
        {"http://user@h/p", std::nullopt, ""},
        {"http://h/p#frag", std::nullopt, ""},
        {"http://h\t/p", std::nullopt, ""},
    };
    for (const auto& [target, authority, origin] : cases) {
        SCOPED_TRACE(target);
        auto form = absolute_form(target);
        ASSERT_EQ(form.has_value(), authority.has_value());
        if (!form) continue;
        EXPECT_EQ(form->authority, *authority);
        EXPECT_EQ(form->origin, origin);
    }

    // On the wire: the Host received is replaced by the target's authority.
    Served served(head_router());
    RawClient client(served.port());
    client.send("GET http://a.b:9/p/q?x=%2F HTTP/1.1\r\nHost: other\r\nA: 1\r\n\r\n");
    auto absolute = client.read_response();
    EXPECT_TRUE(absolute.ends_with("\r\n\r\nGET /p/q?x=%2F|A=1|host=a.b:9")) << absolute;
    client.send("GET /p/q?x=%2F HTTP/1.1\r\nHost: a.b:9\r\nA: 1\r\n\r\n");
    auto origin = client.read_response();
    EXPECT_TRUE(origin.ends_with("\r\n\r\nGET /p/q?x=%2F|Host=a.b:9|A=1")) << origin;
}

TEST(HttpServer, AnswersExpectContinueOnlyWhenTheBodyIsRead) {
    Router router;
    router.route("/refuse", [](HttpRequest&) { return text(403, "no"); });
    router.fallback([](HttpRequest& request) {
        return text(200, std::to_string(request.body->read_all(1 << 20).size()));
    });
    Served served(std::move(router));

    RawClient reader(served.port());
    reader.send("PUT /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    auto interim = reader.read_head();
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    reader.send("data");
    auto final_reply = reader.read_response();
    EXPECT_NE(final_reply.find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_TRUE(final_reply.ends_with("\r\n\r\n4")) << final_reply;

    // A handler that answers without reading: no "100 Continue", and the connection closes
    // because the body was never read.
    RawClient refused(served.port());
    refused.send(
        "PUT /refuse HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    auto reply = refused.read_response();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 Forbidden\r\n")) << reply;
    EXPECT_NE(reply.find("connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(refused.closed_by_peer());

    // An empty body is complete before anyone reads it: the interim reply still comes first (a
    // refusal too), and the connection stays open for the next request.
    RawClient empty(served.port());
    for (const char* path : {"/x", "/refuse", "/x"}) {
        empty.send(std::string("PUT ") + path +
                   " HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(empty.read_head(), "HTTP/1.1 100 Continue\r\n\r\n") << path;
        const auto answer = empty.read_response();
        EXPECT_EQ(answer.find("connection: close"), std::string::npos) << answer;
        EXPECT_TRUE(answer.ends_with(std::string(path) == "/x" ? "\r\n\r\n0" : "\r\n\r\nno"))
            << answer;
    }
}

TEST(HttpServer, BodyLimitRefusesDeclaredAndReceivedExcess) {
    Router router;
    router.fallback([](HttpRequest& request) {
        try {
            return text(200, request.body->read_all(8));
        } catch (const BodyError& error) {
            EXPECT_EQ(error.kind(), BodyError::Kind::too_large);
            return text(413, error.what());
        }
    });
    Served served(std::move(router));
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"exactly the limit", "PUT / HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678", "200"},
        {"declared over", "PUT / HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", "413"},
        {"chunked over",
         "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n", "413"},
    };
    for (const auto& c : cases) {
        RawClient client(served.port());
        client.send(c.request);
        auto reply = client.read_response();
        EXPECT_TRUE(reply.starts_with(std::string("HTTP/1.1 ") + c.status))
            << c.name << ": " << reply;
    }
}

TEST(HttpServer, RefusesOversizedAndMalformedHeads) {
    ServerLimits limits;
    limits.header_limit = 4096;
    limits.max_headers = 10;
    Served served(echo_router(), limits);
    std::string many_headers = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 11; ++i) many_headers += "X-" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* status_line;
    };
    const Case cases[] = {
        {"head too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"too many headers", many_headers + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"malformed request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& c : cases) {
        RawClient client(served.port());
        client.send(c.request);
        auto reply = client.read_response();
        EXPECT_TRUE(reply.starts_with(c.status_line)) << c.name << ": " << reply;
        EXPECT_TRUE(client.closed_by_peer()) << c.name;
    }
}

TEST(HttpServer, SeveredReplyClosesWithoutWritingAndSparesOtherConnections) {
    Router router;
    router.route("/cut", [](HttpRequest&) { return HttpResponse::severed_reply(); });
    router.route("/throw", [](HttpRequest&) -> HttpResponse { throw Severed(); });
    router.fallback([](HttpRequest&) { return text(200, "ok"); });
    Served served(std::move(router));
    for (const char* path : {"/cut", "/throw"}) {
        RawClient cut(served.port());
        cut.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_TRUE(cut.closed_by_peer()) << path;
        EXPECT_EQ(cut.received(), "") << path;
    }
    RawClient other(served.port());
    other.send("GET /fine HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(other.read_response().starts_with("HTTP/1.1 200 OK"));
}

TEST(HttpServer, HeadersThatCannotBeSentBecomeInternalFailure) {
    struct Case {
        const char* name;
        std::pair<std::string, std::string> header;
        bool sent;
    };
    const Case cases[] = {
        {"plain", {"x-amz-meta-a", "value with spaces\tand tab"}, true},
        {"token punctuation", {"x-a!#$%&'*+.^_`|~", "v"}, true},
        {"space in name", {"bad name", "v"}, false},
        {"colon in name", {"bad:name", "v"}, false},
        {"empty name", {"", "v"}, false},
        {"CR LF in value", {"x-injected", "a\r\nset-cookie: b"}, false},
        {"LF in value", {"x-injected", "a\nb"}, false},
        {"NUL in value", {"x-nul", std::string("a\0b", 3)}, false},
    };
    for (const auto& c : cases) {
        Router router;
        router.fallback([&](HttpRequest&) {
            auto out = text(200, "secret body");
            out.headers.push_back(c.header);
            return out;
        });
        Served served(std::move(router));
        RawClient client(served.port());
        client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        auto reply = client.read_response();
        if (c.sent) {
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << c.name << ": " << reply;
            EXPECT_NE(reply.find(c.header.first + ": " + c.header.second + "\r\n"),
                      std::string::npos)
                << c.name;
        } else {
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 500 Internal Server Error")) << c.name;
            EXPECT_NE(reply.find("\"__type\":\"InternalFailure\""), std::string::npos) << c.name;
            EXPECT_EQ(reply.find("secret body"), std::string::npos) << c.name;
            EXPECT_EQ(reply.find("set-cookie"), std::string::npos) << c.name;
        }
    }
}

TEST(HttpServer, HeadAndBodilessRepliesAnnounceTheRightLength) {
    Router router;
    router.fallback([](HttpRequest& request) {
        if (request.path() == "/empty") return text(204, "");
        auto out = text(200, request.method == "HEAD" ? "" : "0123456789");
        out.headers.emplace_back("content-length", "10");          // the length a GET would send
        out.headers.emplace_back("transfer-encoding", "chunked");  // framing is the server's
        return out;
    });
    Served served(std::move(router));
    RawClient client(served.port());
    client.send("HEAD /object HTTP/1.1\r\nHost: a\r\n\r\n");
    auto head = client.read_head();
    EXPECT_NE(head.find("content-length: 10\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("transfer-encoding"), std::string::npos);
    client.send("GET /empty HTTP/1.1\r\nHost: a\r\n\r\n");
    auto empty = client.read_head();
    EXPECT_EQ(client.received(), "");
    EXPECT_TRUE(empty.starts_with("HTTP/1.1 204 No Content\r\n")) << empty;
    EXPECT_EQ(empty.find("content-length"), std::string::npos);
}

using test_support::Turnstile;

TEST(HttpServer, StopClosesIdleConnectionsAtOnceAndAnswersRequestsInProgress) {
    auto slow = std::make_shared<Turnstile>();
    Router router;
    router.route("/slow", [slow](HttpRequest&) {
        slow->enter();
        slow->leave();
        return text(200, "slow done");
    });
    router.fallback([](HttpRequest&) { return text(200, "quick"); });
    Served served(std::move(router));

    RawClient idle(served.port());  // answered once, then idle in keep-alive
    idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(idle.read_response().ends_with("quick"));
    RawClient silent(served.port());  // connected, never sent a byte
    RawClient busy(served.port());
    busy.send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(slow->await_entered(1));

    served.server().stop();
    // The request in progress is held until the turnstile opens, so these closes did not wait
    // for it.
    EXPECT_TRUE(idle.closed_by_peer()) << "an idle connection held up the stop";
    EXPECT_TRUE(silent.closed_by_peer()) << "a silent connection held up the stop";
    EXPECT_FALSE(served.finished());

    slow->open();
    auto reply = busy.read_response();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(reply.ends_with("slow done"));
    EXPECT_TRUE(busy.closed_by_peer());
    served.join();
    // The listener is closed once the server has stopped.
    RawClient late(served.port());
    EXPECT_FALSE(late.connected());
}

TEST(HttpServer, AbandonCutsRequestsStillInProgress) {
    auto stuck = std::make_shared<Turnstile>();
    auto reading = std::make_shared<Turnstile>();
    reading->open();
    Router router;
    router.route("/stuck", [stuck](HttpRequest&) {
        stuck->enter();  // busy in a service, not reading, until the test lets it go
        stuck->leave();
        return text(200, "late");
    });
    router.fallback([reading](HttpRequest& request) {
        reading->enter();
        try {
            request.body->read_all(1 << 20);  // the client never sends it
        } catch (const BodyError&) {
        }
        return text(200, "late");
    });
    Served served(std::move(router));
    RawClient reader(served.port());
    reader.send("PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\npartial");
    RawClient held(served.port());
    held.send("GET /stuck HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(reading->await_entered(1));
    ASSERT_TRUE(stuck->await_entered(1));
    served.server().stop();
    // Time for a faulty server to end serving while requests are in progress; a sound one
    // waits however long this takes.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(served.finished());
    served.server().abandon();
    served.join();
    EXPECT_EQ(stuck->left(), 0) << "serve() waited for a stuck handler";
    EXPECT_TRUE(reader.closed_by_peer());
    EXPECT_TRUE(held.closed_by_peer());
    EXPECT_EQ(held.received(), "");
    stuck->open();
}

TEST(HttpServer, PastTheConnectionBoundAcceptingWaits) {
    ServerLimits limits;
    limits.max_connections = 1;
    Served served(echo_router(), limits);
    auto first = std::make_unique<RawClient>(served.port());
    first->send("GET /a HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(first->read_response().ends_with("GET /a "));
    RawClient second(served.port());  // queued in the backlog, not yet served
    second.send("GET /b HTTP/1.1\r\nHost: a\r\n\r\n");
    std::this_thread::sleep_for(200ms);
    first.reset();  // frees the slot
    EXPECT_TRUE(second.read_response().ends_with("GET /b "));
}

TEST(HttpServer, AtTheBoundASlowBodyIsClosedBeforeTheIdlestConnection) {
    ServerLimits limits;
    limits.max_connections = 2;
    limits.slow_rate = 1 << 20;
    limits.flow_grace = 0ms;
    limits.flow_window = 100ms;
    Served served(echo_router(), limits);
    // A body that stops after its first byte: far below a MiB a second.
    RawClient slow(served.port());
    slow.send("POST /b HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nx");
    RawClient idle(served.port());
    idle.send("GET /a HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(idle.read_response().ends_with("GET /a "));
    // Ten windows: the slow body is behind by now, while the other connection waits idle.
    std::this_thread::sleep_for(1s);
    RawClient newcomer(served.port());  // waits at the bound until the slow body is closed
    newcomer.send("GET /c HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(newcomer.read_response().ends_with("GET /c "));
    EXPECT_TRUE(slow.closed_by_peer());
    idle.send("GET /d HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(idle.read_response().ends_with("GET /d "));
}

TEST(HttpServer, TheLastEighthOfTheConnectionsIsAReserve) {
    ServerLimits limits;
    limits.max_connections = 8;
    Router router;
    router.fallback(
        [](HttpRequest& request) { return text(200, request.reserved ? "reserve" : "open"); });
    Served served(std::move(router), limits);
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 7; ++i) {
        open.push_back(std::make_unique<RawClient>(served.port()));
        open.back()->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(open.back()->read_response().ends_with("open")) << i;
    }
    RawClient eighth(served.port());
    eighth.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(eighth.read_response().ends_with("reserve"));
    // Once another goes, the reserved connection takes its place among the others.
    open.pop_back();
    bool promoted = false;
    for (int attempt = 0; attempt < 100 && !promoted; ++attempt) {
        eighth.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        promoted = eighth.read_response().ends_with("open");
        if (!promoted) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(promoted);
}

// The "accept error" lines with the time each was logged at (taken when the server made the
// call, not when the sink ran). Kept apart from the sink that fills it, and not polymorphic:
// while descriptors are exhausted the test thread calls no member of a polymorphic object, since
// UBSan checks such an object's type on a first call by reading its vtable through a pipe and,
// with no descriptor left for the pipe, reports the type as wrong.
class AcceptLog {
  public:
    // Waits until `count` lines were logged; false after a minute, which only keeps a fault
    // from hanging the test.
    bool await(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return lines_.size() >= count; });
    }
    std::vector<std::pair<spdlog::log_clock::time_point, std::string>> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void add(spdlog::log_clock::time_point time, std::string text) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(time, std::move(text));
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<spdlog::log_clock::time_point, std::string>> lines_;
};

// A sink that keeps the "accept error" lines in a log.
class AcceptErrors final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit AcceptErrors(std::shared_ptr<AcceptLog> log) : log_(std::move(log)) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        std::string text(message.payload.data(), message.payload.size());
        if (text.starts_with("accept error: ")) log_->add(message.time, std::move(text));
    }
    void flush_() override {}

  private:
    std::shared_ptr<AcceptLog> log_;
};

// Lowers the soft descriptor limit and fills what is left; gives both back when it goes, on
// every path out of the test.
class DescriptorsExhausted {
  public:
    explicit DescriptorsExhausted(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &original_);
        rlimit reduced = original_;
        reduced.rlim_cur = limit;
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &reduced) == 0;
        if (!lowered_) return;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
    }
    ~DescriptorsExhausted() { release(); }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

    bool lowered() const { return lowered_; }
    void release() {
        for (int fd : fillers_) ::close(fd);
        fillers_.clear();
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &original_);
        lowered_ = false;
    }

  private:
    rlimit original_{};
    bool lowered_ = false;
    std::vector<int> fillers_;
};

// Adds a sink to the "quoravin" logger for the life of the object.
class LoggerSink {
  public:
    explicit LoggerSink(spdlog::sink_ptr sink) : sink_(std::move(sink)) {
        logger_ = spdlog::get("quoravin");
        if (!logger_) {
            logger_ = std::make_shared<spdlog::logger>("quoravin");
            spdlog::register_logger(logger_);
        }
        logger_->sinks().push_back(sink_);
    }
    ~LoggerSink() {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LoggerSink(const LoggerSink&) = delete;
    LoggerSink& operator=(const LoggerSink&) = delete;

  private:
    spdlog::sink_ptr sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

// Out of descriptors: the failure is logged about once a second, not in a tight loop, and
// serving resumes once descriptors are free again. A suite of its own, so that ctest runs it in
// a process of its own: a server of an earlier test closes its last descriptors when its last
// connection thread lets go of it, which can be after that test has ended, and a descriptor
// closed while this test holds all the others lets the accept succeed.
TEST(HttpServerOutOfDescriptors, AcceptErrorsBackOffAndServingResumes) {
    auto errors = std::make_shared<AcceptLog>();
    LoggerSink attached(std::make_shared<AcceptErrors>(errors));

    Served served(echo_router());
    RawClient client(served.port(), false);  // its socket exists before descriptors run out
    // The server's first formatted log line makes UBSan check the formatting buffer's type,
    // which needs a descriptor: one line now, so that the check is done before they run out.
    spdlog::get("quoravin")->info("{}", "descriptors run out next");
    {
        DescriptorsExhausted exhausted(256);
        ASSERT_TRUE(exhausted.lowered());
        client.connect();
        ASSERT_TRUE(client.connected());
        client.send("GET /after HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(errors->await(2)) << "the accept failures were not logged";
    }
    EXPECT_TRUE(client.read_response().ends_with("GET /after "));

    auto lines = errors->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "accept error: Too many open files");
    // The server waits a second before it tries again; a wait never ends early, however
    // loaded the machine, so this bound holds for a sound server and fails a tight loop.
    EXPECT_GE(lines[1].first - lines[0].first, 900ms);
}

TEST(TcpListener, BindReportsTheCause) {
    auto first = TcpListener::bind("127.0.0.1:0");
    auto taken = "127.0.0.1:" + std::to_string(first.port());
    struct Case {
        std::string address;
        const char* error;
    };
    const Case cases[] = {
        {taken, "Address already in use"},
        {"127.0.0.1", "invalid socket address"},
        {"127.0.0.1:99999", "invalid socket address"},
        {"[::1", "invalid socket address"},
    };
    for (const auto& c : cases) {
        try {
            TcpListener::bind(c.address);
            ADD_FAILURE() << c.address << " bound";
        } catch (const BindError& error) {
            EXPECT_STREQ(error.what(), c.error) << c.address;
        }
    }
    auto named = TcpListener::bind("localhost:0");
    EXPECT_NE(named.port(), 0);
}

char letter(std::size_t at) { return static_cast<char>('a' + at / 65'536 % 26); }

// A streamed body of `length` bytes, the letter of each byte naming its 64 KiB piece, that
// fails after `fail_after` bytes when set; copied into the writer's piece, or lent from a buffer
// of its own that it fills anew for each loan.
class CountingSource final : public models::body_stream::BodySource {
  public:
    CountingSource(std::size_t length, std::optional<std::size_t> fail_after, bool lending)
        : left_(length), fail_after_(fail_after), lending_(lending) {}
    std::size_t read(char* data, std::size_t size) override {
        const auto bytes = next(size);
        std::memcpy(data, bytes.data(), bytes.size());
        return bytes.size();
    }
    bool lends() const override { return lending_; }
    std::string_view lend(std::size_t size) override { return next(std::min<std::size_t>(size, 70'000)); }

  private:
    std::string_view next(std::size_t size) {
        if (fail_after_ && given_ >= *fail_after_) throw std::runtime_error("disk gone");
        loan_.resize(std::min(size, left_));
        for (std::size_t i = 0; i < loan_.size(); ++i) loan_[i] = letter(given_ + i);
        left_ -= loan_.size();
        given_ += loan_.size();
        return loan_;
    }

    std::size_t left_;
    std::size_t given_ = 0;
    std::optional<std::size_t> fail_after_;
    bool lending_;
    std::string loan_;
};

TEST(HttpServer, StreamedBodiesAreWrittenAsTheyComeAndABrokenOneCutsTheConnection) {
    std::string expected(1 << 20, '\0');
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = letter(i);
    for (const bool lending : {false, true}) {
        SCOPED_TRACE(lending ? "lent" : "copied");
        const auto reply_of = [lending](std::optional<std::size_t> fail_after) {
            auto reply = text(200, "");
            reply.stream = std::make_shared<CountingSource>(1 << 20, fail_after, lending);
            reply.stream_length = 1 << 20;
            return reply;
        };
        Router router;
        router.route("/whole", [&](HttpRequest&) { return reply_of(std::nullopt); });
        router.route("/broken", [&](HttpRequest&) { return reply_of(200'000); });
        Served served(std::move(router));

        RawClient client(served.port());
        client.send("GET /whole HTTP/1.1\r\nHost: x\r\n\r\nHEAD /whole HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto whole = client.read_response();
        EXPECT_NE(whole.find("content-length: 1048576"), std::string::npos);
        EXPECT_TRUE(whole.ends_with(expected));
        const auto head = client.read_head();
        EXPECT_NE(head.find("content-length: 1048576"), std::string::npos);

        RawClient cut(served.port());
        cut.send("GET /broken HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto partial = cut.read_response();
        EXPECT_LT(partial.size(), std::size_t(1 << 20));
        EXPECT_TRUE(cut.closed_by_peer());
    }
}

}  // namespace
}  // namespace quoravin::routes::server

namespace quoravin::routes::server {
namespace {

// Writes what it is handed, then echoes what it reads until the peer or a stop ends the stream.
class EchoTakeover final : public models::request::Takeover {
  public:
    void run(clients::net::Transport& transport, std::string buffered) override {
        std::string reply = "switched:" + buffered;
        iovec piece{reply.data(), reply.size()};
        transport.write(&piece, 1);
        char chunk[256];
        for (;;) {
            auto io = transport.read(chunk, sizeof chunk);
            if (io.state == clients::net::Transport::Io::State::want_read) {
                pollfd fd{transport.fd(), POLLIN, 0};
                ::poll(&fd, 1, -1);
                continue;
            }
            if (io.state != clients::net::Transport::Io::State::done) break;
            iovec echo{chunk, io.bytes};
            transport.write(&echo, 1);
        }
        ended = true;
    }
    std::atomic<bool> ended{false};
};

TEST(HttpServer, ATakeoverServesTheConnectionWithTheBytesReadPastTheRequest) {
    auto takeover = std::make_shared<EchoTakeover>();
    Router router;
    router.fallback([takeover](HttpRequest&) {
        HttpResponse response;
        response.status = 101;
        response.takeover = takeover;
        return response;
    });
    Served served(std::move(router));
    RawClient client(served.port());
    // The bytes after the head arrive with it, before any reply.
    client.send("GET /ws HTTP/1.1\r\nHost: a\r\n\r\nearly");
    std::string seen;
    while (seen.find("switched:early") == std::string::npos) {
        ASSERT_TRUE(client.read_more()) << client.received();
        seen = client.received();
    }
    EXPECT_EQ(seen.find("HTTP/1.1"), std::string::npos) << "the takeover writes its own reply";
    client.send("ping");
    while (client.received().find("ping") == std::string::npos) ASSERT_TRUE(client.read_more());
    // A stop cuts a connection that is taken over, which never waits for a request.
    served.server().stop();
    EXPECT_TRUE(client.closed_by_peer());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!takeover->ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(takeover->ended);
}

}  // namespace
}  // namespace quoravin::routes::server
