#include "clients/processes/processes.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_directory.hpp"

namespace quoravin::clients::processes {
namespace {

namespace fs = std::filesystem;

std::string stat_line(const std::string& comm, const std::string& state, const std::string& start) {
    // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime cutime cstime priority nice threads itrealvalue starttime vsize …
    return "42 (" + comm + ") " + state + " 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " +
           start + " 1000 200";
}

TEST(ProcessStat, StartTimeIsField22AfterTheLastParenthesis) {
    struct Case {
        std::string stat;
        std::optional<std::uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {stat_line("quoravin", "S", "905"), 905},
        {stat_line("evil) Z 1 2", "R", "905"), 905},
        {stat_line("quoravin", "Z", "905"), std::nullopt},
        {stat_line("quoravin", "S", "-5"), std::nullopt},
        {stat_line("quoravin", "S", "18446744073709551616"), std::nullopt},
        {"42 (quoravin) S 1 2 3", std::nullopt},
        {"no parenthesis at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.stat);
        EXPECT_EQ(start_time_from_stat(test.stat), test.expected);
    }
}

class FakeProc {
public:
    FakeProc() { add("self", "quoravin\n", stat_line("quoravin", "S", "1")); }
    void add(const std::string& pid, const std::string& comm, const std::string& stat) {
        fs::create_directories(root_ / pid);
        std::ofstream(root_ / pid / "comm") << comm;
        std::ofstream(root_ / pid / "stat") << stat;
    }
    std::string root() const { return root_.path().string(); }

private:
    test_support::TempDirectory root_;
};

TEST(HostProcesses, OnlyALiveProcessOfThisProgramHasAnIdentity) {
    FakeProc proc;
    proc.add("731", "quoravin\n", stat_line("quoravin", "S", "905"));
    proc.add("732", "sleep\n", stat_line("sleep", "S", "906"));
    proc.add("733", "quoravin\n", stat_line("quoravin", "Z", "907"));
    proc.add("734", "quoravin\n", "garbage");
    HostProcesses processes(proc.root());
    EXPECT_EQ(processes.identity(731), (ProcessIdentity{731, 905}));
    EXPECT_EQ(processes.identity(732), std::nullopt);
    EXPECT_EQ(processes.identity(733), std::nullopt);
    EXPECT_EQ(processes.identity(734), std::nullopt);
    EXPECT_EQ(processes.identity(735), std::nullopt);
}

pid_t child_that_waits() {
    pid_t child = ::fork();
    if (child == 0) {
        for (;;) ::pause();
    }
    return child;
}

TEST(HostProcesses, TerminateSignalsOnlyTheIdentifiedProcess) {
    HostProcesses processes;
    pid_t child = child_that_waits();
    ASSERT_GT(child, 0);
    // Same command name: the forked child is recognised as a process of this program.
    auto identity = processes.identity(static_cast<ProcessId>(child));
    ASSERT_TRUE(identity.has_value());

    processes.terminate({identity->pid, identity->start_time + 1});  // another start time
    int status = 0;
    usleep(100'000);
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "a different identity was signalled";

    processes.terminate(*identity);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    processes.terminate(*identity);  // gone: nothing to signal, no failure
}

}  // namespace
}  // namespace quoravin::clients::processes
