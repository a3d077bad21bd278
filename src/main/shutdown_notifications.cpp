#include "main/shutdown_notifications.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "main/fatal_signals.hpp"
#include "models/failure.hpp"

namespace quoravin {
namespace {

// Write end of the pipe that carries deliveries from the handler to the signal thread.
int delivery_fd = -1;

// The first delivery's signal and sender (0 when the kernel named none, as for a terminal's
// Ctrl-C), set by the handler before its byte goes down the pipe.
std::atomic<int> first_signal{0};
std::atomic<pid_t> first_sender{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

// Only async-signal-safe work here: lock-free atomics and one byte down the pipe. A full pipe
// means a delivery is already pending, so a failed write loses nothing.
extern "C" void on_shutdown_signal(int signal_number, siginfo_t* info, void*) {
    int saved = errno;
    int none = 0;
    if (first_signal.compare_exchange_strong(none, signal_number)) {
        // si_code <= 0: sent by a process (kill, sigqueue, tgkill), whose pid the kernel gives.
        first_sender.store(info != nullptr && info->si_code <= 0 ? info->si_pid : 0);
    }
    auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] auto ignored = ::write(delivery_fd, &byte, 1);
    errno = saved;
}

void log_delivery() {
    char name[32];
    std::string_view described(name,
                               static_cast<size_t>(describe_signal(first_signal.load(), name)));
    if (auto sender = first_sender.load(); sender != 0)
        spdlog::info("quoravin stopping on signal {} sent by pid {}", described, sender);
    else
        spdlog::info("quoravin stopping on signal {}", described);
}

services::lifecycle::ShutdownHandle install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure(os_error(errno));
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    delivery_fd = fds[1];

    struct sigaction action {};
    action.sa_sigaction = on_shutdown_signal;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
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
        if (got == 1)
            log_delivery();
        else
            spdlog::error("quoravin stopping: the pipe of its stop signals ended ({})",
                          got == 0 ? std::string("closed") : std::strerror(errno));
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

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace quoravin
