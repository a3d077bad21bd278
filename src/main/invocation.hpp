// The command line: which of the eight modes the arguments ask for, and the usage text that
// `--help` prints. Stateless functions.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quoravin {

enum class Mode { Serve, Ui, Stop, Check, Tui, Update, Version, Help };

// The mode for the arguments after the program name, or the refusal for any other list:
// "unknown arguments: " with the arguments, a line break and the usage text. Matching is exact
// and case-sensitive.
std::variant<Mode, std::string> invocation(const std::vector<std::string>& arguments);

// What `--help` prints: the usage line, then one line per mode with what it does, then where the
// settings come from; every line ends with a line break.
std::string usage();

}  // namespace quoravin
