/*
 * Serves one connection in a single loop: read a chunk, feed it to the record assembler, answer
 * each whole record and send its reply before looking at the next. Nothing is read while a reply
 * is going out, so a peer that takes no replies holds back its own calls. Waiter does the blocking
 * when the transport cannot go on, and the stop descriptor and the hook are checked there as well
 * as between reads and records.
 */
#include "clients/nfs3/server.hpp"

#include <poll.h>

#include <string>

#include "clients/nfs3/dispatch.hpp"
#include "clients/nfs3/record.hpp"

namespace quoravin::clients::nfs3 {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds one read, not a record: a 2 MiB record with its mark takes at least 33 reads.
constexpr std::size_t read_chunk = 64 * 1024;

// The connection's wait on its peer, with the stop descriptor and the periodic hook.
class Waiter {
  public:
    Waiter(net::Transport& connection, const ServeOptions& options)
        : connection_(connection), options_(options), last_check_(Clock::now()) {}

    // Whether serving goes on: the stop descriptor is quiet and, when an interval has passed
    // since the last call, the hook agrees.
    bool keep_serving() {
        if (options_.stop_fd >= 0) {
            pollfd stop{options_.stop_fd, POLLIN, 0};
            // Timeout 0 looks without sleeping. The descriptor is not read, so this check does not
            // use up the signal.
            if (::poll(&stop, 1, 0) > 0) return false;
        }
        if (!options_.keep_serving) return true;
        const auto now = Clock::now();
        if (now - last_check_ < options_.check_interval) return true;
        // Set before the hook runs, so the time the hook takes counts towards the next interval.
        last_check_ = now;
        return options_.keep_serving();
    }

    // Waits for `events` on the connection; false when serving must stop first.
    bool wait(short events) {
        for (;;) {
            if (!keep_serving()) return false;
            pollfd fds[2] = {{connection_.fd(), events, 0}, {options_.stop_fd, POLLIN, 0}};
            // Without a hook only the peer or the stop descriptor ends the wait.
            int timeout = -1;
            if (options_.keep_serving) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    options_.check_interval - (Clock::now() - last_check_));
                // With an interval of 250 ms and 100 ms gone, this sleeps 150. A remainder under
                // one millisecond is cut to 0 by the cast; raising it to 1 avoids spinning, and a
                // negative value would mean no timeout at all.
                timeout = static_cast<int>(std::max<long long>(left.count(), 1));
            }
            const int n = ::poll(fds, options_.stop_fd >= 0 ? 2 : 1, timeout);
            // An error or hangup also sets revents, so the caller retries its read or write and
            // meets it there. A timeout or an interrupted poll goes round to keep_serving().
            if (n > 0 && fds[0].revents != 0) return true;
        }
    }

  private:
    net::Transport& connection_;
    const ServeOptions& options_;
    Clock::time_point last_check_;
};

enum class Sent { done, closed, stopped };

Sent send_all(net::Transport& connection, Waiter& waiter, std::string_view bytes) {
    while (!bytes.empty()) {
        iovec segment{const_cast<char*>(bytes.data()), bytes.size()};
        const auto io = connection.write(&segment, 1);
        switch (io.state) {
            case net::Transport::Io::State::done:
                // A write may take part of the bytes; the rest is tried again.
                bytes.remove_prefix(io.bytes);
                break;
            case net::Transport::Io::State::want_write:
                if (!waiter.wait(POLLOUT)) return Sent::stopped;
                break;
            // A transport may have to read before it can write, as TLS can.
            case net::Transport::Io::State::want_read:
                if (!waiter.wait(POLLIN)) return Sent::stopped;
                break;
            default:
                return Sent::closed;
        }
    }
    return Sent::done;
}

}  // namespace

ServeEnd serve_connection(net::Transport& connection, FileSystem& file_system,
                          const ServeOptions& options) {
    Dispatcher dispatcher(file_system, options.port);
    RecordAssembler records;
    Waiter waiter(connection, options);
    const auto waiting = [&](bool on_peer) {
        if (options.waiting_on_peer) options.waiting_on_peer(on_peer);
    };
    waiting(true);
    std::string buffer(read_chunk, '\0');
    for (;;) {
        const auto io = connection.read(buffer.data(), buffer.size());
        switch (io.state) {
            case net::Transport::Io::State::done:
                if (!records.feed(std::string_view(buffer.data(), io.bytes))) {
                    return ServeEnd::violation;
                }
                // A peer that keeps sending may never make the read wait, so the check is made
                // here too.
                if (!waiter.keep_serving()) return ServeEnd::stopped;
                break;
            case net::Transport::Io::State::want_read:
                if (!waiter.wait(POLLIN)) return ServeEnd::stopped;
                // Goes back to the read; the record loop below runs after new bytes.
                continue;
            case net::Transport::Io::State::want_write:
                if (!waiter.wait(POLLOUT)) return ServeEnd::stopped;
                continue;
            default:
                return ServeEnd::closed;
        }
        while (auto record = records.next()) {
            if (!waiter.keep_serving()) return ServeEnd::stopped;
            waiting(false);
            const auto reply = dispatcher.answer(*record);
            if (!reply) return ServeEnd::violation;
            if (options.progressed && dispatcher.reached_file_system()) options.progressed();
            waiting(true);
            switch (send_all(connection, waiter, record_mark(*reply))) {
                case Sent::done:
                    break;
                case Sent::closed:
                    return ServeEnd::closed;
                case Sent::stopped:
                    return ServeEnd::stopped;
            }
        }
    }
}

}  // namespace quoravin::clients::nfs3
