#include "clients/probe/probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "clients/unique_fd.hpp"

namespace quoravin::clients::probe {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

UniqueFd connect_to(const addrinfo& address, Clock::time_point deadline) {
    UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         address.ai_protocol));
    if (!fd) return {};
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) return {};
    if (!wait_for(fd.get(), POLLOUT, deadline)) return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
    return fd;
}

}  // namespace

bool TcpProbe::answers(const std::string& host, std::uint16_t port, std::string_view request,
                       std::string_view expected) const {
    const auto now = Clock::now();
    // A limit too large to add waits without a deadline in practice.
    const auto deadline =
        limit_ > std::chrono::hours(24 * 365) ? Clock::time_point::max() : now + limit_;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const auto service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    UniqueFd fd;
    for (auto* address = found; address != nullptr && !fd; address = address->ai_next) {
        if (Clock::now() >= deadline) return false;
        fd = connect_to(*address, deadline);
    }
    if (!fd) return false;

    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!wait_for(fd.get(), POLLOUT, deadline)) return false;
        const auto wrote =
            ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    const std::size_t wanted = std::max<std::size_t>(expected.size(), 1);
    std::string answer;
    while (answer.size() < wanted) {
        if (!wait_for(fd.get(), POLLIN, deadline)) return false;
        char bytes[64];
        const auto got = ::recv(fd.get(), bytes, std::min(sizeof bytes, wanted - answer.size()), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        answer.append(bytes, static_cast<std::size_t>(got));
        if (expected.substr(0, answer.size()) != answer.substr(0, expected.size())) return false;
    }
    return true;
}

}  // namespace quoravin::clients::probe
