#include "services/s3files/nfs/runtime.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "clients/net/wakeup.hpp"
#include "clients/nfs3/server.hpp"
#include "models/ip_network.hpp"
#include "services/s3files/file_store.hpp"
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
    clients::net::Wakeup stop;
    std::shared_ptr<Export> exported;
    std::weak_ptr<FileStore> store;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t live = 0;  // under mutex
    bool aborted = false;  // under mutex

    bool admitted(const models::ip_network::IpNetwork& peer) const {
        const auto strong = store.lock();
        return strong && strong->client_allowed(exported->mount_target_id(), peer);
    }

    // One admitted connection, on its own thread, until it closes, breaks the protocol, the
    // export stops or the client is no longer admitted.
    void serve(std::unique_ptr<clients::net::Transport> connection,
               models::ip_network::IpNetwork peer) {
        clients::nfs3::ServeOptions options;
        options.port = port;
        options.stop_fd = stop.fd();
        options.keep_serving = [this, &peer] { return admitted(peer); };
        serving_export = this;
        try {
            clients::nfs3::serve_connection(*connection, *exported, options);
        } catch (const std::exception&) {
            // The connection goes; the export serves the others.
        }
        {
            // Closed under the lock: a client that sees its connection end finds its slot free.
            std::lock_guard lock(mutex);
            connection.reset();
            --live;
        }
        ended.notify_all();
    }
};

namespace {

void accept_loop(clients::net::TcpListener listener,
                 const std::shared_ptr<ExportRuntime::Shared>& shared);

}  // namespace

ExportRuntime::ExportRuntime(clients::net::TcpListener listener, std::shared_ptr<Export> exported,
                             std::weak_ptr<FileStore> store)
    : port_(listener.port()), shared_(std::make_shared<Shared>()) {
    shared_->exported = std::move(exported);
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
    shared_->ended.wait_for(lock, connections_grace, [&] { return shared_->live <= own; });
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
        {
            std::lock_guard lock(shared->mutex);
            if (shared->live >= ExportRuntime::slots) continue;
            ++shared->live;
        }
        try {
            std::thread([shared, connection = std::move(accepted.transport),
                         peer = *peer]() mutable {
                shared->serve(std::move(connection), peer);
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(shared->mutex);
            --shared->live;
        }
    }
    listener.close();
}

}  // namespace

}  // namespace quoravin::services::s3files::nfs
