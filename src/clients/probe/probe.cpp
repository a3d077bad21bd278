#include "clients/probe/probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

namespace {

// Connects within the deadline and sends `request`; an invalid descriptor on any failure.
UniqueFd send_request(const std::string& host, std::uint16_t port, std::string_view request,
                      Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const auto service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    UniqueFd fd;
    for (auto* address = found; address != nullptr && !fd; address = address->ai_next) {
        if (Clock::now() >= deadline) return {};
        fd = connect_to(*address, deadline);
    }
    if (!fd) return {};

    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!wait_for(fd.get(), POLLOUT, deadline)) return {};
        const auto wrote =
            ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (wrote <= 0) return {};
        sent += static_cast<std::size_t>(wrote);
    }
    return fd;
}

// Appends at most `most` bytes of the answer; false when none can be read before the deadline.
bool receive(int fd, std::string& answer, std::size_t most, Clock::time_point deadline) {
    while (true) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        char bytes[256];
        const auto got = ::recv(fd, bytes, std::min(sizeof bytes, most), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        answer.append(bytes, static_cast<std::size_t>(got));
        return true;
    }
}

}  // namespace

Clock::time_point TcpProbe::deadline() const {
    // A limit too large to add waits without a deadline in practice.
    return limit_ > std::chrono::hours(24 * 365) ? Clock::time_point::max() : Clock::now() + limit_;
}

bool TcpProbe::answers(const std::string& host, std::uint16_t port, std::string_view request,
                       std::string_view expected) const {
    const auto until = deadline();
    const auto fd = send_request(host, port, request, until);
    if (!fd) return false;
    const std::size_t wanted = std::max<std::size_t>(expected.size(), 1);
    std::string answer;
    while (answer.size() < wanted) {
        if (!receive(fd.get(), answer, wanted - answer.size(), until)) return false;
        if (expected.substr(0, answer.size()) != answer.substr(0, expected.size())) return false;
    }
    return true;
}

namespace {

// Sends `request` on a connected `fd` and reads the answer's head: whether `line` is one of
// its header lines.
bool head_line_in(UniqueFd fd, std::string_view request, std::string_view line,
                  Clock::time_point deadline) {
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
    std::string answer;
    std::size_t end = std::string::npos;
    while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
        if (answer.size() >= PortProbe::head_limit) return false;
        if (!receive(fd.get(), answer, PortProbe::head_limit - answer.size(), deadline))
            return false;
    }
    // Header lines only: the status line cannot stand for one.
    const std::string_view head(answer.data(), end + 2);
    const auto first = head.find("\r\n");
    return head.substr(first).find("\r\n" + std::string(line) + "\r\n") != std::string_view::npos;
}

}  // namespace

bool TcpProbe::head_has(const std::string& host, std::uint16_t port, std::string_view request,
                        std::string_view line) const {
    const auto until = deadline();
    return head_line_in(send_request(host, port, {}, until), request, line, until);
}

bool TcpProbe::socket_head_has(const std::string& path, std::string_view request,
                               std::string_view line) const {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    addrinfo target{};
    target.ai_family = AF_UNIX;
    target.ai_socktype = SOCK_STREAM;
    target.ai_addr = reinterpret_cast<sockaddr*>(&address);
    target.ai_addrlen = sizeof address;
    const auto until = deadline();
    return head_line_in(connect_to(target, until), request, line, until);
}

}  // namespace quoravin::clients::probe
