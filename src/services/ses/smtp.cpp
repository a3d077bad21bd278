#include "services/ses/smtp.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "services/background/elastic_pool.hpp"

namespace quoravin::services::ses::smtp {

namespace {

constexpr std::string_view too_many = "421 Too many SMTP sessions\r\n";

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> serve_smtp(clients::net::TcpListener& listener, Session session,
                                      const std::string& region, const clients::net::Wakeup& stop,
                                      std::size_t slots) {
    auto in_use = std::make_shared<std::atomic<std::size_t>>(0);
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
        // Taking a slot: the count only grows here, on this thread.
        if (in_use->load() >= slots) {
            // A peer that is already gone makes this fail; the connection is closed all the same.
            send_all(connection.get(), too_many);
            continue;
        }
        in_use->fetch_add(1);
        auto shared = std::make_shared<clients::UniqueFd>(std::move(connection));
        background::ElasticPool::shared().post([in_use, shared_session, shared, region] {
            struct Release {
                std::atomic<std::size_t>& count;
                ~Release() { count.fetch_sub(1); }
            } release{*in_use};
            (*shared_session)(std::move(*shared), region);
        });
    }
    return std::nullopt;
}

}  // namespace quoravin::services::ses::smtp
