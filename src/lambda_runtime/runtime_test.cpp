#include "lambda_runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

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

}  // namespace
}  // namespace quoravin::lambda_runtime
