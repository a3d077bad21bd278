#include "routes/dns/dns_authority.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quoravin::routes::dns {

std::optional<std::string> DnsAuthority::reply(std::string_view query) const {
    if (!answers_) return std::nullopt;
    return answers_(query);
}

std::optional<std::string> DnsAuthority::serve(const clients::net::UdpSocket& socket,
                                               const clients::net::Wakeup& stop) const {
    std::array<char, 4096> buffer{};
    // A peer that went away reports ECONNREFUSED on a later receive: that ends nothing.
    while (stop.wait_readable(socket.fd())) {
        sockaddr_storage sender{};
        socklen_t sender_length = sizeof sender;
        auto n = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), 0,
                            reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (n < 0) {
            if (clients::net::socket_unusable(errno)) return std::strerror(errno);
            continue;
        }
        auto answer = reply(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!answer) continue;
        for (;;) {
            auto sent = ::sendto(socket.fd(), answer->data(), answer->size(), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&sender), sender_length);
            if (sent >= 0) break;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd writable{socket.fd(), POLLOUT, 0};
                ::poll(&writable, 1, 1000);
                continue;
            }
            if (clients::net::socket_unusable(errno)) return std::strerror(errno);
            break;
        }
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::dns
