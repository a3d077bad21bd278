#include "main/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stop_token>
#include <system_error>

#include <fmt/format.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "main/config_step.hpp"
#include "main/fatal_signals.hpp"
#include "main/invocation.hpp"
#include "main/logging.hpp"
#include "main/shutdown_notifications.hpp"
#include "main/startup.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "tui_runtime/settings.hpp"
#include "update/update.hpp"

namespace quoravin {
namespace {

int fail(const std::string& text) {
    std::fputs(fmt::format("quoravin: {}\n", text).c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

// A start refused (or a run failed) part way may leave service threads behind: a background load
// still reading its state, a periodic job. Ending the process without static destruction keeps
// them from logging through a logger that exit() already tore down; what they were writing is
// left as a kill would leave it, which every store survives.
[[noreturn]] void end_now(int status) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check exit() would run.
    if (status == 0) __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

[[noreturn]] void fail_now(const std::string& text) { end_now(fail(text)); }

// The console writes its log to "tui.log" in the data directory so that the terminal stays its.
void install_console_logging() {
    auto config = load_config();
    std::error_code error;
    std::filesystem::create_directories(config.data_dir, error);
    if (error) throw Failure(error.message());
    install_file_logging((config.data_dir / "tui.log").string());
}

// The console attaches to the live server of the data directory, or owns one for its session.
// An attached session ends on its own or at the process's shutdown, which is a normal end.
void terminal_console(const services::lifecycle::ShutdownHandle& shutdown) {
    auto config = load_config();
    auto settings = tui_runtime::Settings::load(config);
    if (!settings.attaches(config)) {
        serve(shutdown, false, std::move(settings));
        return;
    }
    std::stop_source stop;
    shutdown->on_request([stop]() mutable { stop.request_stop(); });
    std::move(settings).run(config, false, stop.get_token());
}

// The exit status of the mode that returned.
int run(Mode mode, const services::lifecycle::ShutdownHandle& shutdown) {
    switch (mode) {
        case Mode::Serve: serve(shutdown, false); return 0;
        case Mode::Ui: serve(shutdown, true); return 0;
        case Mode::Stop: stop(); return 0;
        case Mode::Check: return check();
        case Mode::Tui: terminal_console(shutdown); return 0;
        case Mode::Update: update::run(); return 0;
        case Mode::Version: return 0;
        case Mode::Help: return 0;
    }
    return 0;
}

}  // namespace

int dispatch(const std::vector<std::string>& arguments) {
    auto parsed = invocation(arguments);
    const auto* mode = std::get_if<Mode>(&parsed);
    if (mode && *mode == Mode::Version) {
        std::fputs("quoravin " QUORAVIN_VERSION "\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    if (mode && *mode == Mode::Help) {
        std::fputs(usage().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    // Arguments that name no mode are a usage error; the refusal ends with the usage text.
    if (!mode) {
        std::fputs(fmt::format("quoravin: {}", std::get<std::string>(parsed)).c_str(), stderr);
        std::fflush(stderr);
        return 2;
    }
    try {
        install_fatal_reports();
        ignore_broken_pipes();
        if (mode && *mode == Mode::Tui)
            install_console_logging();
        else
            install_stdout_logging();
        auto shutdown = shutdown_notifications();
        // A run that ended well leaves the same way: work of the process-wide pool may still be
        // running (the listing of containers a killed server left behind, a periodic pass), and
        // it ends with the process instead of meeting the loggers exit() destroys.
        end_now(run(*mode, shutdown));
    } catch (const Failure& failure) {
        fail_now(failure.what());
    } catch (const AwsError& error) {
        fail_now(error.to_string());
    } catch (const std::exception& error) {
        fail_now(error.what());
    }
}

}  // namespace quoravin
