/*
 * Checks the shell runner by starting real programs, mostly /bin/sh with short scripts, and
 * comparing whole output strings and error texts. The cases cover decoding, input, environment
 * filtering, time and size limits, raw capture and sessions, and one test covers how a client
 * error converts. They need a Unix host with the usual tools, and the session test reads Linux's
 * /proc. Since messages are compared exactly, a change of wording in the shell has to be made here
 * as well.
 */
#include "clients/shell.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/failure_text.hpp"

namespace quoravin::clients {
namespace {

std::string failure_text(const Shell& shell, const std::vector<std::string>& arguments) {
    return test_support::failure_text<ClientError>([&] { shell.run(arguments); }, "(no failure)");
}

TEST(Shell, OutputIsTrimmedLossyText) {
    struct Case {
        std::string script;
        std::string expected;
    };
    // The byte \377 is never valid in UTF-8 and comes back as U+FFFD, the bytes EF BF BD. That
    // literal is split in two because a hex escape would otherwise take in the "b" after it.
    const std::vector<Case> cases = {
        {"echo word", "word"},
        {"printf '\\n\\n  word  \\n'", "word"},
        // NO-BREAK SPACE and IDEOGRAPHIC SPACE are white space too.
        {"printf '\\302\\240a b\\343\\200\\200'", "a b"},
        {"printf 'a\\377b'",
         "a\xEF\xBF\xBD"
         "b"},
        {"true", ""},
    };
    Shell shell("/bin/sh");
    for (const auto& c : cases) EXPECT_EQ(shell.run({"-c", c.script}), c.expected) << c.script;
}

TEST(Shell, FailureTexts) {
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // Covers a non-zero exit with and without error text, no arguments (hence two blanks), death
    // by a signal and a program that does not exist. With nothing on standard error the text still
    // ends in a colon and a blank, even when standard output had something.
    const std::vector<Case> cases = {
        {"/bin/sh",
         {"-c", "printf '  \\n bad thing \\n ' >&2; exit 1"},
         "/bin/sh -c failed: bad thing"},
        {"/bin/sh", {"-c", "exit 3"}, "/bin/sh -c failed: "},
        {"/bin/false", {}, "/bin/false  failed: "},
        {"/bin/sh", {"-c", "echo out; kill -9 $$"}, "/bin/sh -c failed: "},
        {"/nonexistent/program",
         {"x"},
         "cannot start /nonexistent/program: No such file or directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_text(Shell(c.program), c.arguments), c.expected) << c.program;
    }
}

TEST(Shell, InputReachesTheProgram) {
    Shell shell("/bin/sh");
    EXPECT_EQ(shell.run_with_input({"-c", "tr a-z A-Z"}, "hello\n"), "HELLO");
    // More than a pipe holds, so the writer must interleave with the reader.
    std::string big(1 << 20, 'x');
    // The input is 1048576 bytes. Comparing the count shows that partial writes were resumed
    // without losing or repeating any.
    EXPECT_EQ(shell.run_with_input({"-c", "wc -c"}, big), std::to_string(big.size()));
}

// `cat` ends only at end of file, so an inherited terminal or an open pipe would hold this run
// until its time limit.
TEST(Shell, ChildReadsAnEmptyInput) { EXPECT_EQ(Shell("/bin/sh").run({"-c", "cat"}), ""); }

TEST(Shell, EnvironmentIsTheBaseAndPrefixedNamesOnly) {
    Shell shell("/bin/sh", "DOCKER_");
    // Names outside the base set and the prefix are dropped, as is the entry without '='. The
    // result is compared as a list, so the order of the inherited entries must survive too.
    auto env = shell.child_environment(
        {"PATH=/bin", "HOME=/root", "LC_ALL=C", "DOCKER_HOST=unix:///x", "QUORAVIN_SECRET=s",
         "AWS_SECRET_ACCESS_KEY=k", "LD_PRELOAD=/tmp/x.so", "TMPDIR=/tmp", "NOEQUALS"});
    EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "HOME=/root", "LC_ALL=C",
                                             "DOCKER_HOST=unix:///x", "TMPDIR=/tmp"}));
    Shell plain("/bin/sh");
    // The same DOCKER_ name that passed above is refused once the shell has no prefix.
    EXPECT_EQ(plain.child_environment({"DOCKER_HOST=x", "QUORAVIN_X=y"}),
              std::vector<std::string>{});
}

TEST(Shell, TimeLimitKillsTheChild) {
    Shell shell("/bin/sh", {}, std::chrono::seconds(1));
    // exec, so the process killed is the one holding the pipes.
    EXPECT_EQ(failure_text(shell, {"-c", "exec sleep 30"}), "/bin/sh -c timed out after 1 seconds");
}

TEST(Shell, LimitOfMillisecondsIsKeptAndNamed) {
    Shell shell("/bin/sh", {}, std::chrono::milliseconds(250));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_text(shell, {"-c", "exec sleep 30"}), "/bin/sh -c timed out after 250 ms");
    // The bound lies well under the 30 seconds of the sleep, so the test fails if the run waits
    // for the child to finish by itself, yet leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(shell.with_time_limit(std::chrono::seconds(5)).time_limit(), std::chrono::seconds(5));
}

TEST(Shell, TailIsTheLastBytesRawPastTheBound) {
    // The 70000000 zero bytes exceed the 67108864 that `run` allows. The script then prints 8
    // bytes, and a tail of 7 drops just the "x", leaving \377, a blank, "end", a blank and the
    // newline.
    Shell shell("/bin/sh");
    // More than the bound of `run`, then bytes that are not UTF-8 and trailing white space.
    EXPECT_EQ(shell.run_tail({"-c", "head -c 70000000 /dev/zero; printf 'x\\377 end \\n'"}, 7),
              "\xFF end \n");
    // Output shorter than the tail comes back whole, with its outer blanks, which `run` would
    // trim.
    EXPECT_EQ(shell.run_tail({"-c", "printf ' ab '"}, 100), " ab ");
    EXPECT_EQ(test_support::failure_text<ClientError>(
                  [&] {
                      shell.run_tail({"-c", "echo out; echo ' bad ' >&2; exit 3"}, 10);
                  },
                  ""),
              "/bin/sh -c failed: bad");
}

TEST(Shell, OutputPastTheBoundKillsTheChild) {
    Shell shell("/bin/sh");
    // An endless source must be stopped by the size limit, 64 * 1024 * 1024 bytes, long before the
    // default time limit.
    EXPECT_EQ(failure_text(shell, {"-c", "exec cat /dev/zero"}),
              "/bin/sh -c output exceeds 67108864 bytes");
}

TEST(ClientError, BecomesInternalFailure) {
    // Initialised without a cast, so this compiles only while a ClientError converts implicitly to
    // an AwsError.
    AwsError error = ClientError("docker run failed: x");
    EXPECT_EQ(error.code, "InternalFailure");
    EXPECT_EQ(error.status, 500);
    EXPECT_EQ(error.message, "docker run failed: x");
}

TEST(Shell, CaptureKeepsEveryStatusAndAddsTheRunsSetting) {
    Shell shell("/bin/sh");
    // Exit status 4 would make `run` throw; here it is part of the record. The newlines are still
    // there because captured output is not trimmed, and `pwd` shows the directory setting at work.
    auto record = shell.run_capture({"-c", "pwd; echo \"$EXTRA\"; echo oops >&2; exit 4"},
                                    RunSetting{"/", {"EXTRA=added"}});
    EXPECT_TRUE(WIFEXITED(record.status));
    EXPECT_EQ(WEXITSTATUS(record.status), 4);
    EXPECT_EQ(record.stdout_bytes, "/\nadded\n");
    EXPECT_EQ(record.stderr_bytes, "oops\n");
    EXPECT_THROW(Shell("/nonexistent/program").run_capture({}, RunSetting{}), ClientError);
}

TEST(Shell, ARunsSettingReplacesTheInheritedEntryOfItsName) {
    // PATH is inherited; the run's own PATH is the only one the child gets.
    const auto record =
        Shell("/usr/bin/env").run_capture({}, RunSetting{std::nullopt, {"PATH=/run/own:/bin"}});
    // Gathers every PATH line rather than the first, so an inherited entry left beside the new one
    // would show up as a second element.
    std::vector<std::string> paths;
    std::istringstream lines(record.stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("PATH=")) paths.push_back(line);
    }
    EXPECT_EQ(paths, std::vector<std::string>{"PATH=/run/own:/bin"});
}

TEST(Shell, OwnSessionHasNoTerminalAndLeadsItsGroup) {
    // "ps -o sid= -o pgid= -o tty= -p $$" without ps: the fields of /proc/self/stat.
    Shell shell = Shell("/bin/sh").with_own_session();
    // In /proc/PID/stat the fifth to seventh fields are the process group, the session and the
    // terminal, which `read` puts in e, f and g.
    auto fields = shell.run({"-c", "read -r a b c d e f g rest < /proc/$$/stat; echo $$ $e $f $g"});
    std::istringstream in(fields);
    std::string pid, group, session, tty;
    in >> pid >> group >> session >> tty;
    // The leader of a new session has its own process id as group and session id, and a terminal
    // number of 0 means it has none. Leading its group is what lets a timeout kill the whole
    // group.
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    EXPECT_EQ(tty, "0");
}

}  // namespace
}  // namespace quoravin::clients
