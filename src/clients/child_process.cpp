/*
 * Builds a posix_spawn call from a Command, then holds the running child by its pid and a pidfd
 * until one waitpid collects its status. The attributes, file actions and pointer arrays are
 * assembled first, because the child is set up entirely from them. Afterwards status_ is the
 * shared state: the two wait methods fill it under mutex_, and the signal methods and the
 * destructor read it under the same lock to learn whether the pid still belongs to the child.
 */
#include "clients/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace quoravin::clients::child_process {
namespace {

// The codes are errno values, so the generic category lets callers compare them with constants
// such as ENOENT.
std::system_error system_failure(int code) {
    return std::system_error(code, std::generic_category());
}

// Owns the attributes and file actions of one posix_spawn call.
class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    // A copy would destroy the same attributes and actions twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

// Adds the file action that puts one stream on descriptor `target`. Inherit adds none, so the
// child keeps this process's descriptor there. With Null, input reads as end of file at once and
// output is discarded.
void route(posix_spawn_file_actions_t& actions, const Stream& stream, int target) {
    switch (stream.kind) {
        case Stream::Kind::Inherit:
            return;
        case Stream::Kind::Null:
            ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                               target == 0 ? O_RDONLY : O_WRONLY, 0);
            return;
        case Stream::Kind::Fd:
            ::posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
            return;
    }
}

// The result points into `texts`, which must outlive it and stay unchanged while it is in use. The
// closing null marks the end for posix_spawnp, so {"sh", "-c"} becomes three pointers.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const Command& command) {
    SpawnSetup setup;
    // This process ignores SIGPIPE and may block signals on its threads; the child starts clean.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    // Without these flags the signal set and mask stored above would have no effect.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.terminal) {
        // The new session comes before the file actions, so opening the terminal without
        // O_NOCTTY makes it the session's controlling terminal.
        flags |= POSIX_SPAWN_SETSID;
        ::posix_spawn_file_actions_addopen(&setup.actions, 0, command.terminal->c_str(), O_RDWR, 0);
        ::posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
        ::posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
    } else {
        if (command.new_session) flags |= POSIX_SPAWN_SETSID;
        route(setup.actions, command.input, 0);
        route(setup.actions, command.output, 1);
        route(setup.actions, command.error, 2);
    }
    ::posix_spawnattr_setflags(&setup.attributes, flags);

    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // File actions run in the order they were added. The streams are in place before descriptors
    // from 3 up are closed, and a relative terminal path is opened before the directory changes.
    if (command.directory)
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.directory->c_str());

    // Copied because argv takes mutable pointers; it is complete before pointers() runs, since a
    // later insertion could move the strings.
    std::vector<std::string> argv_texts{command.program};
    argv_texts.insert(argv_texts.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers(argv_texts);
    // An environment that is present but empty gives the child no variables at all, while an
    // absent one passes `environ`.
    std::vector<std::string> env_texts = command.environment.value_or(std::vector<std::string>{});
    auto envp = pointers(env_texts);

    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno.
    int failed = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                                argv.data(), command.environment ? envp.data() : environ);
    if (failed != 0) throw system_failure(failed);
    // Nothing else in this process reaps children, so the id stays ours until we wait for it.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        // Saved first, since kill and waitpid may overwrite errno.
        int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw system_failure(code);
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(pidfd)));
}

ChildProcess::~ChildProcess() {
    std::lock_guard lock(mutex_);
    // Once reaped, the pid may name another process, so nothing may be killed or waited for.
    if (status_) return;
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    ::waitpid(pid_, nullptr, 0);
}

// Polls the pidfd, which becomes readable when the child exits, and then reaps without blocking.
// An empty result means the child has not been reaped, and the call can be repeated.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    if (status_) return status_;
    pollfd ready{pidfd_.get(), POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
    } while (polled < 0 && errno == EINTR);
    if (polled < 0) throw system_failure(errno);
    if (polled == 0) return std::nullopt;
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) throw system_failure(errno);
    if (reaped == 0) return std::nullopt;
    // Kept because a child can be reaped only once; later waits return this value.
    status_ = status;
    return status_;
}

int ChildProcess::wait() {
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) throw system_failure(errno);
    status_ = status;
    return status;
}

bool ChildProcess::signal(int number) {
    std::lock_guard lock(mutex_);
    if (status_) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), number, nullptr, 0) == 0;
}

bool ChildProcess::signal_group(int number) {
    std::lock_guard lock(mutex_);
    if (status_) return false;
    // Unreaped, the child keeps its id, and with it the group's, from being reused.
    return ::kill(-pid_, number) == 0;
}

// Decodes the packed status: 768 (3 * 256) gives "exit status: 3", and 9 gives "signal: 9
// (SIGKILL)".
std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int number = WTERMSIG(status);
        // The name comes without its "SIG" prefix, and is null for a number that has no
        // abbreviation, which leaves just the number.
        const char* name = ::sigabbrev_np(number);
        std::string text = "signal: " + std::to_string(number);
        if (name != nullptr) text += std::string(" (SIG") + name + ")";
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "wait status: " + std::to_string(status);
}

}  // namespace quoravin::clients::child_process
