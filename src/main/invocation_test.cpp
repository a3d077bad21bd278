#include "main/invocation.hpp"

#include <gtest/gtest.h>

namespace quoravin {
namespace {

std::variant<Mode, std::string> refused(std::string_view arguments) {
    return "unknown arguments: " + std::string(arguments) + "\n" + usage();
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
        {{"--help"}, Mode::Help},
        {{"-h"}, Mode::Help},
        {{"--help", "-h"}, refused("--help -h")},
        {{"-help"}, refused("-help")},
        {{"--web"}, refused("--web")},
        {{"--version", "--tui"}, refused("--version --tui")},
        {{"--stop", "extra"}, refused("--stop extra")},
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

TEST(Invocation, TheUsageNamesEveryModeOnALineOfItsOwn) {
    const auto text = usage();
    EXPECT_TRUE(text.starts_with(
        "usage: quoravin [--ui | --tui | --stop | --check | --update | --version | --help]\n"));
    for (std::string_view line :
         {"  (none)      serve ", "  --ui        serve, and run the web ", "  --tui       open ",
          "  --stop      stop ", "  --check     check ", "  --update    replace ",
          "  --version   print the version\n", "  --help, -h  print this text\n"})
        EXPECT_NE(text.find("\n" + std::string(line)), std::string::npos) << line;
}

}  // namespace
}  // namespace quoravin
