#include "routes/server/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/unique_fd.hpp"
#include "models/peer_watch.hpp"
#include "models/signal_stack.hpp"
#include "routes/server/flow_meter.hpp"
#include "routes/server/http1_framing.hpp"
#include "routes/server/http2.hpp"
#include "routes/server/keep_alive_loops.hpp"
#include "routes/server/socket_stream.hpp"
#include "routes/server/wire.hpp"
#include "services/background/elastic_pool.hpp"

namespace quoravin::routes::server {

using clients::net::Accepted;
using clients::net::Transport;

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

std::shared_ptr<spdlog::logger> logger() {
    auto named = spdlog::get("quoravin");
    return named ? named : spdlog::default_logger();
}

using Clock = std::chrono::steady_clock;

enum class Protocol { http1, http2, closed };

// Reads the first bytes of a connection: the HTTP/2 connection preface selects HTTP/2, anything
// else HTTP/1.1. What was read stays in the buffer for the chosen protocol.
Protocol sniff(SocketStream& stream, boost::beast::flat_buffer& buffer) {
    for (;;) {
        auto data = buffer.cdata();
        std::string_view seen(static_cast<const char*>(data.data()), data.size());
        auto n = std::min(seen.size(), http2_preface.size());
        if (seen.substr(0, n) != http2_preface.substr(0, n)) return Protocol::http1;
        if (n == http2_preface.size()) return Protocol::http2;
        error_code ec;
        auto space = buffer.prepare(4096);
        auto got = stream.read_into(space.data(), space.size(), ec);
        if (ec) return n == 0 ? Protocol::closed : Protocol::http1;
        buffer.commit(got);
    }
}

// The body of the request being served, read through the connection's parser.
class ParserBody final : public RequestBody {
  public:
    ParserBody(SocketStream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
               bool expects_continue, BodyPace pace)
        : stream_(stream),
          buffer_(buffer),
          parser_(parser),
          expects_continue_(expects_continue),
          pace_(pace) {}

    std::string read_all(std::uint64_t limit) override { return read_whole(*this, limit); }

    std::size_t read_some(char* data, std::size_t size) override {
        if (size == 0 || parser_.is_done()) return 0;
        send_continue();
        for (;;) {
            parser_.get().body().data = data;
            parser_.get().body().size = size;
            error_code ec;
            auto deadline = pace_.deadline(received_);
            if (floor_) deadline = std::min(deadline, floor_->waiting(Clock::now()));
            stream_.read_deadline(deadline);
            http::read_some(stream_, buffer_, parser_, ec);
            stream_.read_deadline(std::nullopt);
            std::size_t n = size - parser_.get().body().size;
            if (floor_) floor_->moved(Clock::now(), n);
            if (ec == http::error::need_buffer) ec = {};
            if (ec == net::error::timed_out) {
                if (floor_ && floor_->behind(Clock::now())) throw models::body_stream::BelowFloor();
                throw BodyError(BodyError::Kind::timed_out, "Request body too slow");
            }
            if (ec)
                throw BodyError(BodyError::Kind::broken,
                                "Request body unreadable: " + ec.message());
            received_ += n;
            if (n > 0 || parser_.is_done()) return n;
        }
    }

    void hold_to(const models::body_stream::FlowFloor& floor) override { floor_.emplace(floor); }

    std::optional<std::uint64_t> declared_length() const override {
        auto length = parser_.content_length();
        if (!length) return std::nullopt;
        return static_cast<std::uint64_t>(*length);
    }

    bool finished() const override { return parser_.is_done(); }

    // Sends the interim reply a client that sent "Expect: 100-continue" for an empty body still
    // waits for. Such a body is complete, so it costs the client nothing; without it botocore
    // takes the final reply for an early refusal and misreads the next reply on the connection.
    // False when the write fails.
    bool continue_empty() {
        if (!expects_continue_ || !parser_.is_done() || received_ != 0) return true;
        expects_continue_ = false;
        return stream_.write_all("HTTP/1.1 100 Continue\r\n\r\n");
    }

  private:
    // A client that sent "Expect: 100-continue" waits for this before sending the body; it is
    // sent only when someone reads the body, so a refusal costs the client no upload.
    void send_continue() {
        if (!expects_continue_) return;
        expects_continue_ = false;
        if (!stream_.write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
            throw BodyError(BodyError::Kind::broken, "Request body unreadable: write failed");
        }
    }

    SocketStream& stream_;
    boost::beast::flat_buffer& buffer_;
    Parser& parser_;
    bool expects_continue_;
    BodyPace pace_;
    std::optional<FlowMeter> floor_;
    std::uint64_t received_ = 0;
};

// Writes the `length` bytes of a streamed body as its source yields them. False when the source
// fails, ends early or runs long, or a write fails (also when the client takes the bytes below
// the source's floor): the reply is then cut short of its announced length and the connection
// must close.
bool write_streamed(SocketStream& stream, models::body_stream::BodySource& source,
                    std::uint64_t length) {
    std::optional<FlowMeter> floor;
    if (auto wanted = source.floor()) floor.emplace(*wanted);
    // Bodies above 1 MiB go out in pieces of 256 KiB, a quarter of the writes of 64 KiB pieces;
    // smaller ones keep to 64 KiB of memory. A source that lends its bytes goes to the socket
    // from its own buffers, without a copy into a piece.
    const bool lent = source.lends();
    const std::uint64_t piece_size = length > 1024 * 1024 ? 256 * 1024 : 64 * 1024;
    std::vector<char> piece(lent ? 0 : static_cast<std::size_t>(std::min(length, piece_size)));
    std::uint64_t sent = 0;
    while (sent < length) {
        const auto want = static_cast<std::size_t>(std::min(piece_size, length - sent));
        std::string_view bytes;
        try {
            bytes = lent ? source.lend(want)
                         : std::string_view(piece.data(), source.read(piece.data(), want));
        } catch (const std::exception& error) {
            logger()->warn("streamed reply body failed after {} of {} bytes: {}", sent, length,
                           error.what());
            return false;
        }
        if (bytes.empty()) {
            logger()->warn("streamed reply body ended after {} of {} bytes", sent, length);
            return false;
        }
        if (!stream.write_all(bytes, floor ? &*floor : nullptr)) {
            if (floor && floor->behind(Clock::now())) {
                logger()->warn("streamed reply cut after {} of {} bytes: the client read too slowly",
                               sent, length);
            }
            return false;
        }
        sent += bytes.size();
    }
    return true;
}

}  // namespace

struct HttpServer::State {
    struct Connection {
        Connection(int descriptor, bool in_reserve) : fd(descriptor), reserved(in_reserve) {}
        int fd;
        // The bits of `phase`: waiting for the first byte of its next request; closed to admit
        // a new connection. One word, changed by the connection's thread without the mutex
        // between requests: a connection taking up its next request and the accept thread
        // closing it as idle never both succeed.
        static constexpr unsigned idle_bit = 1;
        static constexpr unsigned evicted_bit = 2;
        // Switched protocols: served by a takeover until it ends, never idle, closed by stop().
        static constexpr unsigned taken_over_bit = 4;
        std::atomic<unsigned> phase{idle_bit};
        std::atomic<Clock::time_point> idle_since{Clock::now()};
        bool idle() const { return (phase.load() & idle_bit) != 0; }
        bool evicted() const { return (phase.load() & evicted_bit) != 0; }
        bool taken_over() const { return (phase.load() & taken_over_bit) != 0; }
        int wake_fd = -1;  // an HTTP/2 connection's wake-up: it finishes its streams itself
        // Taken from the reserve: serves only the health route and verified callers.
        bool reserved = false;
        // The deadline of the HTTP/1.1 request's wait on its peer at the slow rate; written by
        // the connection's thread, read by the accept thread without the mutex.
        FlowMark flow;
    };

    State(std::unique_ptr<Listener> l, std::shared_ptr<const Router> r, ServerLimits lim)
        : listener(std::move(l)),
          router(std::move(r)),
          limits(lim),
          stream_workers(services::background::ElasticPool::Limits{
              std::max<std::size_t>(lim.max_streams_total, 1), std::chrono::milliseconds(10'000)}),
          stream_slots(std::make_shared<StreamSlots>(lim.max_streams_total)) {
        if (router->answers_quickly()) {
            const auto cores = std::max(1u, std::thread::hardware_concurrency());
            loops = std::make_unique<KeepAliveLoops>(
                limits.keep_alive_loops != 0 ? limits.keep_alive_loops
                                             : std::max(2u, (cores + 3) / 4),
                router, limits);
        }
        address = listener->local_address();
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~State() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    // Sleeps up to `timeout`, or less when stop() is called.
    void pause(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [this] { return stopping.load(); });
    }

    // At the connection bound: closes the connection whose request is furthest behind the slow
    // rate, else the one that has waited longest for its next request, unless one is already
    // on its way out. Requires mutex.
    void evict_locked();
    // Connections beyond the others that only the health route and verified callers may use.
    std::size_t reserve() const { return limits.max_connections / 8; }
    // True when the connection must keep to the reserve; one that finds room among the others
    // leaves it. Requires mutex.
    bool reserved_locked(Connection& connection);
    void serve_connection(std::list<Connection>::iterator self, Accepted accepted);
    // `head_due`: the deadline of the first request's head, which began with the first bytes.
    void serve_http1(std::list<Connection>::iterator self, Transport& transport,
                     boost::beast::flat_buffer& buffer, const PeerAddress& peer,
                     Clock::time_point head_due);
    // Waits for the next request to begin: on the connection's thread, or in the keep-alive
    // loops when `parked` is given.
    bool begin_request(std::list<Connection>::iterator self, bool pending_bytes,
                       ParkedConnection* parked);
    // A request begins: false when the connection must close instead.
    bool take_up(Connection& connection);
    // The connection waits for its next request: false when it must close instead.
    bool settle(Connection& connection);
    class Parked;
    // `head`: where the reply's head is written (its storage is reused).
    bool write_response(SocketStream& stream, const HttpRequest& request, HttpResponse response,
                        bool keep_alive, std::string& head);

    std::unique_ptr<Listener> listener;
    std::shared_ptr<const Router> router;
    ServerLimits limits;
    std::string address;
    int wake_fd = -1;
    // HTTP/2 streams run here, never on the process-wide pool.
    services::background::ElasticPool stream_workers;
    std::shared_ptr<StreamSlots> stream_slots;
    std::unique_ptr<KeepAliveLoops> loops;  // null when the router answers nothing quickly

    std::mutex mutex;
    std::condition_variable changed;
    std::list<Connection> connections;  // guarded by mutex
    // connections.size(), written under the mutex, read without it between requests.
    std::atomic<std::size_t> connection_count{0};
    std::size_t evicting = 0;           // guarded by mutex; evicted connections not yet gone
    std::size_t outside_reserve = 0;    // guarded by mutex; connections not in the reserve
    // Written under the mutex; read without it between requests.
    std::atomic<bool> stopping{false};
    bool abandoned = false;             // guarded by mutex
};

HttpServer::HttpServer(TcpListener listener, std::shared_ptr<const Router> router,
                       ServerLimits limits)
    : HttpServer(std::make_unique<TcpListener>(std::move(listener)), std::move(router), limits) {}

HttpServer::HttpServer(std::unique_ptr<Listener> listener, std::shared_ptr<const Router> router,
                       ServerLimits limits)
    : state_(std::make_shared<State>(std::move(listener), std::move(router), limits)) {}

HttpServer::~HttpServer() {
    stop();
    abandon();
}

const std::string& HttpServer::local_address() const { return state_->address; }

void HttpServer::stop() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.stopping) {
            s.stopping = true;
            for (auto& connection : s.connections) {
                if (connection.wake_fd >= 0) {
                    std::uint64_t one = 1;
                    [[maybe_unused]] auto n = ::write(connection.wake_fd, &one, sizeof one);
                } else if (connection.idle() || connection.taken_over()) {
                    ::shutdown(connection.fd, SHUT_RDWR);
                }
            }
        }
    }
    s.changed.notify_all();
    s.wake();
}

void HttpServer::abandon() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.abandoned = true;
        for (auto& connection : s.connections) ::shutdown(connection.fd, SHUT_RDWR);
    }
    s.changed.notify_all();
}

std::optional<std::string> HttpServer::serve() {
    auto state = state_;
    auto& s = *state;
    std::optional<std::string> failure;
    for (;;) {
        {
            std::lock_guard lock(s.mutex);
            if (s.stopping) break;
        }
        pollfd entries[2] = {{s.listener->ready_handle(), POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) continue;
        if (entries[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(s.wake_fd, &count, sizeof count);
            continue;
        }
        {
            // A client waits. At the bound a slow request's connection makes room, else the
            // connection idle longest; while there is neither, accepting waits for one, or for
            // a connection to end.
            std::unique_lock lock(s.mutex);
            while (!s.stopping && s.connections.size() >= s.limits.max_connections) {
                s.evict_locked();
                // A request turns slow without telling anyone: look again shortly.
                s.changed.wait_for(lock, std::chrono::milliseconds(100));
            }
            if (s.stopping) break;
        }
        auto accepted = s.listener->accept();
        if (!accepted.transport) {
            int error = accepted.error;
            switch (error) {
                // The connection went away before it was taken, or nothing is pending.
                case EAGAIN:
                case EINTR:
                case ECONNABORTED:
                case ECONNREFUSED:
                case ECONNRESET:
                case EPROTO:
                case EPERM:
                case ENETDOWN:
                case ENOPROTOOPT:
                case EHOSTDOWN:
                case ENONET:
                case EHOSTUNREACH:
                case EOPNOTSUPP:
                case ENETUNREACH:
                    continue;
                case EBADF:
                case EINVAL:
                case ENOTSOCK:
                case EFAULT:
                    failure = std::strerror(error);
                    break;
                default:
                    // Out of descriptors or memory: say so, then give the system a moment.
                    logger()->error("accept error: {}", std::strerror(error));
                    s.pause(std::chrono::seconds(1));
                    continue;
            }
            break;
        }
        const int fd = accepted.transport->fd();
        std::list<State::Connection>::iterator self;
        {
            std::lock_guard lock(s.mutex);
            const bool reserved =
                s.outside_reserve >= s.limits.max_connections - s.reserve();
            self = s.connections.emplace(s.connections.end(), fd, reserved);
            s.connection_count = s.connections.size();
            if (!reserved) ++s.outside_reserve;
        }
        auto shared = std::make_shared<Accepted>(std::move(accepted));
        try {
            std::thread([state, self, shared] {
                models::ensure_signal_stack();
                state->serve_connection(self, std::move(*shared));
            }).detach();
        } catch (const std::system_error& error) {
            logger()->error("accept error: cannot start a connection thread: {}", error.what());
            {
                std::lock_guard lock(s.mutex);
                if (!self->reserved) --s.outside_reserve;
                s.connections.erase(self);
                s.connection_count = s.connections.size();
            }
            shared.reset();
            s.pause(std::chrono::seconds(1));
        }
    }
    // No new connections from here on: clients are refused instead of waiting in the backlog.
    s.listener->close();
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.connections.empty() || s.abandoned; });
    return failure;
}

void HttpServer::State::evict_locked() {
    if (evicting > 0) return;
    const auto now = Clock::now();
    auto victim = connections.end();
    std::optional<Clock::time_point> latest;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->evicted()) continue;
        const auto due = it->flow.due();
        if (due && *due <= now && (!latest || *due < *latest)) {
            victim = it;
            latest = due;
        }
    }
    if (victim != connections.end()) {
        victim->phase.fetch_or(Connection::evicted_bit);
    } else {
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (it->phase.load() == Connection::idle_bit &&
                (victim == connections.end() ||
                 it->idle_since.load() < victim->idle_since.load())) {
                victim = it;
            }
        }
        if (victim == connections.end()) return;
        // Unless it has taken up a request meanwhile.
        auto idle = Connection::idle_bit;
        if (!victim->phase.compare_exchange_strong(idle,
                                                   Connection::idle_bit | Connection::evicted_bit)) {
            return;
        }
    }
    ++evicting;
    ::shutdown(victim->fd, SHUT_RDWR);
}

bool HttpServer::State::reserved_locked(Connection& connection) {
    if (connection.reserved && outside_reserve < limits.max_connections - reserve()) {
        connection.reserved = false;
        ++outside_reserve;
    }
    return connection.reserved;
}

// The connection as its thread parks it in the keep-alive loops.
class HttpServer::State::Parked final : public ParkedConnection {
  public:
    Parked(State& state, Connection& connection, Transport& transport,
           boost::beast::flat_buffer& buffer, const PeerAddress& peer)
        : ParkedConnection(transport, buffer, peer), state_(state), connection_(connection) {}
    bool take_up() override { return state_.take_up(connection_); }
    bool settle() override { return state_.settle(connection_); }

  private:
    State& state_;
    Connection& connection_;
};

bool HttpServer::State::take_up(Connection& connection) {
    const auto now = connection.phase.fetch_and(~Connection::idle_bit);
    return !stopping && (now & Connection::evicted_bit) == 0;
}

bool HttpServer::State::settle(Connection& connection) {
    connection.idle_since = Clock::now();
    const auto before = connection.phase.fetch_or(Connection::idle_bit);
    if ((before & Connection::evicted_bit) != 0 || stopping) return false;
    // An accept waiting at the connection bound may now close this one.
    if (connection_count >= limits.max_connections) {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
    return true;
}

// Waits for the next request to begin. False when the connection should close instead: the
// server is stopping, the peer went quiet for the idle limit, the wait was cut, or the
// connection was closed to admit another.
// Takes no lock unless an accept waits at the connection bound: `stop` and `evict_locked` see
// the idle bit set before the flags are read here, or this sees their flags.
bool HttpServer::State::begin_request(std::list<Connection>::iterator self, bool pending_bytes,
                                      ParkedConnection* parked) {
    if (pending_bytes) return take_up(*self);
    if (!settle(*self)) return false;
    if (parked != nullptr) {
        switch (loops->park(*parked)) {
            case Resumed::ready:
                return true;  // the loop has taken the request up
            case Resumed::closed:
                self->phase.fetch_and(~Connection::idle_bit);
                return false;
            case Resumed::refused:
                break;
        }
    }
    const bool ready = wait_ready(self->fd, POLLIN, limits.idle_timeout);
    return take_up(*self) && ready;
}

void HttpServer::State::serve_connection(std::list<Connection>::iterator self, Accepted accepted) {
    auto& transport = *accepted.transport;
    boost::beast::flat_buffer buffer;
    auto protocol = Protocol::closed;
    auto head_due = Clock::now();
    if (begin_request(self, transport.pending(), nullptr)) {
        SocketStream stream(transport, limits.io_timeout);
        head_due = Clock::now() + limits.head_timeout;
        stream.read_deadline(head_due);
        protocol = sniff(stream, buffer);
    }
    if (protocol == Protocol::http2) {
        clients::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        bool go = static_cast<bool>(wake);
        {
            std::lock_guard lock(mutex);
            self->wake_fd = wake.get();
            self->phase.fetch_and(~Connection::idle_bit);
        }
        if (go) {
            auto received = buffer.cdata();
            Http2Context context{router,
                                 limits,
                                 wake.get(),
                                 [this] { return stopping.load(); },
                                 stream_workers,
                                 stream_slots,
                                 [this, self](bool idle) {
                                     std::lock_guard lock(mutex);
                                     if (idle && !self->idle()) self->idle_since = Clock::now();
                                     if (idle) {
                                         self->phase.fetch_or(Connection::idle_bit);
                                     } else {
                                         self->phase.fetch_and(~Connection::idle_bit);
                                     }
                                     if (idle && connections.size() >= limits.max_connections)
                                         changed.notify_all();
                                 },
                                 [this, self] {
                                     std::lock_guard lock(mutex);
                                     return reserved_locked(*self);
                                 }};
            serve_http2(
                transport,
                std::string_view(static_cast<const char*>(received.data()), received.size()),
                accepted.peer, context);
        }
        std::lock_guard lock(mutex);
        self->wake_fd = -1;
    } else if (protocol == Protocol::http1) {
        serve_http1(self, transport, buffer, accepted.peer, head_due);
    }
    {
        std::lock_guard lock(mutex);
        if (self->evicted()) --evicting;
        if (!self->reserved) --outside_reserve;
        connections.erase(self);
        connection_count = connections.size();
    }
    accepted.transport.reset();
    changed.notify_all();
}

void HttpServer::State::serve_http1(std::list<Connection>::iterator self, Transport& transport,
                                    boost::beast::flat_buffer& buffer, const PeerAddress& peer,
                                    Clock::time_point head_due) {
    const int fd = transport.fd();
    SocketStream stream(transport, limits.io_timeout);
    bool unread_input = false;
    bool first = true;
    const FlowFloor slow{limits.slow_rate, limits.flow_grace, limits.flow_window};
    // Kept from one request to the next with their storage, which the next one reuses.
    HttpRequest request;
    std::string reply_head;
    // After a quick answer the connection waits for its next request in the keep-alive loops,
    // which answer the quick ones themselves.
    std::optional<Parked> parked;
    if (loops) parked.emplace(*this, *self, transport, buffer, peer);
    bool park_next = false;
    for (;;) {
        stream.watch(nullptr, nullptr);
        if (parked) parked->reserved = self->reserved;
        if (!begin_request(self, buffer.size() > 0 || transport.pending(),
                           park_next ? &*parked : nullptr)) {
            break;
        }
        if (parked && !parked->unsent.empty()) {
            // The end of a quick answer that the socket did not take at once.
            const bool sent = stream.write_all(parked->unsent);
            parked->unsent.clear();
            if (!sent) break;
            continue;
        }
        // Every wait of this request on its peer (head, body, reply) is measured, so that at
        // the bound the slowest can be told apart.
        FlowMeter meter(slow);
        stream.watch(&meter, &self->flow);
        // Only this thread changes `reserved` once the connection runs.
        bool reserved = false;
        if (self->reserved) {
            std::lock_guard lock(mutex);
            reserved = reserved_locked(*self);
        }

        Parser parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
        parser.body_limit(boost::none);  // the router reads the body under its own limit
        error_code ec;
        stream.read_deadline(first ? head_due : Clock::now() + limits.head_timeout);
        first = false;
        http::read_header(stream, buffer, parser, ec);
        stream.read_deadline(std::nullopt);
        if (ec) {
            if (ec == net::error::timed_out) {
                stream.write_all(status_only(408, true));
                unread_input = true;
            } else if (ec == http::error::header_limit) {
                stream.write_all(status_only(431, true));
                unread_input = true;
            } else if (ec.category() == error_code(http::error::bad_method).category() &&
                       ec != http::error::end_of_stream && ec != http::error::partial_message) {
                stream.write_all(status_only(400, true));
                unread_input = true;
            }
            break;
        }
        const auto& head = parser.get();
        if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) >
            limits.max_headers) {
            stream.write_all(status_only(431, true));
            unread_input = true;
            break;
        }
        if (!framable_codings(head)) {
            stream.write_all(status_only(400, true));
            unread_input = true;
            break;
        }

        take_head(request, head);
        request.peer = peer;
        request.reserved = reserved;
        park_next = false;
        if (const auto* answer = stopping ? nullptr : quick_answer(*router, parser, request)) {
            const bool follows = compose_head(request, *answer, true, reply_head);
            iovec pieces[2] = {{reply_head.data(), reply_head.size()},
                               {const_cast<char*>(answer->body.data()), answer->body.size()}};
            if (!stream.write_all(pieces, follows && !answer->body.empty() ? 2 : 1)) break;
            park_next = loops != nullptr;
            continue;
        }
        auto expect = request.header("expect");
        ParserBody body(stream, buffer, parser,
                        head.version() >= 11 && expect && iequals(*expect, "100-continue"),
                        BodyPace(limits.body_grace, limits.min_body_rate));
        request.body = &body;

        HttpResponse response;
        try {
            // Long work behind the reply can notice a client that went away meanwhile.
            const models::peer_watch::Scope watch(fd);
            response = router->respond(request);
        } catch (const BodyError&) {
            unread_input = true;
            break;
        }
        if (response.severed) {
            unread_input = !body.finished();
            break;
        }
        if (response.takeover != nullptr) {
            // The connection switches protocols: the takeover writes its own reply and serves
            // the connection until it ends, outside the request's flow measure. A stop that came
            // first, or a body left unread, closes it instead.
            if (!body.finished()) {
                unread_input = true;
                break;
            }
            self->phase.fetch_or(Connection::taken_over_bit);
            if (stopping) break;
            stream.watch(nullptr, nullptr);
            self->flow.clear();
            const auto pending = buffer.data();
            std::string buffered(static_cast<const char*>(pending.data()), pending.size());
            buffer.consume(buffer.size());
            auto takeover = std::move(response.takeover);
            response = HttpResponse{};
            takeover->run(transport, std::move(buffered));
            break;
        }
        const bool keep_alive = head.keep_alive() && head.version() >= 11 && body.finished() &&
                                !response.close && !stopping;
        if (keep_alive && !body.continue_empty()) break;
        if (!write_response(stream, request, std::move(response), keep_alive, reply_head)) break;
        if (!keep_alive) {
            unread_input = !body.finished();
            break;
        }
    }

    stream.watch(nullptr, nullptr);
    self->flow.clear();
    if (unread_input) {
        // Closing with unread bytes makes the kernel reset the connection, which may destroy the
        // reply on its way; stop sending, and let the client's remaining bytes drain briefly.
        ::shutdown(fd, SHUT_WR);
        char sink[16 * 1024];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        std::size_t drained = 0;
        while (drained < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
            if (!wait_ready(fd, POLLIN, std::chrono::milliseconds(100))) continue;
            ssize_t n = ::read(fd, sink, sizeof sink);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) break;
            if (n > 0) drained += static_cast<std::size_t>(n);
        }
    } else {
        transport.finish();
    }
}

bool HttpServer::State::write_response(SocketStream& stream, const HttpRequest& request,
                                       HttpResponse response, bool keep_alive, std::string& head) {
    if (auto name = invalid_header(response)) {
        logger()->error("response header {:?} cannot be sent; answering 500 instead", *name);
        response = invalid_header_reply(*name);
    }
    const bool follows = compose_head(request, response, keep_alive, head);
    if (response.stream != nullptr && follows) {
        return stream.write_all(head) &&
               write_streamed(stream, *response.stream, response.stream_length);
    }
    iovec pieces[2] = {{head.data(), head.size()},
                       {const_cast<char*>(response.body.data()), response.body.size()}};
    return stream.write_all(pieces, follows && !response.body.empty() ? 2 : 1);
}

}  // namespace quoravin::routes::server
