#include "services/s3control/regional/reachable.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "services/context/probes.hpp"
#include "services/s3control/regional/config.hpp"

namespace quoravin::services::s3control::regional {

namespace {

constexpr int route_probe_timeout_ms = 300;

// Whether a TCP connection to `address` is made within the timeout.
bool connects(const SocketAddress& address) {
    const int socket_fd =
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) return false;
    // Closed with a reset, the probe leaves no socket behind holding its local port (in TIME_WAIT,
    // or in FIN_WAIT2 while the route has not accepted): at the rate of requests a loaded data path
    // makes, closed probes would take every ephemeral port within seconds and every later probe
    // would fail as if the route were down.
    const linger reset{1, 0};
    ::setsockopt(socket_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    bool made = false;
    if (::connect(socket_fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) ==
        0) {
        made = true;
    } else if (errno == EINPROGRESS) {
        pollfd waiting{socket_fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&waiting, 1, route_probe_timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            made =
                ::getsockopt(socket_fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(socket_fd);
    return made;
}

}  // namespace

void reachable(std::string_view route) {
    const auto address = endpoint_address(route);
    auto answered = context::probed(route);
    if (!answered) {
        answered = connects(address);
        context::note_probe(route, *answered);
    }
    if (!*answered) {
        throw AwsError("ServiceUnavailable", "Configured local route is not reachable", 503);
    }
}

}  // namespace quoravin::services::s3control::regional
