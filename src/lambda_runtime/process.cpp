/*
 * Starts a child program in its own process group and passes its output on to our standard output
 * through one pipe. A caller gives the relay's write end to `spawn` as the child's output; a
 * background thread then copies whole lines as they arrive, while `print` and `drain` copy what is
 * pending on the caller's thread. One mutex covers the pipe reads, the unfinished line and the
 * writes, which keeps lines from mixing.
 */
#include "lambda_runtime/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "lambda_runtime/connection.hpp"

namespace quoravin::lambda_runtime {

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        char here[4096];
        if (name.front() != '/' && ::getcwd(here, sizeof here) != nullptr) {
            return std::string(here) + "/" + name;  // the bootstrap starts in another directory
        }
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        // An empty PATH element means the current directory: `/a::/b` tries /a, then `.`, then /b.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return name;
        }
        folders.remove_prefix(colon + 1);
    }
}

pid_t spawn(const Launch& launch) {
    // The argument arrays and the failure message are built before the fork, because another
    // thread may hold the allocator's lock at that moment and the child could then never allocate.
    std::vector<char*> argv;
    for (const auto& word : launch.argv) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& pair : launch.env) {
        env.push_back(const_cast<char*>(pair.c_str()));
    }
    env.push_back(nullptr);
    const std::string failure = "cannot start " + launch.program + "\n";

    pid_t pid = ::fork();
    if (pid != 0) {
        if (pid > 0) {
            ::setpgid(pid, pid);  // also here, so that a kill of the group right away finds it
        }
        return pid;
    }
    // The child: only async-signal-safe calls from here on.
    ::setpgid(0, 0);
    // `dup2` does not pass on close-on-exec, so descriptors 0 to 2 survive `execve` although their
    // sources were opened with it.
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 0);
    }
    ::dup2(launch.output, 1);
    ::dup2(launch.output, 2);
    // Where `close_range` is unavailable, descriptors up to 65535 are closed one by one.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            ::close(fd);
        }
    }
    // Ignored signals stay ignored across `execve`, and the blocked mask is inherited too. Without
    // both resets the program would start with SIGPIPE ignored and SIGTERM blocked, as `main` sets
    // them.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &plain, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!launch.directory.empty()) {
        [[maybe_unused]] int ignored = ::chdir(launch.directory.c_str());
    }
    ::execve(launch.program.c_str(), argv.data(), env.data());
    // Reached only when `execve` fails. The message goes into the output pipe, and `_exit` skips
    // exit handlers and stdio buffers copied from the parent.
    [[maybe_unused]] ssize_t wrote = ::write(2, failure.data(), failure.size());
    ::_exit(127);
}

long peak_memory_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

OutputRelay::OutputRelay() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot open the output pipe");
    }
    read_end_ = ends[0];
    // Our own copy stays open, so the pipe does not report end of file when a child exits and the
    // next child can use it.
    write_end_ = ends[1];
    ::fcntl(read_end_, F_SETFL, O_NONBLOCK);
    // The detached thread keeps using this object, so the relay must live as long as the process.
    reader_ = std::thread([this] { relay(); });
    reader_.detach();
}

void OutputRelay::relay() {
    pollfd wait{read_end_, POLLIN, 0};
    while (true) {
        // Waits without the lock, so `print` and `drain` can run meanwhile. If they empty the pipe
        // first, the non-blocking read finds nothing and returns at once.
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) {
            return;
        }
        std::lock_guard lock(mutex_);
        copy_available(false);
    }
}

// Lines longer than this are passed on in pieces, so one endless line cannot fill our memory.
constexpr std::size_t longest_line = 256 * 1024;

// The caller must hold `mutex_`. After `a\nb` is read, `a` is written and `b` waits in `partial_`
// for its newline; with `finish` set, `b` is written too, with a newline added.
void OutputRelay::copy_available(bool finish) {
    char chunk[65536];
    std::string out;
    // Bounded, so that a child writing without pause cannot hold the relay's lock for good: the
    // relay thread lets go after 1 MiB, a drain after 16 MiB.
    for (int round = finish ? 256 : 16; round > 0; --round) {
        ssize_t got = ::read(read_end_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        partial_.append(chunk, static_cast<std::size_t>(got));
        auto last = partial_.rfind('\n');
        if (last != std::string::npos) {
            out.append(partial_, 0, last + 1);
            partial_.erase(0, last + 1);
        }
        if (partial_.size() >= longest_line) {
            out += partial_ + "\n";
            partial_.clear();
        }
        if (out.size() >= sizeof chunk) {
            write_all(1, out);
            out.clear();
        }
    }
    if (finish && !partial_.empty()) {
        out += partial_ + "\n";
        partial_.clear();
    }
    write_all(1, out);
}

void OutputRelay::drain() {
    std::lock_guard lock(mutex_);
    copy_available(true);
}

void OutputRelay::print(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Copied first under the same lock, so the child's earlier output comes before our line and an
    // unfinished line cannot run into it.
    copy_available(true);
    std::string text(line);
    text += '\n';
    write_all(1, text);
}

}  // namespace quoravin::lambda_runtime
