#include "clients/net/free_ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "clients/client_error.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::clients::net {

namespace {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    sockaddr* raw() { return reinterpret_cast<sockaddr*>(&storage); }
    sockaddr_in* v4() { return reinterpret_cast<sockaddr_in*>(&storage); }
    sockaddr_in6* v6() { return reinterpret_cast<sockaddr_in6*>(&storage); }
};

Address numeric(const std::string& host, std::uint16_t port) {
    Address address;
    if (::inet_pton(AF_INET, host.c_str(), &address.v4()->sin_addr) == 1) {
        address.v4()->sin_family = AF_INET;
        address.v4()->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, host.c_str(), &address.v6()->sin6_addr) == 1) {
        address.v6()->sin6_family = AF_INET6;
        address.v6()->sin6_port = htons(port);
        address.length = sizeof(sockaddr_in6);
    } else {
        throw ClientError("not a numeric address: " + host);
    }
    return address;
}

// A socket bound to a free port of `host`, SO_REUSEADDR set first when `shared`.
HeldPort bound_free(const std::string& host, bool shared) {
    auto address = numeric(host, 0);
    UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (!fd || (shared && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        ::bind(fd.get(), address.raw(), address.length) != 0 ||
        ::getsockname(fd.get(), address.raw(), &address.length) != 0) {
        throw ClientError("no free port on " + host + ": " + std::strerror(errno));
    }
    const auto port = ntohs(address.storage.ss_family == AF_INET ? address.v4()->sin_port
                                                                 : address.v6()->sin6_port);
    return {port, std::move(fd)};
}

}  // namespace

std::uint16_t KernelPorts::free_port(const std::string& host) const {
    return bound_free(host, false).port;
}

// A bound socket that never listens, with SO_REUSEADDR: the kernel's pick of a free port and an
// outgoing connection skip a port bound by a socket of a bind() user, a plain bind of it is
// refused, and a bind with SO_REUSEADDR followed by a listen shares it.
HeldPort KernelPorts::hold_free_port(const std::string& host) const {
    return bound_free(host, true);
}

bool KernelPorts::in_use(const std::string& host, std::uint16_t port) const {
    auto address = numeric(host, port);
    UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // As a server binds: a port left only by closed connections is free.
    const int on = 1;
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        throw ClientError("cannot test port " + std::to_string(port) + " of " + host + ": " +
                          std::strerror(errno));
    }
    if (::bind(fd.get(), address.raw(), address.length) == 0) return false;
    if (errno == EADDRINUSE) return true;
    throw ClientError("cannot test port " + std::to_string(port) + " of " + host + ": " +
                      std::strerror(errno));
}

}  // namespace quoravin::clients::net
