/*
 * Checks how settings_from turns command line words and environment entries into Settings, and how
 * Runtime guards its two interfaces. The settings tests pass their own environ array, except for
 * the function's region and name, which are read from the process environment. The token tests
 * call invoke and start directly, and the last test uses a real loopback connection, because the
 * screening works on a connected socket. No case sends an invocation with the right token, so none
 * needs a bootstrap that runs.
 */
#include "lambda_runtime/runtime.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "models/lambda/packed_environment.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::lambda_runtime {
namespace {

TEST(RuntimeSettings, ReadsTheCommandLine) {
    struct Case {
        std::vector<std::string> words;
        // An expected program cannot be written into the table when the default applies, because
        // that path depends on the task root each call settles on.
        std::vector<std::string> bootstrap;  // empty: the task root's bootstrap
        std::optional<std::string> handler;
    };
    const Case cases[] = {
        {{}, {}, std::nullopt},
        {{"--"}, {}, std::nullopt},
        {{"--", "app.handler"}, {}, "app.handler"},
        // After "--" a word is the handler, whatever it looks like.
        {{"--", "--bootstrap"}, {}, "--bootstrap"},
        {{"--bootstrap", "python3", "-u", "b.py", "--", "app.h"}, {"python3", "-u", "b.py"}, "app.h"},
        {{"--bootstrap", "/bin/x"}, {"/bin/x"}, std::nullopt},
    };
    // Writable arrays, because environ is a char** and a string literal does not convert to char*.
    char entry[] = "FROM_CONTAINER=1";
    char listen[] = "QUORAVIN_RUNTIME_LISTEN=127.0.0.1:1";
    char* environ[] = {entry, listen, nullptr};
    for (const auto& c : cases) {
        auto settings = settings_from(c.words, environ);
        // With no words the expected program is one element, the task root followed by
        // "/bootstrap"; with --bootstrap it is the words up to "--", so "python3 -u b.py" stays
        // three elements.
        auto expected = c.bootstrap.empty() ? std::vector<std::string>{settings.task_root + "/bootstrap"} : c.bootstrap;
        EXPECT_EQ(expected, settings.bootstrap) << ::testing::PrintToString(c.words);
        EXPECT_EQ(c.handler, settings.handler) << ::testing::PrintToString(c.words);
        const auto& env = settings.environment;
        EXPECT_NE(std::find(env.begin(), env.end(), "FROM_CONTAINER=1"), env.end());
        // The runtime's own listen address is withheld from the bootstrap, while the container's
        // other entries pass through.
        EXPECT_EQ(std::find(env.begin(), env.end(), "QUORAVIN_RUNTIME_LISTEN=127.0.0.1:1"), env.end());
        // Both sides are booleans: "app.handler" requires the entry "_HANDLER=app.handler", and a
        // case without a handler requires that no bare "_HANDLER=" is added.
        EXPECT_EQ(c.handler.has_value(),
                  std::find(env.begin(), env.end(), "_HANDLER=" + c.handler.value_or("")) != env.end());
    }
    // In order: a word before "--", --bootstrap at the end without a program, --bootstrap with
    // "--" straight after it, two words where one handler fits, and an unknown option.
    const std::vector<std::vector<std::string>> malformed = {
        {"app.handler"}, {"--bootstrap"}, {"--bootstrap", "--", "x"}, {"--", "a", "b"}, {"-x", "--"}};
    for (const auto& words : malformed) {
        EXPECT_THROW(settings_from(words, environ), std::invalid_argument) << ::testing::PrintToString(words);
    }
}

TEST(RuntimeSettings, UnpacksWhatAnEnvFileCouldNotCarry) {
    namespace packed_environment = models::lambda::packed_environment;
    // The value packs a text with line breaks and an empty one; both must come out byte for byte
    // as ordinary NAME=VALUE entries.
    std::string packed = std::string(packed_environment::variable) + "=" +
                         packed_environment::pack({{"PEM", "a\nb\r\n"}, {"EMPTY", ""}});
    char plain[] = "PLAIN=1";
    char* environ[] = {plain, packed.data(), nullptr};
    const auto env = settings_from({}, environ).environment;
    for (const auto* expected : {"PLAIN=1", "PEM=a\nb\r\n", "EMPTY="}) {
        EXPECT_NE(std::find(env.begin(), env.end(), expected), env.end()) << expected;
    }
    // Counts every name with the prefix, so the packed entry must not be passed on beside the
    // variables unpacked from it.
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const std::string& entry) { return entry.starts_with("QUORAVIN_"); }),
              0);

    // A space and an exclamation mark lie outside the base64 alphabet; a value that cannot be
    // unpacked must stop the start instead of losing variables silently.
    std::string spoiled = std::string(packed_environment::variable) + "=not base64!";
    char* broken[] = {plain, spoiled.data(), nullptr};
    EXPECT_THROW(settings_from({}, broken), std::invalid_argument);
}

TEST(RuntimeSettings, NamesTheFunctionOfItsRegion) {
    // The function's own settings come from the program's environment: set for the test, then
    // put back as they were.
    struct Variable {
        const char* name;
        std::optional<std::string> before;
        Variable(const char* name, const char* value) : name(name) {
            // The old value is copied into a string before setenv, which may invalidate the
            // pointer that getenv returned.
            if (const char* old = std::getenv(name)) before = old;
            ::setenv(name, value, 1);
        }
        // An unset variable is unset again, not set to an empty value, so later tests in this
        // process can still tell the two apart.
        ~Variable() { before ? ::setenv(name, before->c_str(), 1) : ::unsetenv(name); }
    };
    const Variable region("AWS_REGION", "eu-west-2");
    const Variable name("AWS_LAMBDA_FUNCTION_NAME", "resize");
    // Nothing but the terminator, so the region and name in the ARN can come only from the process
    // environment.
    char* environ[] = {nullptr};
    EXPECT_EQ(settings_from({}, environ).default_arn,
              "arn:aws:lambda:eu-west-2:000000000000:function:resize");
}

// A runtime that lives as long as the process does, as in the program: its output relay's
// thread keeps a hold on it.
Runtime& lasting_runtime(const Settings& settings) {
    // The vector holds pointers, so references returned earlier stay valid when it grows, and it
    // is never freed, so no Runtime is destroyed while its relay thread still uses it.
    static auto* runtimes = new std::vector<Runtime*>;
    runtimes->push_back(new Runtime(settings));
    return *runtimes->back();
}

Request request(std::string method, std::string target,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request made;
    made.method = std::move(method);
    made.target = std::move(target);
    made.headers = std::move(headers);
    return made;
}

TEST(RuntimeToken, TheInvokeInterfaceAnswersOnlyItsHolder) {
    Settings settings;
    settings.token = "5e3c0ffee";
    settings.bootstrap = {"/nonexistent/bootstrap"};
    Runtime& runtime = lasting_runtime(settings);
    const std::string path = "/2015-03-31/functions/function/invocations";
    // The wrong tokens are near misses: one differs in its last character, one is a character
    // short and one a character long, so comparing only a prefix would fail a case. GET "/"
    // without a token gives 404 and not 403, which shows that the token is demanded only where an
    // invocation could run.
    const struct {
        const char* name;
        Request request;
        int status;
    } cases[] = {
        {"no header", request("POST", path), 403},
        {"another token", request("POST", path, {{"Authorization", "Bearer 5e3c0ffef"}}), 403},
        {"the token without its scheme", request("POST", path, {{"Authorization", "5e3c0ffee"}}),
         403},
        {"a part of the token", request("POST", path, {{"Authorization", "Bearer 5e3c0ffe"}}), 403},
        {"the token and more", request("POST", path, {{"Authorization", "Bearer 5e3c0ffee0"}}),
         403},
        {"the token in the query", request("POST", path + "?token=5e3c0ffee"), 403},
        // Nothing runs there, with or without the token.
        {"another path", request("GET", "/"), 404},
        {"another method", request("GET", path, {{"Authorization", "Bearer 5e3c0ffee"}}), 404},
        {"the probe", request("GET", "/5e3c0ffee"), 200},
    };
    // The runtime is never started, so each of these answers must come without a bootstrap.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = runtime.invoke(c.request);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(
                reply.body,
                R"({"errorMessage":"The request does not carry this container's runtime token",)"
                R"("errorType":"AccessDeniedException"})");
        }
    }
}

TEST(RuntimeToken, NoRuntimeStartsWithoutOne) {
    Settings settings;
    settings.bootstrap = {"/nonexistent/bootstrap"};
    Runtime& runtime = lasting_runtime(settings);
    EXPECT_THROW(runtime.start(), std::runtime_error);
    // Still the initial -1: the missing token is noticed before the Runtime API's socket is
    // opened.
    EXPECT_EQ(runtime.runtime_api_listener(), -1);
}

TEST(RuntimeToken, TheRuntimeApiAnswersOnlyTheProcessesItSees) {
    // Port 0 lets the kernel pick a free port, which port_of then reads back for the client.
    const int listener = listen_on("127.0.0.1:0");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_of(listener));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake from the listen backlog, so connect returns before
    // accept4 is called and one thread can play both ends.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);

    Settings settings;
    settings.token = "t";
    // The client end belongs to this very process, which the default /proc lists, so the screening
    // has no objection.
    EXPECT_FALSE(lasting_runtime(settings).runtime_api_screen(accepted).has_value());
    // A namespace that shows none of this process's descriptors.
    test_support::TempDirectory elsewhere;
    std::filesystem::create_directories(elsewhere / "net");
    // The copied table still holds the connection's row, but no process directory exists beside
    // it. The refusal therefore comes from finding no owner for the socket, not from an unknown
    // connection.
    test_support::write_file(elsewhere / "net" / "tcp", test_support::read_file("/proc/net/tcp"));
    settings.proc = elsewhere.path();
    const auto refused = lasting_runtime(settings).runtime_api_screen(accepted);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body,
              R"({"errorMessage":"The Runtime API answers only the processes of this container",)"
              R"("errorType":"AccessDeniedException"})");
    for (int fd : {accepted, client, listener}) ::close(fd);
}

}  // namespace
}  // namespace quoravin::lambda_runtime
