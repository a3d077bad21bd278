#include "main/shutdown_notifications.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "models/failure.hpp"

namespace quoravin {
namespace {

// Write end of the pipe that carries deliveries from the handler to the signal thread.
int delivery_fd = -1;

// Only async-signal-safe work here: one byte down the pipe. A full pipe means a delivery is
// already pending, so a failed write loses nothing.
extern "C" void on_shutdown_signal(int signal_number) {
    int saved = errno;
    auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] auto ignored = ::write(delivery_fd, &byte, 1);
    errno = saved;
}

services::lifecycle::ShutdownHandle install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure(os_error(errno));
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    delivery_fd = fds[1];

    struct sigaction action {};
    action.sa_handler = on_shutdown_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction previous_term {};
    if (::sigaction(SIGTERM, &action, &previous_term) != 0) throw Failure(os_error(errno));
    if (::sigaction(SIGINT, &action, nullptr) != 0) {
        int code = errno;
        ::sigaction(SIGTERM, &previous_term, nullptr);
        throw Failure(os_error(code));
    }

    auto signal = std::make_shared<services::lifecycle::ShutdownSignal>();
    std::thread([read_fd = fds[0], signal] {
        unsigned char byte = 0;
        ssize_t got;
        do {
            got = ::read(read_fd, &byte, 1);
        } while (got < 0 && errno == EINTR);
        // A broken pipe cannot happen while the process lives; treat it as a delivery anyway,
        // as stopping is safer than serving on without a way to be stopped.
        signal->request();
    }).detach();
    return signal;
}

}  // namespace

services::lifecycle::ShutdownHandle shutdown_notifications() {
    static std::mutex mutex;
    static services::lifecycle::ShutdownHandle installed;
    std::lock_guard lock(mutex);
    if (!installed) installed = install();
    return installed;
}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quoravin
