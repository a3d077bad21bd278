#include "clients/terminals/lxc_terminals.hpp"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/standin_state.hpp"

namespace quoravin::clients::terminals {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// An upper bound for one helper call, not a delay: the helpers return as soon as they have what
// they wait for.
constexpr std::chrono::seconds patience{10};

// What the terminal printed until `needle` showed up (or the end, or the deadline).
std::string read_until(TerminalOutput& output, const std::string& needle) {
    std::string seen;
    const auto deadline = SteadyClock::now() + patience;
    // The search covers all text so far, so a needle split over two reads, such as "40 1" and then
    // "20", is still found.
    while (seen.find(needle) == std::string::npos && SteadyClock::now() < deadline) {
        pollfd ready{output.descriptor(), POLLIN, 0};
        // The short poll lets the loop look at the deadline again about every 100 ms. POLLHUP is
        // reported without being asked for, so the end of the terminal also gets through to read.
        if (::poll(&ready, 1, 100) <= 0) continue;
        auto chunk = output.read();
        if (!chunk) break;
        EXPECT_LE(chunk->size(), read_chunk);
        seen += *chunk;
    }
    return seen;
}

// Everything until `read` answers none; `ended` tells whether it did before the deadline.
std::string read_to_end(TerminalOutput& output, bool& ended) {
    std::string seen;
    ended = false;
    const auto deadline = SteadyClock::now() + patience;
    while (SteadyClock::now() < deadline) {
        pollfd ready{output.descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        auto chunk = output.read();
        if (!chunk) {
            ended = true;
            break;
        }
        seen += *chunk;
    }
    return seen;
}

// Signal 0 delivers nothing and only tests that the process exists. A zombie still exists, so
// ESRCH means the child was reaped as well as ended.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The count includes the descriptor that the directory iteration itself opens. It is there in
// every count, so comparing two counts cancels it out.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The session and the controlling terminal's device number of a process (from its stat line).
std::pair<long, long> session_and_tty(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name stands in parentheses and may hold spaces or a ")" itself, so the fields
    // are split only after the last ")".
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    long parent = 0, group = 0, session = 0, tty = 0;
    rest >> state >> parent >> group >> session >> tty;
    return {session, tty};
}

std::vector<std::string> environment_of(pid_t pid) {
    // The entries are separated by NUL bytes rather than line ends, hence binary mode and the '\0'
    // delimiter.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> out;
    std::string entry;
    while (std::getline(in, entry, '\0')) out.push_back(entry);
    return out;
}

// The lxc stand-in with one running and one stopped machine in a state directory of its own.
class TerminalLxc : public test_support::LxcStandInTest {
  protected:
    void SetUp() override {
        LxcStandInTest::SetUp();
        json machines = {{"i-0run", {{"image", "quoravin/debian-12"}, {"config", json::object()},
                                     {"status", "Running"}, {"lists", 0}}},
                         {"i-0stop", {{"image", "quoravin/debian-12"}, {"config", json::object()},
                                      {"status", "Stopped"}, {"lists", 0}}}};
        std::ofstream(state_ + "/instances.json") << machines.dump();
    }

    const std::string program_ = QUORAVIN_LXC_STANDIN;
    LxcTerminals terminals_{program_};
};

TEST_F(TerminalLxc, LoginShellIsSizedResizedAndEndsWithTheShell) {
    ::setenv("QUORAVIN_TERMINAL_PROBE", "root-key", 1);
    // The child's environment is built inside open, so the probe variable needs to be set only
    // around this call. It is present in this process and must still be missing from the child.
    auto session = terminals_.open("i-0run", 120, 40);
    ::unsetenv("QUORAVIN_TERMINAL_PROBE");
    auto& output = *session.output;
    EXPECT_NE(read_until(output, "stub$ ").find("stub$ "), std::string::npos);

    const pid_t child = dynamic_cast<PtyOutput&>(output).child_pid();
    const auto [session_id, tty] = session_and_tty(child);
    EXPECT_EQ(session_id, child);  // a session of its own
    EXPECT_NE(tty, 0);             // with the terminal as its controlling terminal
    EXPECT_NE(session_id, ::getsid(0));
    for (const auto& entry : environment_of(child)) {
        EXPECT_FALSE(entry.starts_with("QUORAVIN_")) << entry;
        EXPECT_FALSE(entry.starts_with("AWS_")) << entry;
    }

    session.input->write("size\n");
    EXPECT_NE(read_until(output, "40 120").find("40 120"), std::string::npos);
    session.input->write("env TERM\n");
    EXPECT_NE(read_until(output, "xterm-256color").find("xterm-256color"), std::string::npos);
    session.input->resize(100, 30);
    session.input->write("size\n");
    EXPECT_NE(read_until(output, "30 100").find("30 100"), std::string::npos);
    // An empty write never enters the write loop and must return without throwing.
    session.input->write("");

    session.input->write("exit\n");
    bool ended = false;
    read_to_end(output, ended);
    EXPECT_TRUE(ended);
    // Reading again after the end must give none once more, not an error.
    EXPECT_FALSE(output.read().has_value());

    ASSERT_EQ(calls().size(), 1u);
    std::vector<std::string> argv{exec_arguments("i-0run")};
    EXPECT_EQ(calls()[0]["argv"], json(argv));
    // The recorded call is compared with exec_arguments above, and this literal list pins that
    // function's own result, so a change to it cannot pass unnoticed.
    EXPECT_EQ(argv, (std::vector<std::string>{"exec", "i-0run", "-t", "--env",
                                              "TERM=xterm-256color", "--", "bash", "-l"}));
}

TEST_F(TerminalLxc, DroppingTheOutputEndsAndReapsTheExecCommand) {
    const std::size_t before = open_descriptors();
    auto session = terminals_.open("i-0run", 80, 24);
    read_until(*session.output, "stub$ ");
    const pid_t child = dynamic_cast<PtyOutput&>(*session.output).child_pid();
    ASSERT_FALSE(gone(child));
    const auto start = SteadyClock::now();
    // Destroying the output half hangs up, waits and reaps before it returns, so the child can be
    // checked right after.
    session.output.reset();
    EXPECT_TRUE(gone(child));  // neither running nor a zombie
    // The limit is 1000 ms of grace plus 500 ms of slack.
    EXPECT_LT(SteadyClock::now() - start, hang_up_grace + std::chrono::milliseconds(500));
    // The input half has its own duplicate of the primary, so this write must succeed although the
    // output half and the child are gone.
    session.input->write("echo still writable\n");
    session.input.reset();
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(TerminalLxc, WhatTheHostSaysOfAMachineIsReadThenTheEnd) {
    struct Case {
        std::string machine;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"i-0missing", "Error: Instance not found"},
        {"i-0stop", "Error: Instance is not running"},
    };
    for (const auto& c : cases) {
        // Opening succeeds for both machines, since open does not look at their state; the refusal
        // arrives as screen text.
        auto session = terminals_.open(c.machine, 80, 24);
        bool ended = false;
        EXPECT_NE(read_to_end(*session.output, ended).find(c.said), std::string::npos)
            << c.machine;
        EXPECT_TRUE(ended) << c.machine;
    }
}

TEST_F(TerminalLxc, AProgramThatCannotStartLeavesNothingOpen) {
    const std::size_t before = open_descriptors();
    LxcTerminals missing("/nonexistent/lxc");
    try {
        missing.open("i-0run", 80, 24);
        ADD_FAILURE() << "opened";
    } catch (const ClientError& error) {
        EXPECT_STREQ(error.what(), "cannot start /nonexistent/lxc: No such file or directory");
    }
    // By the time the spawn fails, three terminal descriptors are open, and the throw must have
    // closed them all.
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace quoravin::clients::terminals
