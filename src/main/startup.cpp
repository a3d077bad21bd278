/*
 * Runs the serve, check and stop modes around one data directory. Serving and checking take the
 * same exclusive file lock, so they shut each other out, while stopping works through the process
 * record alone. Serving goes from configuration to directory, lock, process registration and then
 * the server itself, and undoes the last two in reverse order. Errors from the steps are turned
 * into Failure with a text to show.
 */
#include "main/startup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "clients/client_error.hpp"
#include "clients/unique_fd.hpp"
#include "main/loads.hpp"
#include "main/s3_factory.hpp"
#include "main/serve.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "ui/ui.hpp"

namespace quoravin {
namespace {

namespace fs = std::filesystem;
using services::lifecycle::Lifecycle;

// Opens the lock file and takes the lock without waiting; closing the file releases it.
clients::UniqueFd take_startup_lock(const fs::path& path) {
    // Close-on-exec keeps a program started by the server from inheriting the descriptor, which
    // would hold the lock after the server itself had gone.
    clients::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) throw Failure(os_error(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw Failure("Another quoravin is starting or running for this data directory");
    return fd;
}

}  // namespace

std::string absolute_data_dir(std::string_view data_dir) {
    // Checked here so that the refusal and its text do not depend on how the library treats an
    // empty path.
    if (data_dir.empty())
        throw Failure("cannot resolve data_dir : cannot make an empty path absolute");
    std::error_code error;
    // Run in /srv, "data" becomes "/srv/data"; nothing has to exist there.
    auto path = fs::absolute(fs::path(data_dir), error);
    if (error)
        throw Failure(fmt::format("cannot resolve data_dir {}: {}", data_dir, error.message()));
    return path.string();
}

void make_data_dir(const fs::path& data_dir) {
    std::error_code error;
    // An existing directory is no error here, so only the error code is looked at, not the
    // returned bool.
    fs::create_directories(data_dir, error);
    if (error) {
        throw Failure(fmt::format("cannot create data_dir {}: {}",
                                  absolute_data_dir(data_dir.string()), error.message()));
    }
}

Lifecycle lifecycle(const Config& config) {
    auto pid_file = (config.data_dir / "quoravin.pid").string();
    return Lifecycle(std::make_shared<clients::processes::DiskPidFile>(pid_file),
                     std::make_shared<clients::processes::HostProcesses>(),
                     std::make_shared<clients::timer::ThreadTimer>());
}

void serve(const services::lifecycle::ShutdownHandle& shutdown, bool web_interface,
           std::optional<tui_runtime::Settings> console) {
    auto config = load_config();
    // A bad web-interface setting stops the mode before anything is locked.
    std::optional<ui::Settings> web;
    if (web_interface) web = ui::Settings::load(config);
    // An empty data directory would put the guard in whatever the working directory is, and the
    // serving refuses it anyway: refuse before touching anything.
    absolute_data_dir(config.data_dir.string());
    make_data_dir(config.data_dir);

    // Held in a local until the function returns, so the lock outlasts the release of the process
    // record below. The next server can take the lock only once this one has finished with the
    // record.
    auto lock = take_startup_lock(config.data_dir / "quoravin.startup.lock");
    auto owner = lifecycle(config);
    services::lifecycle::ProcessIdentity identity;
    try {
        identity = owner.register_process(static_cast<models::process::ProcessId>(::getpid()));
    } catch (const services::lifecycle::RegisterFailure& failure) {
        throw Failure(failure.what());
    }

    // Kept rather than rethrown at once, so that the process record is released after a failed
    // serving too.
    std::exception_ptr serving_failure;
    try {
        serve_owned(config, shutdown, ServeOptions{nullptr, std::move(web), {}, std::move(console)});
    } catch (...) {
        serving_failure = std::current_exception();
    }
    std::optional<std::string> release_failure;
    try {
        owner.release(identity);
    } catch (const clients::ClientError& failure) {
        release_failure = failure.what();
    }
    // When both went wrong, the serving failure is the one reported, as it came first; the release
    // failure shows only after a serving that ended well.
    if (serving_failure) throw Failure(failure_text(serving_failure));
    if (release_failure) throw Failure(*release_failure);
}

int check() {
    auto config = load_config();
    absolute_data_dir(config.data_dir.string());
    make_data_dir(config.data_dir);
    // The same lock file as in serve, so a check fails at once while a server runs. No process is
    // registered, which leaves nothing for stop to find.
    auto lock = take_startup_lock(config.data_dir / "quoravin.startup.lock");
    return check_s3(config.data_dir, config.account_id);
}

void stop() {
    auto config = load_config();
    try {
        // Takes no lock, since the running server is holding it.
        auto pid = lifecycle(config).stop();
        std::fputs(fmt::format("quoravin stopped (pid {})\n", pid).c_str(), stdout);
        std::fflush(stdout);
    } catch (const services::lifecycle::StopFailure& failure) {
        throw Failure(failure.what());
    }
}

}  // namespace quoravin
