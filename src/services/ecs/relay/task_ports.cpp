/*
 * Publishes a task's container ports on the host's loopback address and carries the connections
 * through Unix sockets in the task's relay directory. TaskPorts::open binds the listeners and
 * hands them to a Task, whose accept thread starts one thread per accepted connection; that thread
 * dials the other side, joins the two sockets and cleans up. An optional outlet works the other
 * way, from the `out` socket to a loopback port. Closing a task first ends accepting, then cuts
 * live connections and waits until their threads have finished with them.
 */
#include "services/ecs/relay/task_ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "clients/client_error.hpp"
#include "clients/net/join.hpp"
#include "clients/unique_fd.hpp"
#include "services/ecs/relay/directory.hpp"

namespace quoravin::services::ecs::relay {

// The task's way out: the listener on `out` and the socket file it made, which is removed with
// it unless something else has taken the name since.
struct Outlet {
    clients::UniqueFd listener;
    // The loopback port that connections arriving on `out` are carried to.
    std::uint16_t port = 0;
    // Device and inode together identify the socket file, so stop() can tell it from a later file
    // of the same name.
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {

using clients::UniqueFd;

UniqueFd listen_on_loopback(std::uint16_t port) {
    // Non-blocking, so accepting a connection that vanished after poll reported it returns EAGAIN
    // instead of hanging the accept thread.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) throw PortError(port, std::strerror(errno));
    // Lets a port be bound again while old connections on it linger in TIME_WAIT. A port with a
    // live listener still fails.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 asks the kernel for a free port, which bound_port then reads back.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 128) != 0) {
        throw PortError(port, std::strerror(errno));
    }
    return fd;
}

// A Unix socket address of `name` in the directory of the descriptor `directory`: sun_path holds
// 108 bytes, the directory's path may be longer.
sockaddr_un address_in(int directory, std::string_view name) {
    // Descriptor 12 and "in-8080" give "/proc/self/fd/12/in-8080", 24 characters however deep the
    // directory lies. The descriptor must stay open while the address is used, and `name` must be
    // short enough to fit sun_path with its final zero.
    std::string path = "/proc/self/fd/" + std::to_string(directory) + "/" + std::string(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

int dial_loopback(std::uint16_t port) {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    return clients::net::dial_tcp(loopback, port);
}

int dial_unix(int directory, std::string_view name) {
    return clients::net::dial_unix(address_in(directory, name));
}


Outlet listen_out(int directory, const std::filesystem::path& shown, std::uint16_t port) {
    const std::string name(out_socket);
    // Reads errno when called, so it has to run before another call can change it. `shown` serves
    // the message only; the work goes through the descriptor.
    auto refused = [&](const char* what) {
        return clients::ClientError("cannot " + std::string(what) + " " + (shown / name).string() +
                                    ": " + std::strerror(errno));
    };
    // bind refuses a name that exists, even a socket file nobody listens on any more. A name
    // already absent is fine.
    if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) throw refused("replace");
    Outlet outlet;
    outlet.port = port;
    outlet.listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!outlet.listener) throw refused("listen on");
    auto address = address_in(directory, name);
    if (::bind(outlet.listener.get(), reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
        throw refused("listen on");
    }
    struct stat info {};
    // The mode is set before listen: until then a connect is refused, so nobody gets in under the
    // mode that bind gave the file.
    if (::fchmodat(directory, name.c_str(), 0600, 0) != 0 ||
        ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(outlet.listener.get(), 128) != 0) {
        // Built before the unlink, which may overwrite errno.
        auto error = refused("listen on");
        ::unlinkat(directory, name.c_str(), 0);
        throw error;
    }
    outlet.device = info.st_dev;
    outlet.inode = info.st_ino;
    return outlet;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

// The base class is initialized first and reads `cause` before it is moved into cause_.
PortError::PortError(std::uint16_t host_port, std::string cause)
    : std::runtime_error("host port " + std::to_string(host_port) + ": " + cause),
      host_port_(host_port),
      cause_(std::move(cause)) {}

// One task's listeners, the thread that accepts on them and the connections joined there.
// Connection threads hold the task (shared), so it outlives the last of them.
class TaskPorts::Task : public std::enable_shared_from_this<Task> {
  public:
    // `listeners` and `bindings` must run in parallel: accept_loop uses a listener's index to find
    // its container port.
    Task(UniqueFd directory, std::vector<UniqueFd> listeners, std::vector<PortBinding> bindings,
         std::optional<Outlet> outlet)
        : directory_(std::move(directory)),
          listeners_(std::move(listeners)),
          bindings_(std::move(bindings)),
          outlet_(std::move(outlet)),
          slots_(most_task_connections) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw clients::ClientError(std::string("cannot make a pipe: ") + std::strerror(errno));
        }
        wake_read_.reset(ends[0]);
        wake_write_.reset(ends[1]);
    }

    // Kept apart from the constructor because shared_from_this works only once a shared_ptr owns
    // the object. The thread's copy keeps the task alive while it accepts.
    void start() {
        accepting_ = std::thread([self = shared_from_this()] { self->accept_loop(); });
    }

    // Stops accepting, cuts every joined connection and waits for their threads.
    void stop() {
        // One byte makes the pipe readable and wakes the accept thread. Joining it first means no
        // new connection can be registered during the steps below.
        char one = 1;
        [[maybe_unused]] auto wrote = ::write(wake_write_.get(), &one, 1);
        if (accepting_.joinable()) accepting_.join();
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // Shut down, not closed: this ends transfers on the sockets, while closing stays with
        // finish(), which owns the descriptors.
        for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
        // The wait releases the mutex, which finish() needs to count a connection out.
        drained_.wait(lock, [this] { return joined_ == 0; });
        listeners_.clear();
        if (outlet_ && outlet_->listener) {
            outlet_->listener.reset();
            struct stat info {};
            const std::string name(out_socket);
            // Unlinks `out` only if it is still the file this task made; a newer socket under that
            // name stays.
            if (::fstatat(directory_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                info.st_dev == outlet_->device && info.st_ino == outlet_->inode) {
                ::unlinkat(directory_.get(), name.c_str(), 0);
            }
        }
    }

    const std::vector<PortBinding>& bindings() const { return bindings_; }

  private:
    void accept_loop() {
        std::vector<pollfd> polled;
        // The order matters: port listeners, then the outlet if there is one, then the pipe. With
        // two ports and an outlet, entries 0 and 1 lead in, 2 leads out and 3 is the pipe.
        for (const auto& listener : listeners_) polled.push_back({listener.get(), POLLIN, 0});
        if (outlet_) polled.push_back({outlet_->listener.get(), POLLIN, 0});
        polled.push_back({wake_read_.get(), POLLIN, 0});
        while (true) {
            if (::poll(polled.data(), polled.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the listeners, so a stop request wins over connections that are
            // waiting.
            if (polled.back().revents != 0) return;
            for (std::size_t i = 0; i + 1 < polled.size(); ++i) {
                if (!(polled[i].revents & POLLIN)) continue;
                if (i < bindings_.size()) {
                    take(polled[i].fd, Way{false, bindings_[i].container_port});
                } else {
                    take(polled[i].fd, Way{true, outlet_->port});
                }
            }
        }
    }

    // Where a connection goes: in, to `in-{port}` of the relay; out, to 127.0.0.1:port.
    struct Way {
        bool out = false;
        std::uint16_t port = 0;
    };

    void take(int listener, Way way) {
        UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            // Out of descriptors or memory: the backlog waits a little instead of waking every
            // poll.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED) {
                ::usleep(10'000);
            }
            return;
        }
        // With no slot left the connection is closed on return, before it is counted.
        if (!slots_.take()) return;
        // Only inbound connections are TCP; those from the outlet are Unix sockets, which have no
        // such option.
        if (!way.out) {
            int on = 1;
            ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        // From here finish() must close the descriptor, whichever way the connection ends.
        int fd = connection.release();
        {
            // Counted before its thread exists, so stop() cannot see zero while a thread is about
            // to start.
            std::lock_guard lock(mutex_);
            live_.insert(fd);
            ++joined_;
        }
        try {
            std::thread([self = shared_from_this(), fd, way] { self->carry(fd, way); }).detach();
        } catch (const std::exception&) {
            // No thread started, so the registration and the slot are undone here; -1 means there
            // is no upstream.
            finish(fd, -1);
        }
    }

    void carry(int connection, Way way) {
        int upstream = way.out ? dial_loopback(way.port)
                               : dial_unix(directory_.get(), "in-" + std::to_string(way.port));
        bool joined = upstream >= 0;
        if (joined) {
            // stop() may have run during the dial, when `upstream` was not yet in live_ and could
            // not be shut down. Checking stopping_ under the same lock as the insert leaves no
            // gap: the socket is either cut by stop() or not joined.
            std::lock_guard lock(mutex_);
            joined = !stopping_;
            if (joined) live_.insert(upstream);
        }
        if (joined) clients::net::join(connection, upstream);
        // Also reached when the dial failed or the task is stopping, so the count and the slot are
        // given back on those paths too.
        finish(connection, upstream);
    }

    void finish(int connection, int upstream) {
        {
            // Erasing and closing under one lock keeps stop() from shutting down a descriptor
            // number that has been closed and reused for something else.
            std::lock_guard lock(mutex_);
            live_.erase(connection);
            if (upstream >= 0) live_.erase(upstream);
            ::close(connection);
            if (upstream >= 0) ::close(upstream);
            --joined_;
            slots_.give();
        }
        drained_.notify_all();
    }

    // Kept open for the task's whole life, since dials to the relay and the removal of `out`
    // resolve names through it.
    UniqueFd directory_;
    std::vector<UniqueFd> listeners_;
    std::vector<PortBinding> bindings_;
    std::optional<Outlet> outlet_;
    clients::net::ConnectionSlots slots_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    std::thread accepting_;
    // Guards live_, joined_ and stopping_.
    std::mutex mutex_;
    std::condition_variable drained_;
    std::set<int> live_;  // sockets of joined connections, shut down to cut them
    // Connections taken and not yet finished, including those still dialing.
    std::size_t joined_ = 0;
    bool stopping_ = false;
};

TaskPorts::TaskPorts() = default;

TaskPorts::~TaskPorts() {
    std::map<std::string, std::shared_ptr<Task>> tasks;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but stopped outside it, because stop() waits for connection
        // threads.
        tasks.swap(tasks_);
    }
    for (auto& entry : tasks) entry.second->stop();
}

std::vector<PortBinding> TaskPorts::open(const std::string& task_arn,
                                         const std::filesystem::path& directory,
                                         const std::vector<PortRequest>& requests,
                                         std::optional<std::uint16_t> out_port) {
    // An earlier opening of the same task must release its host ports first, or binding the same
    // ones again would fail.
    close(task_arn);
    // O_PATH gives a handle for resolving names only, and O_DIRECTORY refuses anything that is not
    // a directory.
    UniqueFd handle(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!handle) {
        throw clients::ClientError("cannot open " + directory.string() + ": " +
                                   std::strerror(errno));
    }
    std::vector<UniqueFd> listeners;
    std::vector<PortBinding> bindings;
    for (const auto& request : requests) {
        // If a later request throws PortError, the listeners bound so far are closed as the vector
        // is destroyed.
        listeners.push_back(listen_on_loopback(request.host_port.value_or(0)));
        bindings.push_back({request.container_port, bound_port(listeners.back().get())});
    }
    std::optional<Outlet> outlet;
    if (out_port) outlet = listen_out(handle.get(), directory, *out_port);
    // The handle moves into the task only after listen_out has used it. `bindings` is copied
    // because it is also returned.
    auto task = std::make_shared<Task>(std::move(handle), std::move(listeners), bindings,
                                       std::move(outlet));
    task->start();
    std::shared_ptr<Task> replaced;
    {
        std::lock_guard lock(mutex_);
        auto& slot = tasks_[task_arn];
        // Another open() for the same task may have filled the slot since close() above. The later
        // one stays and the earlier is stopped outside the lock.
        replaced = std::exchange(slot, task);
    }
    if (replaced) replaced->stop();
    return bindings;
}

void TaskPorts::close(const std::string& task_arn) {
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(mutex_);
        auto found = tasks_.find(task_arn);
        if (found == tasks_.end()) return;
        task = std::move(found->second);
        // Removed before stopping, so bindings() no longer reports the task while its connections
        // end. An unknown task is ignored.
        tasks_.erase(found);
    }
    task->stop();
}

std::vector<PortBinding> TaskPorts::bindings(const std::string& task_arn) const {
    // The lock covers the lookup and the copy, so the result stays valid after the task is closed.
    std::lock_guard lock(mutex_);
    auto found = tasks_.find(task_arn);
    return found == tasks_.end() ? std::vector<PortBinding>{} : found->second->bindings();
}

}  // namespace quoravin::services::ecs::relay
