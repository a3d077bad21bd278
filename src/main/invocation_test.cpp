#include "main/invocation.hpp"

#include <gtest/gtest.h>

namespace quoravin {
namespace {

std::variant<Mode, std::string> refused(std::string_view arguments) {
    return "unknown arguments: " + std::string(arguments) +
           " (usage: quoravin [--ui | --tui | --stop | --check | --version | --update])";
}

TEST(Invocation, ArgumentListsGiveTheirModeOrTheRefusal) {
    struct Case {
        std::vector<std::string> arguments;
        std::variant<Mode, std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, Mode::Serve},
        {{"--ui"}, Mode::Ui},
        {{"--tui"}, Mode::Tui},
        {{"--stop"}, Mode::Stop},
        {{"--check"}, Mode::Check},
        {{"--check", "--stop"}, refused("--check --stop")},
        {{"--update"}, Mode::Update},
        {{"--version"}, Mode::Version},
        {{"--version", "--tui"}, refused("--version --tui")},
        {{"--stop", "extra"}, refused("--stop extra")},
        {{"-h"}, refused("-h")},
        {{"--UI"}, refused("--UI")},
        {{"--version", "--version"}, refused("--version --version")},
        {{""}, refused("")},
        {{"serve"}, refused("serve")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        EXPECT_EQ(invocation(test.arguments), test.expected);
    }
}

}  // namespace
}  // namespace quoravin
