// The command line: which of the seven modes the arguments ask for. Stateless functions.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quoravin {

enum class Mode { Serve, Ui, Stop, Check, Tui, Update, Version };

// The mode for the arguments after the program name, or the refusal text for any other list.
// Matching is exact and case-sensitive.
std::variant<Mode, std::string> invocation(const std::vector<std::string>& arguments);

}  // namespace quoravin
