// The entry of the executable: parses the command line, prepares logging and the shutdown
// signal, runs one mode and turns its outcome into the exit status. Runs once per process.
#pragma once

#include <string>
#include <vector>

namespace quoravin {

// Runs the mode for the arguments after the program name and ends the process with its exit
// status (0 success, 1 failure), its output flushed and without static destruction; returns
// that status only for the version, the help text and arguments that name no mode (2, the
// refusal and the usage text on standard error). Failures are printed as "quoravin: <text>" on
// standard error.
int dispatch(const std::vector<std::string>& arguments);

}  // namespace quoravin
