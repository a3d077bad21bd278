// ChildProcess: one program started by this process with an argument vector (never a shell),
// held by a pidfd so that signals cannot reach a process that later took over its id. The
// owner may wait for it, signal it and read its status; a child still running when its owner
// goes is killed and reaped. One owner at a time; the operations lock, so a watcher thread and
// the owner may use it together.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/unique_fd.hpp"

namespace quoravin::clients::child_process {

// Where one of the child's standard streams goes.
struct Stream {
    enum class Kind { Inherit, Null, Fd } kind = Kind::Null;
    int fd = -1;
    static Stream inherit() { return {Kind::Inherit, -1}; }
    static Stream null() { return {Kind::Null, -1}; }
    static Stream to(int fd) { return {Kind::Fd, fd}; }
};

struct Command {
    // A path, or a bare name looked up in the search path.
    std::string program;
    // The arguments after the program name.
    std::vector<std::string> arguments;
    // "NAME=value" entries; none inherits this process's environment.
    std::optional<std::vector<std::string>> environment;
    // The working directory; none keeps this process's.
    std::optional<std::string> directory;
    Stream input = Stream::null();
    Stream output = Stream::null();
    Stream error = Stream::null();
    // The path of a terminal's secondary side. When given, the child starts in a new session,
    // opens the terminal as its controlling terminal and takes it as all three standard streams;
    // `input`, `output` and `error` are then unused.
    std::optional<std::string> terminal;
    // Starts the child in a new session (and process group) of its own, without a controlling
    // terminal, so that signal_group reaches whatever it starts in turn.
    bool new_session = false;
};

class ChildProcess {
  public:
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills (SIGKILL) and reaps the child when it has not been reaped yet.
    ~ChildProcess();

    // Starts the command with default signal handling and an empty signal mask, and with no
    // descriptor of this process beyond its three streams. Throws std::system_error with the
    // system's error (a missing program is ENOENT).
    static std::unique_ptr<ChildProcess> spawn(const Command& command);

    pid_t pid() const { return pid_; }
    // The wait status once the child has exited and was reaped; waits at most `timeout`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Waits without a limit.
    int wait();
    // Sends the signal; false when it cannot be sent (a child already reaped counts as gone).
    bool signal(int number);
    // Sends the signal to the child's process group (a child started with `new_session`); false
    // when the child was reaped already, so the group id cannot name another's group.
    bool signal_group(int number);

  private:
    ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

    pid_t pid_;
    UniqueFd pidfd_;
    std::mutex mutex_;
    std::optional<int> status_;
};

// The wait status as people read it: "exit status: 0", "signal: 15 (SIGTERM)", with
// " (core dumped)" when a core was written.
std::string describe_status(int status);

}  // namespace quoravin::clients::child_process
