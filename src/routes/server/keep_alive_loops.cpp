#include "routes/server/keep_alive_loops.hpp"

#include <spdlog/spdlog.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>

#include "clients/unique_fd.hpp"
#include "models/signal_stack.hpp"
#include "routes/server/wire.hpp"

namespace quoravin::routes::server {

using clients::net::Transport;
using Clock = std::chrono::steady_clock;

namespace {

// The body of a request that has none.
class NoBody final : public RequestBody {
  public:
    explicit NoBody(std::optional<std::uint64_t> declared) : declared_(declared) {}
    std::string read_all(std::uint64_t) override { return {}; }
    std::size_t read_some(char*, std::size_t) override { return 0; }
    std::optional<std::uint64_t> declared_length() const override { return declared_; }
    bool finished() const override { return true; }

  private:
    std::optional<std::uint64_t> declared_;
};

// How much one read of a parked connection takes: many pipelined heads, or one large one.
constexpr std::size_t read_size = 16 * 1024;
constexpr int batch = 128;

}  // namespace

const HttpResponse* quick_answer(const Router& router, const Parser& parser, HttpRequest& request) {
    if (!router.answers_quickly() || !parser.is_done() || !parser.keep_alive() ||
        request.version < 11) {
        return nullptr;
    }
    const auto length = parser.content_length();
    NoBody body(length ? std::optional<std::uint64_t>(*length) : std::nullopt);
    request.body = &body;
    const auto* answer = router.quick_answer(request);
    request.body = nullptr;
    if (answer == nullptr || answer->stream != nullptr || answer->severed || answer->close ||
        invalid_header(*answer) || !framable_codings(parser.get())) {
        return nullptr;
    }
    return answer;
}

struct KeepAliveLoops::Loop {
    clients::UniqueFd epoll;
    clients::UniqueFd wake;
    std::mutex mutex;
    // Parked connections in the order of their idle deadlines (all wait the same limit).
    std::list<ParkedConnection*> waiting;  // guarded by mutex
    bool stopped = false;                  // guarded by mutex
    std::thread thread;
    // Used by the loop's thread only, their storage kept from one request to the next.
    HttpRequest request;
    std::string head;
};

KeepAliveLoops::KeepAliveLoops(std::size_t count, std::shared_ptr<const Router> router,
                               ServerLimits limits)
    : router_(std::move(router)), limits_(limits) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        auto loop = std::make_unique<Loop>();
        loop->epoll = clients::UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        loop->wake = clients::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!loop->epoll || !loop->wake) {
            throw std::system_error(errno, std::generic_category(), "keep-alive loop");
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;
        if (::epoll_ctl(loop->epoll.get(), EPOLL_CTL_ADD, loop->wake.get(), &event) != 0) {
            throw std::system_error(errno, std::generic_category(), "keep-alive loop");
        }
        loops_.push_back(std::move(loop));
    }
    for (auto& loop : loops_) {
        auto* at = loop.get();
        loop->thread = std::thread([this, at] {
            models::ensure_signal_stack();
            run(*at);
        });
    }
}

KeepAliveLoops::~KeepAliveLoops() {
    stop();
    for (auto& loop : loops_) {
        if (loop->thread.joinable()) loop->thread.join();
    }
}

void KeepAliveLoops::stop() {
    for (auto& loop : loops_) {
        std::lock_guard lock(loop->mutex);
        loop->stopped = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(loop->wake.get(), &one, sizeof one);
    }
}

Resumed KeepAliveLoops::park(ParkedConnection& connection) {
    if (connection.loop_ >= loops_.size()) connection.loop_ = next_++ % loops_.size();
    auto& loop = *loops_[connection.loop_];
    {
        std::lock_guard lock(connection.mutex_);
        connection.outcome_.reset();
    }
    {
        std::lock_guard lock(loop.mutex);
        if (loop.stopped) return Resumed::closed;
        const bool was_empty = loop.waiting.empty();
        connection.idle_due_ = Clock::now() + limits_.idle_timeout;
        connection.place_ = loop.waiting.insert(loop.waiting.end(), &connection);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = &connection;
        if (::epoll_ctl(loop.epoll.get(), EPOLL_CTL_ADD, connection.transport_.fd(), &event) !=
            0) {
            loop.waiting.erase(connection.place_);
            return Resumed::refused;
        }
        // A loop with nobody parked waits without a deadline: it learns of this one's.
        if (was_empty) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(loop.wake.get(), &one, sizeof one);
        }
    }
    std::unique_lock lock(connection.mutex_);
    connection.handed_back_.wait(lock, [&] { return connection.outcome_.has_value(); });
    return *connection.outcome_;
}

void KeepAliveLoops::hand_back(Loop& loop, ParkedConnection& connection, Resumed resumed) {
    {
        std::lock_guard lock(loop.mutex);
        loop.waiting.erase(connection.place_);
    }
    ::epoll_ctl(loop.epoll.get(), EPOLL_CTL_DEL, connection.transport_.fd(), nullptr);
    // Notified under the lock: once the thread has it back, the loop never touches it again.
    std::lock_guard lock(connection.mutex_);
    connection.outcome_ = resumed;
    connection.handed_back_.notify_one();
}

void KeepAliveLoops::run(Loop& loop) {
    epoll_event events[batch];
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(loop.mutex);
            if (loop.stopped) break;
            if (!loop.waiting.empty()) {
                timeout = poll_millis(until(loop.waiting.front()->idle_due_, limits_.idle_timeout));
            }
        }
        const int ready = ::epoll_wait(loop.epoll.get(), events, batch, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            spdlog::error("keep-alive loop failed: {}", std::strerror(errno));
            break;
        }
        // A connection is added to the set under the mutex: taking it here orders everything its
        // thread wrote before parking before what the loop reads of it.
        { std::lock_guard lock(loop.mutex); }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr == nullptr) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(loop.wake.get(), &count, sizeof count);
                continue;
            }
            serve(loop, *static_cast<ParkedConnection*>(events[i].data.ptr));
        }
        // Connections idle past the limit close on their own threads.
        const auto now = Clock::now();
        for (;;) {
            ParkedConnection* due = nullptr;
            {
                std::lock_guard lock(loop.mutex);
                if (!loop.waiting.empty() && loop.waiting.front()->idle_due_ <= now) {
                    due = loop.waiting.front();
                }
            }
            if (due == nullptr) break;
            hand_back(loop, *due, Resumed::closed);
        }
    }
    std::list<ParkedConnection*> left;
    {
        std::lock_guard lock(loop.mutex);
        loop.stopped = true;
        left = loop.waiting;
    }
    for (auto* connection : left) hand_back(loop, *connection, Resumed::closed);
}

void KeepAliveLoops::serve(Loop& loop, ParkedConnection& connection) {
    if (!connection.take_up()) return hand_back(loop, connection, Resumed::closed);
    auto& buffer = connection.buffer_;
    auto& transport = connection.transport_;
    auto to_thread = [&] { hand_back(loop, connection, Resumed::ready); };
    bool more = false;  // the buffer holds the start of a head only
    for (;;) {
        if (buffer.size() == 0 || more) {
            auto space = buffer.prepare(read_size);
            const auto io = transport.read(space.data(), space.size());
            if (io.state == Transport::Io::State::want_read && more) return to_thread();
            if (io.state == Transport::Io::State::want_read) {
                // Nothing came after all (or part of a TLS record): it waits on.
                if (!connection.settle()) return hand_back(loop, connection, Resumed::closed);
                return;
            }
            if (io.state == Transport::Io::State::want_write) return to_thread();
            if (io.state != Transport::Io::State::done) {
                return hand_back(loop, connection, Resumed::closed);
            }
            buffer.commit(io.bytes);
        }
        // A head that is not whole, or fails to parse, is the thread's to read and answer.
        Parser parser;
        parser.header_limit(static_cast<std::uint32_t>(limits_.header_limit));
        boost::system::error_code ec;
        const auto used = parser.put(buffer.data(), ec);
        // The rest of a head cut off by the last read may be there already (pipelined
        // requests); else the thread waits for it under the head's deadline.
        more = ec == boost::beast::http::error::need_more && !more;
        if (more) continue;
        if (ec || !parser.is_header_done()) return to_thread();
        const auto& head = parser.get();
        if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) >
            limits_.max_headers) {
            return to_thread();
        }
        auto& request = loop.request;
        take_head(request, head);
        request.peer = connection.peer_;
        request.reserved = connection.reserved;
        const auto* answer = quick_answer(*router_, parser, request);
        if (answer == nullptr) return to_thread();
        buffer.consume(used);

        const bool follows = compose_head(request, *answer, true, loop.head);
        iovec pieces[2] = {{loop.head.data(), loop.head.size()},
                           {const_cast<char*>(answer->body.data()), answer->body.size()}};
        const int count = follows && !answer->body.empty() ? 2 : 1;
        const auto whole = loop.head.size() + (count == 2 ? answer->body.size() : 0);
        const auto io = transport.write(pieces, count);
        if (io.state == Transport::Io::State::failed || io.state == Transport::Io::State::eof) {
            return hand_back(loop, connection, Resumed::closed);
        }
        const auto sent = io.state == Transport::Io::State::done ? io.bytes : 0;
        if (sent < whole) {
            // The socket is full: its thread writes the rest with the usual deadline.
            connection.unsent.assign(loop.head, std::min(sent, loop.head.size()));
            if (count == 2) {
                connection.unsent.append(answer->body.view().substr(
                    sent > loop.head.size() ? sent - loop.head.size() : 0));
            }
            return to_thread();
        }
        if (buffer.size() > 0 || transport.pending()) {
            // Pipelined: the next request follows at once, as on the connection's thread.
            if (!connection.take_up()) return hand_back(loop, connection, Resumed::closed);
            continue;
        }
        if (!connection.settle()) return hand_back(loop, connection, Resumed::closed);
        std::lock_guard lock(loop.mutex);
        connection.idle_due_ = Clock::now() + limits_.idle_timeout;
        loop.waiting.splice(loop.waiting.end(), loop.waiting, connection.place_);
        return;
    }
}

}  // namespace quoravin::routes::server
