#include "services/s3files/nfs/runtime.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>

#include "clients/net/wakeup.hpp"
#include "clients/nfs3/server.hpp"
#include "models/ip_network.hpp"
#include "models/signal_stack.hpp"
#include "services/clock/clock.hpp"
#include "services/s3files/admission.hpp"
#include "services/s3files/files.hpp"
#include "services/s3files/nfs/export.hpp"

namespace quoravin::services::s3files::nfs {

namespace {

// How long an aborted export waits for its connections' threads to see the stop.
constexpr auto connections_grace = std::chrono::seconds(5);
// How long the accept loop rests when the process is out of descriptors or memory.
constexpr int accept_rest_ms = 100;

// The export whose connection the calling thread serves, if any.
thread_local const ExportRuntime::Shared* serving_export = nullptr;

}  // namespace

struct ExportRuntime::Shared {
    // One admitted connection.
    struct Slot {
        int fd = -1;
        // Since when (monotonic) its client has made no progress: its admission, or its reply to
        // the last call that went to the file system (NULL calls and the like do not count).
        std::chrono::nanoseconds idle_since{0};
        // Whether it waits on its client now; not while it answers a call.
        bool waiting = true;
        // Shut down to admit another; its thread has not ended yet.
        bool evicted = false;
    };

    clients::net::Wakeup stop;
    std::shared_ptr<Export> exported;
    std::weak_ptr<Files> store;
    std::shared_ptr<const clock::Clock> time;  // its monotonic reading
    std::chrono::nanoseconds idle_limit{0};    // the provider's client_idle_seconds
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable ended;
    std::list<Slot> connections;  // under mutex
    std::size_t evicting = 0;     // under mutex: the connections marked evicted
    bool aborted = false;         // under mutex

    bool admitted(const models::ip_network::IpNetwork& peer) const {
        const auto strong = store.lock();
        return strong && client_allowed(*strong, exported->mount_target_id(), peer);
    }

    // Whether a new connection may take a slot, after closing the connection waiting on its
    // client that has made no progress for longest, at least the idle limit, when every slot is
    // taken. Requires mutex.
    bool make_room_locked() {
        if (connections.size() - evicting < ExportRuntime::slots) return true;
        const auto now = time->monotonic_now();
        Slot* longest = nullptr;
        for (auto& slot : connections) {
            if (slot.evicted || !slot.waiting || now - slot.idle_since < idle_limit) continue;
            if (longest == nullptr || slot.idle_since < longest->idle_since) {
                longest = &slot;
            }
        }
        if (longest == nullptr) return false;
        longest->evicted = true;
        ++evicting;
        // Its thread sees the end of the stream and gives the slot back.
        ::shutdown(longest->fd, SHUT_RDWR);
        return true;
    }

    // One admitted connection in `slot`, on its own thread, until it closes, breaks the
    // protocol, the export stops, the client is no longer admitted or the slot goes to another.
    void serve(std::unique_ptr<clients::net::Transport> connection,
               models::ip_network::IpNetwork peer, std::list<Slot>::iterator slot) {
        clients::nfs3::ServeOptions options;
        options.port = port;
        options.stop_fd = stop.fd();
        options.keep_serving = [this, &peer] { return admitted(peer); };
        // Both hooks run on this thread.
        bool progressed = false;
        options.progressed = [&progressed] { progressed = true; };
        options.waiting_on_peer = [this, slot, &progressed](bool waiting) {
            const auto now = time->monotonic_now();
            std::lock_guard lock(mutex);
            slot->waiting = waiting;
            if (waiting && progressed) slot->idle_since = now;
            if (waiting) progressed = false;
        };
        serving_export = this;
        try {
            clients::nfs3::serve_connection(*connection, *exported, options);
        } catch (const std::exception&) {
            // The connection goes; the export serves the others.
        }
        {
            // Closed under the lock: a client that sees its connection end finds its slot free,
            // and no eviction shuts down a descriptor that was closed.
            std::lock_guard lock(mutex);
            connection.reset();
            if (slot->evicted) --evicting;
            connections.erase(slot);
        }
        ended.notify_all();
    }
};

namespace {

void accept_loop(clients::net::TcpListener listener,
                 const std::shared_ptr<ExportRuntime::Shared>& shared);

}  // namespace

ExportRuntime::ExportRuntime(clients::net::TcpListener listener, std::shared_ptr<Export> exported,
                             std::weak_ptr<Files> store)
    : port_(listener.port()), shared_(std::make_shared<Shared>()) {
    shared_->exported = std::move(exported);
    auto idle_seconds = LocalNfsConfig{}.client_idle_seconds;
    if (const auto strong = store.lock()) {
        shared_->time = strong->clock();
        if (const auto& provider = strong->provider()) idle_seconds = provider->client_idle_seconds;
    }
    shared_->idle_limit = std::chrono::seconds(idle_seconds);
    if (!shared_->time) shared_->time = std::make_shared<clock::SystemClock>();
    shared_->store = std::move(store);
    shared_->port = port_;
    accepting_ = std::thread([listener = std::move(listener), shared = shared_]() mutable {
        accept_loop(std::move(listener), shared);
    });
}

ExportRuntime::~ExportRuntime() { abort(); }

void ExportRuntime::abort() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->aborted) return;
        shared_->aborted = true;
    }
    shared_->stop.signal();
    // The accept thread itself ends the store when its admission check held the last handle.
    if (accepting_.get_id() == std::this_thread::get_id()) {
        accepting_.detach();
    } else if (accepting_.joinable()) {
        accepting_.join();
    }
    // A connection's thread that ended the store (its check held the last handle) is one of
    // those waited for: it cannot end before this returns.
    const std::size_t own = serving_export == shared_.get() ? 1 : 0;
    std::unique_lock lock(shared_->mutex);
    shared_->ended.wait_for(lock, connections_grace,
                            [&] { return shared_->connections.size() <= own; });
}

namespace {

void accept_loop(clients::net::TcpListener listener,
                 const std::shared_ptr<ExportRuntime::Shared>& shared) {
    while (shared->stop.wait_readable(listener.native_handle())) {
        auto accepted = listener.accept();
        if (!accepted.transport) {
            const int error = accepted.error;
            if (clients::net::socket_unusable(error)) break;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Out of descriptors or memory: give the system a moment, unless stopped.
                pollfd rest{shared->stop.fd(), POLLIN, 0};
                ::poll(&rest, 1, accept_rest_ms);
            }
            continue;
        }
        // A connection refused here is closed as `accepted` goes, before a byte moved.
        if (shared->store.expired()) break;
        const auto peer = models::ip_network::address(accepted.peer.ip);
        if (!peer || !shared->admitted(*peer)) continue;
        std::list<ExportRuntime::Shared::Slot>::iterator slot;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->make_room_locked()) continue;
            slot = shared->connections.insert(
                shared->connections.end(),
                {accepted.transport->fd(), shared->time->monotonic_now(), true, false});
        }
        try {
            std::thread([shared, connection = std::move(accepted.transport), peer = *peer,
                         slot]() mutable {
                models::ensure_signal_stack();
                shared->serve(std::move(connection), peer, slot);
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(shared->mutex);
            shared->connections.erase(slot);
        }
    }
    listener.close();
}

}  // namespace

}  // namespace quoravin::services::s3files::nfs
