/*
 * Runs real programs through ChildProcess and checks what they inherit, how their endings are
 * reported and what happens when the owner goes. Tests that need the child's own view run a shell
 * script through run_shell, which collects its output from a pipe, while the others drive a
 * `sleep` directly.
 */
#include "clients/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace quoravin::clients::child_process {
namespace {

using namespace std::chrono_literals;

Command program(std::string name, std::vector<std::string> arguments) {
    Command command;
    command.program = std::move(name);
    command.arguments = std::move(arguments);
    return command;
}

// Runs the shell text with its standard output in a pipe; returns the status and the output.
std::pair<int, std::string> run_shell(const std::string& script, Command command = {}) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    // Program, arguments and output are replaced; the caller's other settings, such as directory
    // and environment, go through unchanged.
    command.program = "sh";
    command.arguments = {"-c", script};
    command.output = Stream::to(write_end.get());
    auto child = ChildProcess::spawn(command);
    // The read loop ends only when every write end is closed, so this process must give up its own
    // copy first.
    write_end.reset();
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) out.append(buffer, got);
    // Waiting comes after the draining, because a child that fills the pipe would block and never
    // exit.
    return {child->wait(), out};
}

TEST(ChildProcess, StartsWithDefaultSignalsAnEmptyMaskAndOnlyItsStreams) {
    // Ignored signals and the calling thread's mask both normally survive into a started program,
    // so each is set here to show that spawn resets it.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    UniqueFd stray(::open("/dev/null", O_RDONLY));  // not close-on-exec: must not leak anyway
    auto [status, out] =
        run_shell("grep -E '^Sig(Ign|Blk)' /proc/self/status; ls /proc/self/fd | wc -l");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGPIPE, previous);
    EXPECT_EQ(describe_status(status), "exit status: 0");
    unsigned long long blocked_bits = 0, ignored_bits = 0;
    int streams = 0;
    // grep keeps the order of the status file, where SigBlk stands before SigIgn; the masks are
    // hexadecimal and the last number is the count from wc.
    ASSERT_EQ(std::sscanf(out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n%d", &blocked_bits,
                          &ignored_bits, &streams),
              3)
        << out;
    EXPECT_EQ(blocked_bits, 0u);
    // The C library keeps its own two real-time signals (32 and 33) aside; none of the standard
    // signals stays ignored.
    EXPECT_EQ(ignored_bits & 0x7fffffffULL, 0u);
    // 0, 1, 2 and the descriptor that ls opens to read the directory.
    EXPECT_EQ(streams, 4);
}

// The environment holds no PATH, yet "sh" is found, because posix_spawnp searches with this
// process's PATH.
TEST(ChildProcess, RunsInItsDirectoryWithItsEnvironment) {
    Command command;
    command.directory = "/";
    command.environment = std::vector<std::string>{"GREETING=hello"};
    auto [status, out] = run_shell("echo \"$GREETING $(pwd)\"; exit 3", command);
    EXPECT_EQ(describe_status(status), "exit status: 3");
    EXPECT_EQ(out, "hello /\n");
}

TEST(ChildProcess, ReportsSignalsAndMissingPrograms) {
    auto sleeper = program("sleep", {"30"});
    auto child = ChildProcess::spawn(sleeper);
    // The sleep far outlasts 20 ms, so the poll times out and the child stays unreaped.
    EXPECT_FALSE(child->wait_for(20ms));
    EXPECT_TRUE(child->signal(SIGTERM));
    // The five seconds are only an upper limit; the call returns once the signal has ended the
    // child.
    auto status = child->wait_for(5000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), "signal: 15 (SIGTERM)");
    EXPECT_FALSE(child->signal(SIGTERM));  // reaped: gone

    try {
        // The name contains a slash, so it is used as a path without a search.
        ChildProcess::spawn(program("/nonexistent/interpreter", {}));
        FAIL() << "spawned a missing program";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(ChildProcess, DroppingTheOwnerKillsTheChild) {
    pid_t pid;
    {
        auto child = ChildProcess::spawn(program("sleep", {"30"}));
        // Taken while the object exists, because the closing brace destroys it.
        pid = child->pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped: no such process
}

}  // namespace
}  // namespace quoravin::clients::child_process
