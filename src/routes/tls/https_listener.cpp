#include "routes/tls/https_listener.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "clients/unique_fd.hpp"
#include "routes/tls/certified_key.hpp"
#include "services/background/elastic_pool.hpp"

namespace quoravin::routes::tls {

namespace {

using clients::net::Transport;
using Clock = std::chrono::steady_clock;

constexpr unsigned char http11[] = {'h', 't', 't', 'p', '/', '1', '.', '1'};

// ALPN: "http/1.1" is the one protocol offered; a client that offers protocols without it
// cannot agree with this server.
int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length,
                    const unsigned char* offered, unsigned int offered_length, void*) {
    unsigned int at = 0;
    while (at < offered_length) {
        unsigned int length = offered[at];
        if (at + 1 + length > offered_length) break;
        if (length == sizeof http11 && std::memcmp(offered + at + 1, http11, length) == 0) {
            *out = offered + at + 1;
            *out_length = static_cast<unsigned char>(length);
            return SSL_TLSEXT_ERR_OK;
        }
        at += 1 + length;
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Picks the certificate for the server name the client asked for; without one the handshake
// fails.
int choose_certificate(SSL* ssl, int* alert, void* argument) {
    const auto* resolver = static_cast<const CertificateResolver*>(argument);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::shared_ptr<const CertifiedKey> key;
    if (name != nullptr) key = resolver->resolve(name);
    if (key == nullptr) {
        *alert = SSL_AD_HANDSHAKE_FAILURE;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    const auto& parts = key->parts();
    if (SSL_use_cert_and_key(ssl, parts.leaf, parts.key, parts.chain, 1) != 1) {
        ERR_clear_error();
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    return SSL_TLSEXT_ERR_OK;
}

// A TLS session over a non-blocking socket; owns both.
class TlsTransport final : public Transport {
  public:
    TlsTransport(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;
    ~TlsTransport() override {
        SSL_free(ssl_);
        ::close(fd_);
    }

    int fd() const override { return fd_; }

    Io read(void* data, std::size_t size) override {
        ERR_clear_error();
        int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (n > 0) return {Io::State::done, static_cast<std::size_t>(n)};
        return failure(n);
    }

    Io write(const iovec* pieces, int count) override {
        // Small pieces go out in one record; a large write goes piece by piece.
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
        const void* data = nullptr;
        std::size_t size = 0;
        if (count == 1 || total > coalesce_limit) {
            for (int i = 0; i < count && size == 0; ++i) {
                data = pieces[i].iov_base;
                size = pieces[i].iov_len;
            }
        } else {
            buffer_.clear();
            for (int i = 0; i < count; ++i) {
                buffer_.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
            }
            data = buffer_.data();
            size = buffer_.size();
        }
        if (size == 0) return {Io::State::done, 0};
        ERR_clear_error();
        int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (n > 0) return {Io::State::done, static_cast<std::size_t>(n)};
        return failure(n);
    }

    bool pending() const override { return SSL_pending(ssl_) > 0; }

    void finish() override {
        if (finished_) return;
        finished_ = true;
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }

  private:
    static constexpr std::size_t coalesce_limit = 16 * 1024;

    Io failure(int result) {
        int error = SSL_get_error(ssl_, result);
        ERR_clear_error();
        switch (error) {
            case SSL_ERROR_WANT_READ:
                return {Io::State::want_read, 0};
            case SSL_ERROR_WANT_WRITE:
                return {Io::State::want_write, 0};
            case SSL_ERROR_ZERO_RETURN:
                return {Io::State::eof, 0};
            default:
                return {Io::State::failed, 0};
        }
    }

    SSL* ssl_;
    int fd_;
    bool finished_ = false;
    std::string buffer_;
};

}  // namespace

struct TlsServerConfig::Context {
    SSL_CTX* ctx = nullptr;
    std::shared_ptr<const CertificateResolver> resolver;
    ~Context() { SSL_CTX_free(ctx); }
};

TlsServerConfig::TlsServerConfig(std::shared_ptr<const CertificateResolver> resolver)
    : context_(std::make_unique<Context>()) {
    OPENSSL_init_ssl(0, nullptr);
    context_->resolver = std::move(resolver);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        ERR_clear_error();
        throw std::runtime_error("cannot create a TLS server context");
    }
    context_->ctx = ctx;
    SSL_CTX_set_options(ctx,
                        SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_alpn_select_cb(ctx, select_protocol, nullptr);
    SSL_CTX_set_tlsext_servername_callback(ctx, choose_certificate);
    SSL_CTX_set_tlsext_servername_arg(ctx,
                                      const_cast<CertificateResolver*>(context_->resolver.get()));
}

TlsServerConfig::~TlsServerConfig() = default;

struct HttpsListener::State : std::enable_shared_from_this<HttpsListener::State> {
    State(clients::net::TcpListener l, std::shared_ptr<const TlsServerConfig> c, HttpsLimits lim)
        : listener(std::move(l)),
          config(std::move(c)),
          limits(lim),
          address(listener.local_address()),
          ready_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)),
          abort_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          freed_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // One running handshake. Its descriptor is closed only once it has left `running`, so that
    // an eviction never shuts down a descriptor that was reused.
    struct Handshake {
        explicit Handshake(int descriptor) : fd(descriptor), heard(Clock::now()) {}
        int fd;
        Clock::time_point heard;  // when its client last sent something (or it began)
        bool done = false;        // the handshake is over: it waits for room in `ready`
        bool evicted = false;     // shut down to give its slot to a newcomer
    };
    using Slot = std::list<Handshake>::iterator;

    // An accepted connection that found every slot taken.
    struct Newcomer {
        std::unique_ptr<clients::net::Transport> transport;
        clients::net::PeerAddress peer;
        Clock::time_point until;  // closed then, unless it has a slot
    };

    void accept_loop();
    // A slot for `fd`: a free one, or, when `may_evict`, the one of the handshake whose client
    // has been silent longest, which is shut down. None when there is neither.
    std::optional<Slot> take_slot(int fd, bool may_evict);
    // Hands the connection to a handshake on the shared pool, in `slot`.
    void start(std::unique_ptr<clients::net::Transport> transport, clients::net::PeerAddress peer,
               Slot slot);
    void handshake(int fd, clients::net::PeerAddress peer, Slot slot);
    // Sleeps up to `timeout`, or less when the listener closes; true when it closed.
    bool aborted_within(std::chrono::milliseconds timeout) {
        pollfd entry{abort_fd.get(), POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }
    // The slots that are not on their way out. Requires mutex.
    std::size_t live_locked() const { return running.size() - evicting; }

    clients::net::TcpListener listener;  // used by the accept thread only
    std::shared_ptr<const TlsServerConfig> config;
    HttpsLimits limits;
    std::string address;
    clients::UniqueFd ready_fd;  // counts the queued connections
    clients::UniqueFd abort_fd;  // readable once the listener closes
    clients::UniqueFd freed_fd;  // readable once a slot came free while all were taken
    std::thread acceptor;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<clients::net::Accepted> ready;  // guarded by mutex
    std::list<Handshake> running;              // guarded by mutex
    std::size_t evicting = 0;  // guarded by mutex: the evicted ones still in `running`
    bool closed = false;       // guarded by mutex
};

std::optional<HttpsListener::State::Slot> HttpsListener::State::take_slot(int fd, bool may_evict) {
    std::lock_guard lock(mutex);
    if (live_locked() >= limits.handshake_slots) {
        // Evicted handshakes leave at once; the bound keeps a flood of newcomers from piling
        // up threads faster than they do.
        if (!may_evict || evicting >= limits.handshake_slots) return std::nullopt;
        Handshake* silent = nullptr;
        for (auto& handshake : running) {
            if (handshake.done || handshake.evicted) continue;
            if (silent == nullptr || handshake.heard < silent->heard) silent = &handshake;
        }
        if (silent == nullptr) return std::nullopt;
        silent->evicted = true;
        ++evicting;
        ::shutdown(silent->fd, SHUT_RDWR);
    }
    return running.emplace(running.end(), fd);
}

void HttpsListener::State::start(std::unique_ptr<clients::net::Transport> transport,
                                 clients::net::PeerAddress peer, Slot slot) {
    auto* plain = static_cast<clients::net::PlainTransport*>(transport.get());
    int fd = plain->release();
    auto self = shared_from_this();
    services::background::ElasticPool::shared().post(
        [self, fd, peer = std::move(peer), slot]() mutable {
            self->handshake(fd, std::move(peer), slot);
        });
}

void HttpsListener::State::accept_loop() {
    // Newcomers that found every slot taken, oldest first; each waits the same time, so the
    // first is the first due.
    std::deque<Newcomer> waiting;
    std::vector<pollfd> entries;
    for (;;) {
        entries.assign({{listener.native_handle(), POLLIN, 0},
                        {abort_fd.get(), POLLIN, 0},
                        {freed_fd.get(), POLLIN, 0}});
        for (const auto& newcomer : waiting)
            entries.push_back({newcomer.transport->fd(), POLLIN, 0});
        int timeout = -1;
        if (!waiting.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(waiting.front().until - Clock::now());
            timeout = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        if (::poll(entries.data(), entries.size(), timeout) < 0) continue;
        if (entries[1].revents != 0) return;
        if (entries[2].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(freed_fd.get(), &count, sizeof count);
        }
        // A newcomer takes a slot that came free; one that has spoken takes the slot of the
        // handshake silent longest, and is closed when there is none (every handshake is over
        // and waits to be taken); one that went away, or stayed silent past its time, is closed.
        const auto now = Clock::now();
        std::deque<Newcomer> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            auto& newcomer = waiting[i];
            bool spoke = false;
            if (entries[3 + i].revents != 0) {
                char first = 0;
                if (::recv(newcomer.transport->fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                    continue;
                }
                spoke = true;
            }
            if (auto slot = take_slot(newcomer.transport->fd(), spoke)) {
                start(std::move(newcomer.transport), std::move(newcomer.peer), *slot);
            } else if (!spoke && newcomer.until > now) {
                still.push_back(std::move(newcomer));
            }
        }
        waiting.swap(still);
        if (entries[0].revents == 0) continue;
        auto accepted = listener.accept();
        if (!accepted.transport) {
            if (accepted.error == EAGAIN || accepted.error == EWOULDBLOCK) continue;
            if (aborted_within(std::chrono::milliseconds(100))) return;
            continue;
        }
        if (auto slot = take_slot(accepted.transport->fd(), false)) {
            start(std::move(accepted.transport), std::move(accepted.peer), *slot);
            continue;
        }
        // The oldest gives way (closed at once).
        if (!waiting.empty() && waiting.size() >= limits.waiting_room) waiting.pop_front();
        if (limits.waiting_room > 0) {
            waiting.push_back({std::move(accepted.transport), std::move(accepted.peer),
                               now + limits.first_bytes_wait});
        }
    }
}

void HttpsListener::State::handshake(int fd, clients::net::PeerAddress peer, Slot slot) {
    std::unique_ptr<TlsTransport> transport;
    clients::UniqueFd bare(fd);  // until the transport owns it
    SSL* ssl = SSL_new(config->context().ctx);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
    } else {
        transport = std::make_unique<TlsTransport>(ssl, bare.release());
        const auto deadline = Clock::now() + limits.handshake_timeout;
        for (;;) {
            ERR_clear_error();
            int result = SSL_accept(ssl);
            if (result == 1) break;
            int error = SSL_get_error(ssl, result);
            ERR_clear_error();
            short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                           : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                           : 0;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (events == 0 || left.count() <= 0) {
                transport.reset();
                break;
            }
            pollfd entries[2] = {{fd, events, 0}, {abort_fd.get(), POLLIN, 0}};
            int n = ::poll(entries, 2, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || entries[1].revents != 0) {
                transport.reset();
                break;
            }
            if ((entries[0].revents & POLLIN) != 0) {
                const auto heard = Clock::now();
                std::lock_guard lock(mutex);
                slot->heard = heard;
            }
        }
    }
    std::unique_lock lock(mutex);
    if (transport && !slot->evicted) {
        // Waiting for room keeps the slot: a full queue slows handshakes down.
        slot->done = true;
        changed.wait(lock, [&] { return closed || ready.size() < limits.ready_queue; });
        if (!closed) {
            peer.secure = true;
            ready.push_back({std::move(transport), std::move(peer), 0});
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(ready_fd.get(), &one, sizeof one);
        }
    }
    // An evicted handshake's slot went to its newcomer already.
    const bool frees = !slot->evicted && live_locked() >= limits.handshake_slots;
    if (slot->evicted) --evicting;
    running.erase(slot);
    lock.unlock();
    if (frees) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(freed_fd.get(), &one, sizeof one);
    }
    // A dropped connection closes here, outside the lock.
    transport.reset();
}

HttpsListener::HttpsListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<HttpsListener> HttpsListener::bind(std::string_view address,
                                                   std::shared_ptr<const TlsServerConfig> config,
                                                   HttpsLimits limits) {
    auto listener = clients::net::TcpListener::bind(address);
    auto state = std::make_shared<State>(std::move(listener), std::move(config), limits);
    if (!state->ready_fd || !state->abort_fd || !state->freed_fd)
        throw clients::net::BindError(std::strerror(errno));
    state->acceptor = std::thread([raw = state.get()] { raw->accept_loop(); });
    return std::unique_ptr<HttpsListener>(new HttpsListener(std::move(state)));
}

HttpsListener::~HttpsListener() { close(); }

std::string HttpsListener::local_address() const { return state_->address; }

int HttpsListener::ready_handle() const { return state_->ready_fd.get(); }

clients::net::Accepted HttpsListener::accept() {
    auto& s = *state_;
    clients::net::Accepted out;
    std::uint64_t count = 0;
    std::lock_guard lock(s.mutex);
    if (s.ready.empty() || ::read(s.ready_fd.get(), &count, sizeof count) != sizeof count) {
        out.error = EAGAIN;
        return out;
    }
    out = std::move(s.ready.front());
    s.ready.pop_front();
    s.changed.notify_one();
    return out;
}

void HttpsListener::close() {
    auto& s = *state_;
    std::deque<clients::net::Accepted> dropped;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) return;
        s.closed = true;
        dropped.swap(s.ready);
    }
    s.changed.notify_all();
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(s.abort_fd.get(), &one, sizeof one);
    if (s.acceptor.joinable()) s.acceptor.join();
    s.listener.close();
}

}  // namespace quoravin::routes::tls
