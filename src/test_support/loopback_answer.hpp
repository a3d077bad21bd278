// What a server on a loopback port says first, for tests that wait for a database or an SSH
// daemon to answer. Stateless; safe from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/unique_fd.hpp"

namespace quoravin::test_support {

// The first bytes (at most 512) that the server on 127.0.0.1:`port` sends once it has been sent
// `request` (empty: nothing), within `wait`; "" when none connects, takes the request or answers
// in time.
inline std::string first_answer(std::uint16_t port, std::string_view request,
                                std::chrono::milliseconds wait) {
    clients::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return {};
    pollfd ready{fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return {};
    char buffer[512];
    auto got = ::read(fd.get(), buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace quoravin::test_support
