// Sets up the process's logger "quoravin" (also spdlog's default logger, so code logs with
// spdlog::info and friends). Called once by the dispatcher before any mode runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace quoravin {

// Log events to standard output, coloured only when it is a terminal and NO_COLOR is not set to a
// non-empty value, filtered by SPDLOG_LEVEL ("info", "quoravin=debug", …; invalid directives are
// ignored; info when none).
void install_stdout_logging();

// Log events to the file at `path` only (appended, created if missing), without colour, at
// info and above. Throws Failure with the operating system's text when the file cannot be opened.
void install_file_logging(const std::string& path);

// The level that the directives give the logger `target`: a "target=level" directive wins over
// a bare "level"; none when neither is there.
std::optional<spdlog::level::level_enum> level_for(std::string_view directives,
                                                   std::string_view target);

}  // namespace quoravin
