#include "main/invocation.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quoravin {

std::variant<Mode, std::string> invocation(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return Mode::Serve;
    static constexpr std::array<std::pair<std::string_view, Mode>, 6> flags{{
        {"--ui", Mode::Ui},
        {"--tui", Mode::Tui},
        {"--stop", Mode::Stop},
        {"--check", Mode::Check},
        {"--update", Mode::Update},
        {"--version", Mode::Version},
    }};
    if (arguments.size() == 1) {
        for (const auto& [flag, mode] : flags)
            if (arguments.front() == flag) return mode;
    }
    return fmt::format(
        "unknown arguments: {} " "(usage: quoravin [--ui | --tui | --stop | --check | --version | --update])",
        fmt::join(arguments, " "));
}

}  // namespace quoravin
