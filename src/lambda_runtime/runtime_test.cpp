#include "lambda_runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "models/lambda/packed_environment.hpp"

namespace quoravin::lambda_runtime {
namespace {

TEST(RuntimeSettings, ReadsTheCommandLine) {
    struct Case {
        std::vector<std::string> words;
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
    char entry[] = "FROM_CONTAINER=1";
    char listen[] = "QUORAVIN_RUNTIME_LISTEN=127.0.0.1:1";
    char* environ[] = {entry, listen, nullptr};
    for (const auto& c : cases) {
        auto settings = settings_from(c.words, environ);
        auto expected = c.bootstrap.empty() ? std::vector<std::string>{settings.task_root + "/bootstrap"} : c.bootstrap;
        EXPECT_EQ(expected, settings.bootstrap) << ::testing::PrintToString(c.words);
        EXPECT_EQ(c.handler, settings.handler) << ::testing::PrintToString(c.words);
        const auto& env = settings.environment;
        EXPECT_NE(std::find(env.begin(), env.end(), "FROM_CONTAINER=1"), env.end());
        EXPECT_EQ(std::find(env.begin(), env.end(), "QUORAVIN_RUNTIME_LISTEN=127.0.0.1:1"), env.end());
        EXPECT_EQ(c.handler.has_value(),
                  std::find(env.begin(), env.end(), "_HANDLER=" + c.handler.value_or("")) != env.end());
    }
    const std::vector<std::vector<std::string>> malformed = {
        {"app.handler"}, {"--bootstrap"}, {"--bootstrap", "--", "x"}, {"--", "a", "b"}, {"-x", "--"}};
    for (const auto& words : malformed) {
        EXPECT_THROW(settings_from(words, environ), std::invalid_argument) << ::testing::PrintToString(words);
    }
}

TEST(RuntimeSettings, UnpacksWhatAnEnvFileCouldNotCarry) {
    namespace packed_environment = models::lambda::packed_environment;
    std::string packed = std::string(packed_environment::variable) + "=" +
                         packed_environment::pack({{"PEM", "a\nb\r\n"}, {"EMPTY", ""}});
    char plain[] = "PLAIN=1";
    char* environ[] = {plain, packed.data(), nullptr};
    const auto env = settings_from({}, environ).environment;
    for (const auto* expected : {"PLAIN=1", "PEM=a\nb\r\n", "EMPTY="}) {
        EXPECT_NE(std::find(env.begin(), env.end(), expected), env.end()) << expected;
    }
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const std::string& entry) { return entry.starts_with("QUORAVIN_"); }),
              0);

    std::string spoiled = std::string(packed_environment::variable) + "=not base64!";
    char* broken[] = {plain, spoiled.data(), nullptr};
    EXPECT_THROW(settings_from({}, broken), std::invalid_argument);
}

}  // namespace
}  // namespace quoravin::lambda_runtime
