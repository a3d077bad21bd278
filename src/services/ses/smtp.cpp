#include "services/ses/smtp.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>

#include "services/background/elastic_pool.hpp"

namespace quoravin::services::ses::smtp {

namespace {

constexpr std::string_view too_many = "421 Too many SMTP sessions\r\n";
constexpr std::string_view given_way = "421 Idle session closed for a new one\r\n";

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One admitted session: its connection (closed once the session has left its slot, so that
// the loop never shuts down a descriptor that was reused) and what it says of its waits.
struct Occupant {
    explicit Occupant(clients::UniqueFd fd) : connection(std::move(fd)) {}
    clients::UniqueFd connection;
    Presence presence;
    bool evicted = false;  // under Occupancy::mutex
};

// The sessions holding slots, shared by the loop and the sessions' threads.
class Occupancy {
  public:
    explicit Occupancy(Limits limits) : limits_(limits) {}

    // A slot for `connection`; when all are taken, the one of the session waiting on its client
    // longest past the idle limit, whose connection is shut down. Null when there is none.
    std::shared_ptr<Occupant> admit(clients::UniqueFd& connection) {
        const std::lock_guard lock(mutex_);
        if (admitted_ >= limits_.slots) {
            const auto now = steady_nanoseconds();
            Occupant* idlest = nullptr;
            std::int64_t since = 0;
            for (const auto& occupant : occupants_) {
                const auto waiting = occupant->presence.waiting_since.load();
                if (occupant->evicted || !occupant->presence.blocked || waiting == 0 ||
                    now - waiting < limits_.idle_limit.count())
                    continue;
                if (idlest == nullptr || waiting < since) {
                    idlest = occupant.get();
                    since = waiting;
                }
            }
            if (idlest == nullptr) return nullptr;
            // Told only while it waits to read, so the word never cuts into a reply of its own;
            // a client that does not read it loses nothing but the word.
            if (idlest->presence.reading) {
                ::send(idlest->connection.get(), given_way.data(), given_way.size(),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            // Its session sees the end of the stream and leaves; its thread is no slot's.
            ::shutdown(idlest->connection.get(), SHUT_RDWR);
            idlest->evicted = true;
            --admitted_;
        }
        ++admitted_;
        return occupants_.emplace_back(std::make_shared<Occupant>(std::move(connection)));
    }

    void leave(const std::shared_ptr<Occupant>& occupant) {
        const std::lock_guard lock(mutex_);
        if (!occupant->evicted) --admitted_;
        occupants_.remove(occupant);
    }

  private:
    const Limits limits_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Occupant>> occupants_;
    std::size_t admitted_ = 0;
};

}  // namespace

std::int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string> serve_smtp(clients::net::TcpListener& listener, Session session,
                                      const std::string& region, const clients::net::Wakeup& stop,
                                      Limits limits) {
    auto occupancy = std::make_shared<Occupancy>(limits);
    auto shared_session = std::make_shared<const Session>(std::move(session));
    while (stop.wait_readable(listener.native_handle())) {
        int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (clients::net::socket_unusable(error)) return std::strerror(error);
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                spdlog::error("SMTP accept error: {}", std::strerror(error));
                pollfd pause{stop.fd(), POLLIN, 0};
                if (::poll(&pause, 1, 1000) > 0) return std::nullopt;
            }
            continue;
        }
        clients::UniqueFd connection(fd);
        auto occupant = occupancy->admit(connection);
        if (!occupant) {
            // A peer that is already gone makes this fail; the connection is closed all the same.
            send_all(connection.get(), too_many);
            continue;
        }
        background::ElasticPool::shared().post([occupancy, shared_session, occupant, region] {
            struct Leave {
                Occupancy& occupancy;
                const std::shared_ptr<Occupant>& occupant;
                ~Leave() { occupancy.leave(occupant); }
            } leave{*occupancy, occupant};
            (*shared_session)(occupant->connection.get(), region, occupant->presence);
        });
    }
    return std::nullopt;
}

}  // namespace quoravin::services::ses::smtp
