/*
 * Runs a server on loopback and checks its HTTP/2 behaviour from the outside, mostly through a
 * client built on nghttp2. Submitting a request or a reset only queues frames; they go out when
 * the client is next run, and the nghttp2 callbacks file what comes back under the stream's id.
 * Handlers run on the server's threads, so tests order them with a shared gate and with arrival
 * counters rather than by timing. The last tests cover an HTTP/1.1 request on the same port and
 * replies streamed from a source that can fail midway.
 */
#include "routes/server/http2.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "test_support/served.hpp"

namespace quoravin::routes::server {
namespace {

using namespace std::chrono_literals;
using test_support::Served;
using test_support::text;

// A small HTTP/2 client with prior knowledge: submits requests, then runs the connection until
// every stream has closed, the server has closed the connection, or the time is up.
class Http2Client {
  public:
    // What one stream received. A status of 0 means that no response headers came, which is how
    // the tests recognise a severed or refused stream.
    struct Result {
        int status = 0;
        std::string body;
        std::map<std::string, std::string> headers;
        bool closed = false;
        std::uint32_t error_code = 0;  // of the stream's end; NO_ERROR for a normal end
    };

    // Connects and prepares the session. The callbacks get `this` as their user data, so the
    // client must stay at one address while the session lives.
    explicit Http2Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_send_callback(callbacks, on_send);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
        nghttp2_session_client_new(&session_, callbacks, this);
        // The session keeps its own copy of the callbacks, so the set can be freed here.
        nghttp2_session_callbacks_del(callbacks);
        // Only queued: the client preface and these settings leave with the first send in
        // run_until.
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    ~Http2Client() {
        nghttp2_session_del(session_);
        ::close(fd_);
    }

    // Queues a request and returns its stream id, the key to its result. Every method but GET gets
    // a data provider, so an empty body still ends its stream through read_upload.
    std::int32_t submit(const std::string& method, const std::string& path, std::string body = {}) {
        // nghttp2 keeps a raw pointer to the body and reads it during later sends. The heap
        // allocation keeps that address valid when `uploads_` grows.
        auto upload = std::make_unique<std::string>(std::move(body));
        const std::string scheme = "http";
        const std::string authority = "h2.test:80";
        nghttp2_nv headers[] = {nv(":method", method), nv(":path", path), nv(":scheme", scheme),
                                nv(":authority", authority)};
        nghttp2_data_provider provider{};
        provider.source.ptr = upload.get();
        provider.read_callback = read_upload;
        auto id = nghttp2_submit_request(session_, nullptr, headers, 4,
                                         method == "GET" ? nullptr : &provider, nullptr);
        uploads_.push_back(std::move(upload));
        // Creates the entry as open at once, so that run waits for this stream even before any
        // frame of it arrives.
        results_[id];
        return id;
    }

    // A limit of 0ms sends what is queued and returns without reading, unless every stream is
    // closed already. Tests use this to put requests or resets on the wire and then watch the
    // handlers.
    void run(std::chrono::milliseconds limit = 10s) {
        run_until(
            [&] {
                bool open = false;
                for (auto& [id, result] : results_) open = open || !result.closed;
                return !open;
            },
            limit);
    }

    // Sends what flow control lets through for stream `id`: returns once its window or the
    // connection's is spent, the stream has closed, or the time is up.
    void run_until_blocked(std::int32_t id, std::chrono::milliseconds limit = 30s) {
        // The stream's closing is tested first because nghttp2 has no window to report for a
        // stream it has dropped. The windows shrink as DATA is sent and grow when the server's
        // WINDOW_UPDATE frames are read.
        run_until(
            [&] {
                return results_[id].closed ||
                       nghttp2_session_get_stream_remote_window_size(session_, id) <= 0 ||
                       nghttp2_session_get_remote_window_size(session_) <= 0;
            },
            limit);
    }

    // Reads until the server closes the connection; true when it does within the limit.
    bool closed_by_peer(std::chrono::milliseconds limit) {
        char chunk[16384];
        pollfd entry{fd_, POLLIN, 0};
        while (::poll(&entry, 1, static_cast<int>(limit.count())) > 0) {
            auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return true;
            // Feeds the bytes to the session so that on_frame still sees a GOAWAY that arrives
            // just before the close. Nothing is sent from here.
            nghttp2_session_mem_recv(session_, reinterpret_cast<std::uint8_t*>(chunk),
                                     static_cast<std::size_t>(n));
        }
        return false;
    }

    // Queues the reset. The stream counts as closed once a later run has sent it and nghttp2 has
    // called on_close.
    void reset(std::int32_t id) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }

    const Result& result(std::int32_t id) { return results_[id]; }
    bool goaway() const { return goaway_; }

  private:
    // Sends what is pending and reads what comes until `done()` holds after a send, the server
    // closes the connection, or the time is up.
    template <class Done>
    void run_until(Done done, std::chrono::milliseconds limit) {
        // One deadline for the whole loop: each poll gets only the time that is left, so a steady
        // trickle of frames cannot extend it.
        auto deadline = std::chrono::steady_clock::now() + limit;
        char chunk[16384];
        for (;;) {
            // Sending comes before the test of `done()`, so queued frames such as a reset go out
            // even when no stream is left to wait for. Sending on every turn also passes on the
            // acknowledgements and window updates that nghttp2 queues while reading.
            if (nghttp2_session_send(session_) != 0 || done()) return;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                return;
            }
            auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative value an error; either way nothing more can
            // be read.
            if (n <= 0) {
                peer_closed_ = true;
                return;
            }
            if (nghttp2_session_mem_recv(session_, reinterpret_cast<std::uint8_t*>(chunk),
                                         static_cast<std::size_t>(n)) < 0) {
                return;
            }
        }
    }

    // Borrows both strings, so they must live until the submit call returns; without the no-copy
    // flags nghttp2 then takes its own copies. The casts are there because its struct has
    // non-const pointers.
    static nghttp2_nv nv(const char* name, const std::string& value) {
        return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
                reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), std::strlen(name),
                value.size(), NGHTTP2_NV_FLAG_NONE};
    }
    static Http2Client& self(void* data) { return *static_cast<Http2Client*>(data); }
    static ssize_t on_send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                           void* user) {
        // A short write is fine: nghttp2 takes the returned count and offers the rest again.
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the test process.
        auto n = ::send(self(user).fd_, data, length, MSG_NOSIGNAL);
        return n < 0 ? ssize_t{NGHTTP2_ERR_CALLBACK_FAILURE} : n;
    }
    // Called once per header field. A repeated name keeps its last value, and `:status` is stored
    // among the headers as well as in parsed form.
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* user) {
        auto& result = self(user).results_[frame->hd.stream_id];
        std::string key(reinterpret_cast<const char*>(name), name_length);
        std::string text(reinterpret_cast<const char*>(value), value_length);
        if (key == ":status") result.status = std::stoi(text);
        result.headers[key] = text;
        return 0;
    }
    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                       std::size_t length, void* user) {
        self(user).results_[id].body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }
    // Runs for an end from either side: a finished exchange, a reset by the server, or the
    // client's own reset once sent.
    static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
        auto& result = self(user).results_[id];
        result.closed = true;
        result.error_code = error_code;
        return 0;
    }
    static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type == NGHTTP2_GOAWAY) self(user).goaway_ = true;
        return 0;
    }
    // Hands nghttp2 the next piece of the body and removes it from the front. With 40000 bytes
    // left and room for 16384 each time, the calls give 16384, 16384 and 7232, and the last also
    // sets EOF. An empty body gives 0 bytes with EOF on the first call.
    static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                               std::size_t length, std::uint32_t* flags,
                               nghttp2_data_source* source, void*) {
        auto& upload = *static_cast<std::string*>(source->ptr);
        auto n = std::min(length, upload.size());
        std::memcpy(buffer, upload.data(), n);
        upload.erase(0, n);
        if (upload.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    int fd_ = -1;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, Result> results_;
    // Request bodies by owner; they stay until the client is destroyed, since the session may read
    // them at any send.
    std::vector<std::unique_ptr<std::string>> uploads_;
    bool goaway_ = false;
    bool peer_closed_ = false;
};

// Holds handlers until it opens. Shared with them: a worker may still be leaving it after the
// test has ended.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;

    // Returns true at once if the gate is already open, and false if it is still shut after
    // `limit`. The gate never shuts again.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return opened; });
    }
    void open() {
        {
            // Set under the mutex so that a waiter cannot check `opened`, miss the change and then
            // sleep through the notification.
            std::lock_guard lock(mutex);
            opened = true;
        }
        changed.notify_all();
    }
};

// Counts handlers as they arrive and leave, so that tests wait for them instead of for time.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    // Both counts are totals that only grow: a handler that leaves is still counted as entered.
    // The waits therefore compare with >=, and arrivals before the wait count too.
    int entered = 0;
    int left = 0;

    void enter() { bump(entered); }
    void leave() { bump(left); }
    // True once `count` handlers have entered (left); false after `limit`, which only keeps a
    // fault from hanging the test.
    bool await_entered(int count, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return entered >= count; });
    }
    bool await_left(int count, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return left >= count; });
    }

  private:
    void bump(int& counter) {
        {
            std::lock_guard lock(mutex);
            ++counter;
        }
        // Waiters for either count share one condition variable, so all are woken and each checks
        // its own.
        changed.notify_all();
    }
};

// `/wait` can only answer "released" if `/release`, submitted last on the same connection, runs
// while it is still blocked. Served one after another, it would give up after 5s and answer
// "waited alone".
TEST(Http2, StreamsOfOneConnectionAreServedConcurrentlyAndASeveredReplyResetsOnlyItsStream) {
    auto gate = std::make_shared<Gate>();
    Router router;
    router.route("/wait", [gate](HttpRequest&) {
        return text(200, gate->wait(5s) ? "released" : "waited alone");
    });
    router.route("/release", [gate](HttpRequest&) {
        gate->open();
        return text(200, "done");
    });
    router.route("/sever", [](HttpRequest&) { return HttpResponse::severed_reply(); });
    router.fallback([](HttpRequest& request) {
        // The bound of 1 << 24 is 16 MiB, well above the 3 MiB upload.
        auto body = request.body->read_all(1 << 24);
        return text(201, request.method + " " + request.target + " " + std::to_string(body.size()) +
                             " host=" + std::string(request.header("host").value_or("")) +
                             " version=" + std::to_string(request.version));
    });
    Served served(std::move(router));

    Http2Client client(served.port());
    auto wait = client.submit("GET", "/wait");
    auto sever = client.submit("GET", "/sever");
    // Larger than the stream's flow-control window: the server must open it as it reads.
    auto upload = client.submit("PUT", "/upload?x=1", std::string(3 << 20, 'u'));
    auto release = client.submit("GET", "/release");
    client.run();

    EXPECT_EQ(client.result(wait).status, 200);
    EXPECT_EQ(client.result(wait).body, "released");
    EXPECT_EQ(client.result(release).body, "done");
    EXPECT_EQ(client.result(upload).status, 201);
    // 3 << 20 is 3145728, so the whole upload reached the handler. The client sends no `host`
    // field: the value comes from `:authority`.
    EXPECT_EQ(client.result(upload).body, "PUT /upload?x=1 3145728 host=h2.test:80 version=20");
    EXPECT_EQ(client.result(upload).headers.at("content-type"), "text/plain");
    // The length of the body above: 4 for the method and its space, 12 for the target, 8 for the
    // size, 16 for the host and 10 for the version, each with its space but the last.
    EXPECT_EQ(client.result(upload).headers.at("content-length"), "50");
    EXPECT_TRUE(client.result(sever).closed);
    EXPECT_EQ(client.result(sever).status, 0) << "a severed reply sent a status";
    EXPECT_EQ(client.result(sever).error_code, NGHTTP2_INTERNAL_ERROR);

    // The connection goes on serving after the reset.
    auto again = client.submit("POST", "/again", "abc");
    client.run();
    EXPECT_EQ(client.result(again).body, "POST /again 3 host=h2.test:80 version=20");
}

TEST(Http2, StopFinishesTheOpenStreamAnnouncesTheEndAndClosesIdleConnections) {
    // The handler needs the server, which is built from the router that holds the handler. The
    // pointer is filled in before any request is sent.
    Served* serving = nullptr;
    Router router;
    router.route("/stop", [&](HttpRequest&) {
        serving->server().stop();
        return text(200, "answered after the stop");
    });
    router.fallback([](HttpRequest&) { return text(200, "ok"); });
    Served served(std::move(router));
    serving = &served;

    Http2Client idle(served.port());
    idle.submit("GET", "/first");
    // Finishing a request first makes this an established connection with no open stream when the
    // stop comes.
    idle.run();

    Http2Client busy(served.port());
    auto stop = busy.submit("GET", "/stop");
    busy.run();
    EXPECT_EQ(busy.result(stop).status, 200);
    EXPECT_EQ(busy.result(stop).body, "answered after the stop");
    // The GOAWAY may follow the reply: read to the close before looking for it.
    EXPECT_TRUE(busy.closed_by_peer(30s));
    EXPECT_TRUE(busy.goaway());
    EXPECT_TRUE(idle.closed_by_peer(30s));
    // Reached only after both connections have been waited for, so the join checks that serving
    // itself ends.
    served.join();
    EXPECT_TRUE(served.finished());
}

// A reset ends a stream for the protocol at once, but its handler keeps a worker thread busy. The
// slot must stay taken until that handler returns, or a client could start unbounded work by
// opening and resetting streams.
TEST(Http2, StreamsResetWhileTheirWorkersRunStillCountAgainstTheStreamLimit) {
    auto gate = std::make_shared<Gate>();
    auto arrivals = std::make_shared<Arrivals>();
    Router router;
    router.route("/block", [gate, arrivals](HttpRequest&) {
        arrivals->enter();
        gate->wait(30s);
        arrivals->leave();
        return text(200, "unblocked");
    });
    router.fallback([](HttpRequest&) { return text(200, "ok"); });
    ServerLimits limits;
    limits.max_streams = 2;
    Served served(std::move(router), limits);

    Http2Client client(served.port());
    auto first = client.submit("GET", "/block");
    auto second = client.submit("GET", "/block");
    client.run(0ms);  // sends both
    // The resets must come after both handlers have started; otherwise the test would not show
    // running workers holding the slots.
    ASSERT_TRUE(arrivals->await_entered(2)) << "the handlers never started";
    client.reset(first);
    client.reset(second);
    auto refused = client.submit("GET", "/more");
    client.run();
    EXPECT_EQ(client.result(refused).status, 0);
    // In HTTP/2 this code says that the request was not processed, so a client may send it again,
    // as the loop below does.
    EXPECT_EQ(client.result(refused).error_code, NGHTTP2_REFUSED_STREAM);

    gate->open();
    ASSERT_TRUE(arrivals->await_left(2));
    // The slots come back once the server has taken in that the workers ended, which it does
    // on its own thread: ask again until it has (the deadline only keeps a fault from hanging).
    std::string body;
    // A refused attempt leaves its body empty and the loop goes on; each attempt is a new stream
    // with its own result.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         body != "ok" && std::chrono::steady_clock::now() < deadline;) {
        auto again = client.submit("GET", "/more");
        client.run();
        body = client.result(again).body;
        if (body != "ok") std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(body, "ok");
}

TEST(Http2, BodiesLeftUnreadByResetStreamsDoNotCloseTheConnectionsWindow) {
    auto gate = std::make_shared<Gate>();
    Router router;
    router.route("/hold", [gate](HttpRequest&) {
        // Never touches the request body, so the bytes received for it stay unread.
        gate->wait(60s);
        return text(200, "held");
    });
    router.fallback([](HttpRequest& request) {
        return text(200, std::to_string(request.body->read_all(1 << 24).size()));
    });
    Served served(std::move(router));

    // Each upload fills its stream's window and is reset unread: together they pass the
    // connection's window, which only the server can open again.
    Http2Client client(served.port());
    // 20 uploads of up to 1 MiB each. The credit of the discarded bytes has to return to the
    // connection, or later uploads find its window spent.
    for (int i = 0; i < 20; ++i) {
        auto held = client.submit("PUT", "/hold", std::string(1 << 20, 'h'));
        client.run_until_blocked(held);
        client.reset(held);
    }
    // Needs 1 MiB of connection window. If the earlier bytes were never credited back, this upload
    // would stall and its result would stay empty.
    auto last = client.submit("PUT", "/last", std::string(1 << 20, 'l'));
    client.run(30s);
    EXPECT_EQ(client.result(last).body, "1048576");
    // Lets the held handlers finish now, so that taking down the server need not wait out their
    // 60s.
    gate->open();
}

// The handler writes to a local of this test, so the server has to be gone before that local is.
// The test checks that destroying the server really waits for a handler whose stream and
// connection have both ended.
TEST(Http2, ServingEndsOnlyAfterTheHandlersOfResetStreams) {
    auto arrivals = std::make_shared<Arrivals>();
    std::atomic<bool> handler_done = false;
    Router router;
    router.fallback([&, arrivals](HttpRequest&) {
        arrivals->enter();
        // Time for a faulty server to end serving first; a sound one waits however long this
        // takes, so the verdict below does not depend on it.
        std::this_thread::sleep_for(300ms);
        handler_done = true;
        return text(200, "late");
    });
    // Held by pointer so that the server can be destroyed before the check, not at the end of the
    // scope.
    auto served = std::make_unique<Served>(std::move(router));
    {
        Http2Client client(served->port());
        auto id = client.submit("GET", "/slow");
        client.run(0ms);
        ASSERT_TRUE(arrivals->await_entered(1));
        client.reset(id);
        client.run(0ms);
    }                // the client leaves while the handler still runs
    served.reset();  // stops the server and waits for its serving loop
    EXPECT_TRUE(handler_done);
}

TEST(Http2, AnHttp11ClientIsServedOnTheSamePortAsBefore) {
    Served served([] {
        Router router;
        router.fallback([](HttpRequest& request) {
            return text(200, "version=" + std::to_string(request.version));
        });
        return router;
    }());
    // A request line that begins like the HTTP/2 preface but is not one.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(served.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Shares its first four bytes, "PRI ", with the preface and differs at the fifth, '/' against
    // '*'. The server has to compare further before choosing a protocol and must not lose the
    // bytes it read to decide.
    std::string request = "PRI /x HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string reply;
    char chunk[4096];
    // Bounds each recv to 5s, so a missing reply fails the checks below instead of hanging the
    // test.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Stops at the end of the expected body rather than at a close, because an HTTP/1.1 connection
    // may stay open after the reply.
    while (reply.find("version=11") == std::string::npos) {
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("version=11")) << reply;
}

// A streamed body of `length` bytes of 's' that fails after `fail_after` bytes when set.
class PatternSource final : public models::body_stream::BodySource {
  public:
    PatternSource(std::size_t length, std::optional<std::size_t> fail_after)
        : left_(length), fail_after_(fail_after) {}
    std::size_t read(char* data, std::size_t size) override {
        // Checked before a read, so the failure comes on the call after the limit is reached. With
        // a limit of 1 << 20 and reads of 16384 bytes, 64 reads succeed and the 65th throws. At
        // the end of the data, read returns 0.
        if (fail_after_ && given_ >= *fail_after_) throw std::runtime_error("disk gone");
        const auto n = std::min(size, left_);
        std::memset(data, 's', n);
        left_ -= n;
        given_ += n;
        return n;
    }

  private:
    std::size_t left_;
    std::size_t given_ = 0;
    std::optional<std::size_t> fail_after_;
};

// Announces the full length even when the source will fail before it, so that the failure strikes
// after the handler has returned its reply.
HttpResponse streamed(std::size_t length, std::optional<std::size_t> fail_after) {
    auto reply = text(200, "");
    reply.stream = std::make_shared<PatternSource>(length, fail_after);
    reply.stream_length = length;
    return reply;
}

TEST(Http2, StreamedBodiesFlowAndABrokenOneResetsItsStream) {
    Router router;
    router.route("/whole", [](HttpRequest&) { return streamed(3 << 20, std::nullopt); });
    router.route("/broken", [](HttpRequest&) { return streamed(3 << 20, 1 << 20); });
    Served served(std::move(router));

    Http2Client client(served.port());
    auto whole = client.submit("GET", "/whole");
    auto broken = client.submit("GET", "/broken");
    // The same route by HEAD: the length must be announced as for GET, but no body sent.
    auto head = client.submit("HEAD", "/whole");
    client.run();

    EXPECT_EQ(client.result(whole).status, 200);
    EXPECT_EQ(client.result(whole).headers.at("content-length"), "3145728");
    EXPECT_EQ(client.result(whole).body, std::string(3 << 20, 's'));
    EXPECT_EQ(client.result(head).body, "");
    EXPECT_EQ(client.result(head).headers.at("content-length"), "3145728");
    EXPECT_TRUE(client.result(broken).closed);
    // The reset tells the client that the body is incomplete; a normal end after about 1 MiB of
    // the announced 3 would pass for a finished reply.
    EXPECT_EQ(client.result(broken).error_code, NGHTTP2_INTERNAL_ERROR);
    EXPECT_LT(client.result(broken).body.size(), std::size_t(3 << 20));
}

}  // namespace
}  // namespace quoravin::routes::server
