#include "main/invocation.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quoravin {
namespace {

// A mode's flag, with its other spelling when it has one, and what the mode does.
struct Flag {
    std::string_view name;
    std::string_view alias;
    Mode mode;
    std::string_view does;
};

constexpr std::array<Flag, 7> flags{{
    {"--ui", "", Mode::Ui, "serve, and run the web interface Velmaris beside the server"},
    {"--tui", "", Mode::Tui,
     "open the terminal console on the running server, or on one of its own for the session"},
    {"--stop", "", Mode::Stop, "stop the server running on the configured data directory"},
    {"--check", "", Mode::Check,
     "check every stored S3 object of a stopped server against its blob"},
    {"--update", "", Mode::Update, "replace this program with the latest published build"},
    {"--version", "", Mode::Version, "print the version"},
    {"--help", "-h", Mode::Help, "print this text"},
}};

}  // namespace

std::string usage() {
    std::vector<std::string_view> names;
    for (const auto& flag : flags) names.push_back(flag.name);
    auto text = fmt::format("usage: quoravin [{}]\n", fmt::join(names, " | "));
    text += fmt::format("  {:<12}{}\n", "(none)",
                        "serve the AWS APIs on the configured address until SIGTERM or Ctrl-C");
    for (const auto& flag : flags) {
        auto spelled = flag.alias.empty() ? std::string(flag.name)
                                          : fmt::format("{}, {}", flag.name, flag.alias);
        text += fmt::format("  {:<12}{}\n", spelled, flag.does);
    }
    text +=
        "Settings come from the JSON file that QUORAVIN_CONFIG names (scripts/run: "
        "config/quoravin.json)\nand from the environment; README.md lists them all.\n";
    return text;
}

std::variant<Mode, std::string> invocation(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return Mode::Serve;
    if (arguments.size() == 1) {
        for (const auto& flag : flags)
            if (arguments.front() == flag.name ||
                (!flag.alias.empty() && arguments.front() == flag.alias))
                return flag.mode;
    }
    return fmt::format("unknown arguments: {}\n{}", fmt::join(arguments, " "), usage());
}

}  // namespace quoravin
