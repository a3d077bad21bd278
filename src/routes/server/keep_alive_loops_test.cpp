/*
 * Sends raw HTTP/1.1 requests to a running server and tells from the reply text, and from the
 * recorded thread ids, whether a quick route or the fallback answered. In each test a QuickRoutes
 * supplies the router, a Served runs it, and clients then connect to its port. A connection has to
 * finish one request before it can be parked, so the tests first complete a quick request and only
 * then send what the loops should meet. The server calls back into QuickRoutes from its own
 * threads, so the routes are declared first and outlive it.
 */
#include "routes/server/keep_alive_loops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support/raw_client.hpp"
#include "test_support/served.hpp"

namespace quoravin::routes::server {
namespace {

using test_support::RawClient;
using test_support::Served;
using test_support::text;

using namespace std::chrono_literals;

// Quick answers for "/quick" and "/quick/0" … "/quick/9", each naming itself; the threads that
// gave them are kept. Everything else goes to the fallback, which echoes the request, so that a
// test tells which of the two answered.
struct QuickRoutes {
    QuickRoutes() {
        // Index 0 is the plain answer and index 1 + d the one for digit d. The vector must not
        // grow once serving starts, since the quick handler gives out pointers into it.
        answers.push_back(text(200, "quick"));
        for (int i = 0; i < 10; ++i) answers.push_back(text(200, "quick " + std::to_string(i)));
    }

    Router router() {
        Router out;
        out.fallback([](HttpRequest& request) {
            auto body = request.body->read_all(1024);
            // An empty body still leaves the space before it: "slow GET /echo " ends in a space,
            // and a reserved request without a body has two spaces before "reserved".
            return text(200, "slow " + request.method + " " + request.target + " " + body +
                                 (request.reserved ? " reserved" : ""));
        });
        out.quick([this](const HttpRequest& request) -> const HttpResponse* {
            const auto path = request.path();
            const HttpResponse* answer = nullptr;
            if (path == "/quick") answer = &answers[0];
            // Eight characters are the seven of "/quick/" and one digit: "/quick/3" has '3' at
            // index 7 and gets answers[4], while "/quick/12" falls through to null.
            if (path.size() == 8 && path.starts_with("/quick/") && path[7] >= '0' && path[7] <= '9')
                answer = &answers[1 + (path[7] - '0')];
            if (answer != nullptr) {
                // Connection threads and loops may run this at the same time, so the list is
                // locked. Requests without a quick answer leave no entry.
                std::lock_guard lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            return answer;
        });
        return out;
    }

    std::vector<std::thread::id> answered_on() {
        std::lock_guard lock(mutex);
        return threads;
    }

    std::vector<HttpResponse> answers;
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

constexpr std::string_view quick_get = "GET /quick HTTP/1.1\r\nHost: a\r\n\r\n";

// Answers one quick request on a new connection, which then waits in the keep-alive loops.
std::unique_ptr<RawClient> parked(std::uint16_t port) {
    auto client = std::make_unique<RawClient>(port);
    client->send(quick_get);
    // Taking the whole reply here keeps it out of the caller's next read. The check is not a fatal
    // one because gtest allows those only in functions returning void.
    EXPECT_TRUE(client->read_response().ends_with("\r\n\r\nquick"));
    return client;
}

TEST(KeepAliveLoops, QuickAnswersComeFromTheLoopsAndEveryOtherRequestFromItsThread) {
    QuickRoutes routes;
    Served served(routes.router());
    RawClient client(served.port());
    // Waiting for each reply before sending again leaves nothing pipelined, so the connection can
    // be parked in between. Three rounds give two loop answers to compare.
    for (int i = 0; i < 3; ++i) {
        client.send(quick_get);
        auto reply = client.read_response();
        EXPECT_NE(reply.find("HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 5\r\n"),
                  std::string::npos)
            << reply;
        EXPECT_NE(reply.find("\r\ndate: "), std::string::npos);
        EXPECT_EQ(reply.find("connection: close"), std::string::npos);
        EXPECT_TRUE(reply.ends_with("\r\n\r\nquick")) << reply;
    }
    // The first came before the connection was parked; the others were answered in a loop.
    auto threads = routes.answered_on();
    // Fatal, because the lines below index three entries.
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_NE(threads[0], threads[1]);
    // park() picks a loop only while the connection has no valid loop index, so later parks return
    // to the same one.
    EXPECT_EQ(threads[1], threads[2]) << "a connection stays with its loop";

    // Pipelined, in order: quick ones, a HEAD, one with a body and one without a quick answer.
    client.send(
        "GET /quick/1 HTTP/1.1\r\nHost: a\r\n\r\n"
        "HEAD /quick HTTP/1.1\r\nHost: a\r\n\r\n"
        "POST /quick HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
        "GET /quick/2 HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /echo HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /quick/3 HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(client.read_response().ends_with("\r\n\r\nquick 1"));
    // The reply to HEAD announces 5 bytes but carries none, so only its head is read; waiting for
    // a body would eat into the next reply.
    auto head = client.read_head();
    EXPECT_NE(head.find("content-length: 5\r\n"), std::string::npos) << head;
    // With three body bytes still to come the parser is not done after the head, so quick_answer()
    // gives null before asking the router, although the path has a quick answer.
    EXPECT_TRUE(client.read_response().ends_with("\r\n\r\nslow POST /quick abc"));
    EXPECT_TRUE(client.read_response().ends_with("\r\n\r\nquick 2"));
    EXPECT_TRUE(client.read_response().ends_with("\r\n\r\nslow GET /echo "));
    EXPECT_TRUE(client.read_response().ends_with("\r\n\r\nquick 3"));

    // A request that asks to close takes its route, as any last one does, and the connection
    // closes.
    client.send("GET /quick HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    auto last = client.read_response();
    EXPECT_NE(last.find("connection: close\r\n"), std::string::npos) << last;
    EXPECT_TRUE(last.ends_with("\r\n\r\nslow GET /quick ")) << last;
    EXPECT_TRUE(client.closed_by_peer());
}

// What a connection waiting in a loop is held to, as one waiting on its own thread is.
TEST(KeepAliveLoops, ParkedConnectionsKeepTheServingLimits) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below capture nothing and work only through the
        // server they are given.
        void (*check)(Served& served);
        ServerLimits limits;
    };
    ServerLimits short_idle;
    short_idle.idle_timeout = 300ms;
    ServerLimits short_head;
    short_head.head_timeout = 300ms;
    ServerLimits two;
    two.max_connections = 2;
    ServerLimits eight;
    eight.max_connections = 8;
    const Case cases[] = {
        {"a stop closes it at once, and serving ends",
         [](Served& served) {
             auto client = parked(served.port());
             served.server().stop();
             EXPECT_TRUE(client->closed_by_peer());
             served.join();
         },
         {}},
        {"it closes once idle for the idle limit",
         [](Served& served) {
             auto client = parked(served.port());
             const auto start = std::chrono::steady_clock::now();
             EXPECT_TRUE(client->closed_by_peer());
             // The idle time may start slightly before `start` is taken, as the server can park
             // the connection before the client has read its reply; hence 250 ms is asked of a 300
             // ms limit.
             EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
         },
         short_idle},
        {"a head that does not come whole is cut at its deadline",
         [](Served& served) {
             auto late = parked(served.port());
             auto never = parked(served.port());
             late->send("GET /quick HTTP/1.1\r\nHo");
             never->send("GET /quick HTTP/1.1\r\nHo");
             // Gives the server time to read the first piece alone. The loop then finds the head
             // incomplete and hands the connection to its thread, which waits for the rest. The
             // second piece comes well within the 300 ms.
             std::this_thread::sleep_for(50ms);
             late->send("st: a\r\n\r\n");
             EXPECT_TRUE(late->read_response().ends_with("\r\n\r\nquick"));
             EXPECT_TRUE(never->read_response().starts_with("HTTP/1.1 408 "));
             EXPECT_TRUE(never->closed_by_peer());
         },
         short_head},
        {"malformed and oversized heads are refused",
         [](Served& served) {
             auto malformed = parked(served.port());
             // A field line without a colon fails to parse in the loop, which leaves the bytes in
             // the buffer for the thread to answer.
             malformed->send("GET /quick HTTP/1.1\r\nBad Header\r\n\r\n");
             EXPECT_TRUE(malformed->read_response().starts_with("HTTP/1.1 400 "));
             EXPECT_TRUE(malformed->closed_by_peer());
             auto oversized = parked(served.port());
             std::string many = "GET /quick HTTP/1.1\r\n";
             // Makes 101 fields, X-0 to X-100. A head that parses but has more fields than
             // max_headers is also left to the thread.
             for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
             oversized->send(many + "\r\n");
             EXPECT_TRUE(oversized->read_response().starts_with("HTTP/1.1 431 "));
             EXPECT_TRUE(oversized->closed_by_peer());
         },
         {}},
        {"at the bound the one idle longest makes room",
         [](Served& served) {
             auto first = parked(served.port());
             // Sets the two idle times clearly apart, so that `first` is the one to go when the
             // third connection arrives at a limit of two.
             std::this_thread::sleep_for(50ms);
             auto second = parked(served.port());
             RawClient newcomer(served.port());
             newcomer.send(quick_get);
             EXPECT_TRUE(newcomer.read_response().ends_with("\r\n\r\nquick"));
             EXPECT_TRUE(first->closed_by_peer());
             second->send(quick_get);
             EXPECT_TRUE(second->read_response().ends_with("\r\n\r\nquick"));
         },
         two},
        {"a connection of the reserve hands its other requests over as reserved",
         [](Served& served) {
             std::vector<std::unique_ptr<RawClient>> open;
             // All eight stay open in the vector, which fills the limit; the last one in is
             // expected to be of the reserve and the first is not.
             for (int i = 0; i < 8; ++i) open.push_back(parked(served.port()));
             open.back()->send("GET /other HTTP/1.1\r\nHost: a\r\n\r\n");
             EXPECT_TRUE(open.back()->read_response().ends_with("slow GET /other  reserved"));
             open.front()->send("GET /other HTTP/1.1\r\nHost: a\r\n\r\n");
             EXPECT_TRUE(open.front()->read_response().ends_with("slow GET /other "));
         },
         eight},
    };
    for (const auto& c : cases) {
        // Names the case in any failure message, since all cases share these lines.
        SCOPED_TRACE(c.name);
        QuickRoutes routes;
        Served served(routes.router(), c.limits);
        c.check(served);
    }
}

// A client that sends far more than it reads fills the socket: the loop hands what the socket
// did not take to the connection's thread, and every reply still comes whole and in order.
TEST(KeepAliveLoops, RepliesTheSocketDoesNotTakeAtOnceComeWholeAndInOrder) {
    QuickRoutes routes;
    Served served(routes.router());
    RawClient client(served.port(), false);
    // Set before connect(), because TCP settles its window scaling during the handshake. A small
    // buffer makes the server's writes fall short sooner.
    client.receive_buffer(4096);
    client.connect();
    client.send(quick_get);
    ASSERT_TRUE(client.read_response().ends_with("\r\n\r\nquick"));
    // Each request is 34 bytes, so the burst is 1.7 MB.
    constexpr int count = 50000;
    std::string requests;
    for (int i = 0; i < count; ++i) {
        requests += "GET /quick/" + std::to_string(i % 10) + " HTTP/1.1\r\nHost: a\r\n\r\n";
    }
    // Sending needs its own thread: once the replies fill the socket the server stops reading, and
    // a client that sent everything before reading could block for good.
    std::thread sender([&] { client.send(requests); });
    std::this_thread::sleep_for(200ms);  // the server's replies pile up meanwhile
    int whole = 0;
    for (int i = 0; i < count; ++i) {
        auto reply = client.read_response();
        // The digit shows the order: reply 12 must end in "quick 2", so a lost, repeated or torn
        // reply shows up at once.
        if (!reply.ends_with("\r\n\r\nquick " + std::to_string(i % 10))) {
            // Leaves the loop without returning, so that join() below is still reached; destroying
            // a joinable std::thread would end the whole test program.
            ADD_FAILURE() << "reply " << i << ": " << reply;
            break;
        }
        ++whole;
    }
    sender.join();
    EXPECT_EQ(whole, count);
}

}  // namespace
}  // namespace quoravin::routes::server
