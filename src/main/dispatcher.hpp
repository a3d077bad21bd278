// The entry of the executable: parses the command line, prepares logging and the shutdown
// signal, runs one mode and turns its outcome into the exit status. Runs once per process.
#pragma once

#include <string>
#include <vector>

namespace quoravin {

// Runs the mode for the arguments after the program name; returns the exit status (0 success,
// 1 failure). Failures are printed as "quoravin: <text>" on standard error.
int dispatch(const std::vector<std::string>& arguments);

}  // namespace quoravin
