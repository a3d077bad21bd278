// The serve and stop modes around the start-up guard: one server per data directory, held by a
// non-blocking exclusive lock on "quoravin.startup.lock" and recorded in "quoravin.pid".
// Stateless functions; each mode runs once per process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/config_step.hpp"
#include "services/lifecycle/lifecycle.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "tui_runtime/settings.hpp"

namespace quoravin {

// Loads the configuration, takes the guard, serves until the shutdown signal and releases the
// guard (pid file first, then the lock). Throws Failure with the text to show.
// With `console`, the terminal console owns the server for its session.
void serve(const services::lifecycle::ShutdownHandle& shutdown, bool web_interface,
           std::optional<tui_runtime::Settings> console = std::nullopt);

// The `--stop` mode: stops the recorded server and prints "quoravin stopped (pid N)".
// Throws Failure with the text to show.
void stop();

// The `--check` mode: with the start-up lock held (no server may run on the data directory),
// checks every stored S3 object against its blob in the foreground, as a start does in the
// background, and prints what it found. Answers 0 when all matched, 1 when some records were set
// aside. Throws Failure with the text to show.
int check();

// The lifecycle of the configured data directory on this host.
services::lifecycle::Lifecycle lifecycle(const Config& config);

// The data directory as an absolute path (relative to the working directory, links not
// resolved, need not exist). Throws Failure "cannot resolve data_dir <dir>: <cause>".
std::string absolute_data_dir(std::string_view data_dir);

// Makes the data directory and its parents when missing. Throws Failure "cannot create data_dir
// <absolute dir>: <cause>" (a file in its place, a parent it may not write…).
void make_data_dir(const std::filesystem::path& data_dir);

}  // namespace quoravin
