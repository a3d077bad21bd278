/*
 * Turns environment variables and the server's configuration into one running Python child, then
 * watches and ends it. Load resolves each setting to a final value, with relative paths made
 * absolute, because the child runs in another working directory. Start combines those values with
 * a private copy of the process environment, so this process's own variables stay as they were.
 * From then on the spawned child is the only link: wait and stop take it by reference and read no
 * settings. Problems found while preparing or spawning surface as Failure, while wait reports them
 * as text and stop carries on past failed waits.
 */
#include "ui/ui.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "console/console.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "models/socket_address.hpp"

// POSIX leaves this declaration to the program; the array ends with a null pointer, which is where
// the copy in Environment stops.
extern char** environ;

namespace quoravin::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clients::child_process::ChildProcess;
using models::socket_address::SocketAddress;

// Bounds only the wait after SIGTERM; the wait after SIGKILL has no limit.
constexpr auto stop_grace = 3s;

// Used only when VELMARIS_SERVICES is absent from the inherited environment; a variable set to an
// empty value counts as present and is kept.
constexpr const char* default_services =
    "monitoring,s3,sqs,sns,dynamodb,lambda,iam,logs,ssm,secretsmanager,kinesis,events,ec2,vpc,"
    "route53,kms,stepfunctions,rds,ecs,ses,acm,ecr,apigateway,elasticloadbalancing,"
    "elasticfilesystem";

// The variables that carry the root identity of the server; the UI acts with its own key.
constexpr const char* root_variables[] = {
    "QUORAVIN_IAM_ROOT_ACCESS_KEY_ID", "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY",
    "QUORAVIN_IAM_ROOT_MFA_SERIAL", "QUORAVIN_IAM_ROOT_MFA_BASE32_SEED"};

// Accepts decimal digits with one optional leading "+", so "+8080" gives 8080 and "00080" gives
// 80, while "0", "65536", "80a" and an empty text are refused.
std::uint16_t web_port() {
    auto text = console::environment_text("VELMARIS_PORT").value_or("8080");
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    unsigned long value = 0;
    // Ten digits reach at most 9999999999, which fits a 64-bit unsigned long, so an accepted
    // length cannot wrap round to a small valid port. A longer text still goes through the loop,
    // but its value no longer matters.
    bool valid = !digits.empty() && digits.size() <= 10;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!valid || value < 1 || value > 65535)
        throw Failure("VELMARIS_PORT must be an integer between 1 and 65535");
    return static_cast<std::uint16_t>(value);
}

// An empty VELMARIS_HOST counts as unset. The address is returned without brackets, as the
// launcher passes it to uvicorn; start adds brackets only for the URL it prints.
std::string web_host() {
    auto text = console::environment_text("VELMARIS_HOST");
    if (!text || text->empty()) return "127.0.0.1";
    // An address alone: borrow the socket-address reader with a dummy port.
    bool v6 = text->find(':') != std::string::npos;
    if (!SocketAddress::parse(v6 ? "[" + *text + "]:1" : *text + ":1"))
        throw Failure("VELMARIS_HOST must be an IP address");
    return *text;
}

// Links followed; anything unreadable counts as absent.
bool regular_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Prepends the current directory and leaves symbolic links alone. That matters for a virtual
// environment's python, which is often a link whose own location selects the environment.
fs::path absolute_path(const fs::path& path) {
    std::error_code error;
    auto out = fs::absolute(path, error);
    if (error) throw Failure(error.message());
    return out;
}

// Tries QUORAVIN_UI_DIR, then "velmaris" beside the executable, then the source tree. The first
// and last are returned unchecked; load tests the result for the needed files.
fs::path velmaris_directory() {
    if (const char* chosen = std::getenv("QUORAVIN_UI_DIR")) return chosen;
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error) throw Failure(error.message());
    auto beside = executable.parent_path();
    if (beside.empty()) beside = ".";
    std::error_code ignored;
    if (fs::is_directory(beside / "velmaris", ignored)) return beside / "velmaris";
    return fs::path("/src") / "third_party/velmaris";
}

// Components of the path as written, ignoring the empty one that a trailing "/" leaves.
std::size_t components(const fs::path& path) {
    // "python3" and "python3/" count 1, while "bin/python" and "/python" count 2, since the root
    // directory is a component of its own.
    std::size_t count = 0;
    for (const auto& part : path)
        if (!part.empty()) ++count;
    return count;
}

// A bare command name stays as it is, to be looked up as a command. A name with a directory part
// is made absolute here, against this process's directory, because the child starts in ui_dir and
// would resolve it from there.
std::string interpreter_for(const fs::path& ui_dir) {
    if (const char* chosen = std::getenv("QUORAVIN_UI_PYTHON")) {
        fs::path path(chosen);
        if (components(path) < 2) return chosen;
        return absolute_path(path).string();
    }
    auto venv = ui_dir / ".venv/bin/python";
    if (regular_file(venv)) return venv.string();
    return "python3";
}

// The process environment as ordered "NAME=value" entries that can be set and removed.
class Environment {
  public:
    Environment() {
        for (char** entry = environ; *entry != nullptr; ++entry) entries_.emplace_back(*entry);
    }
    bool has(std::string_view name) const { return find(name) != entries_.end(); }
    // Replaces the first match in place, or appends; remove drops every match.
    void set(std::string_view name, std::string_view value) {
        auto entry = std::string(name) + "=" + std::string(value);
        auto found = find(name);
        if (found != entries_.end())
            *found = std::move(entry);
        else
            entries_.push_back(std::move(entry));
    }
    void remove(std::string_view name) {
        std::erase_if(entries_, [&](const std::string& entry) { return named(entry, name); });
    }
    std::vector<std::string> entries() const { return entries_; }

  private:
    // Requiring "=" straight after the name keeps AWS_REGION from matching "AWS_REGION_X=1", and
    // the strict size test keeps that index inside the entry. "AWS_REGION=" with no value still
    // matches.
    static bool named(const std::string& entry, std::string_view name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    }
    std::vector<std::string>::iterator find(std::string_view name) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const std::string& entry) { return named(entry, name); });
    }
    std::vector<std::string>::const_iterator find(std::string_view name) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const std::string& entry) { return named(entry, name); });
    }

    std::vector<std::string> entries_;
};

}  // namespace

const std::string& launcher_text() {
    // With "-c", Python sets sys.argv[0] to "-c", so the port is argv[1] and the host argv[2];
    // start must pass them in that order.
    static const std::string text =
        R"PY("""Runs Velmaris against the quoravin server that launched it."""
from backend.config import AWS_ENDPOINT_URL, AWS_REGION, endpoint_store
import sys
import uvicorn

# Velmaris seeds its saved endpoints from the environment only on its first run; refresh the
# "quoravin" entry so that it follows the server's current port and first region.
if endpoint_store.get("quoravin") is None:
    endpoint_store.add("quoravin", AWS_ENDPOINT_URL, region=AWS_REGION)
else:
    endpoint_store.update("quoravin", url=AWS_ENDPOINT_URL, region=AWS_REGION)
uvicorn.run("backend.main:app", host=sys.argv[2], port=int(sys.argv[1]), access_log=False)
)PY";
    return text;
}

// Reads and checks without creating anything, and throws at the first problem found.
Settings Settings::load(const models::config::Config& config) {
    Settings settings;
    try {
        // An empty result leaves credentials unset, which later makes start ask the issuer for a
        // pair.
        if (auto pair = console::explicit_credentials(
                console::environment_text("AWS_ACCESS_KEY_ID"),
                console::environment_text("AWS_SECRET_ACCESS_KEY"), std::nullopt))
            settings.credentials = AccessKeyPair{pair->access_key_id, pair->secret_access_key};
    } catch (const Failure&) {
        throw Failure(
            "--ui requires both AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY when supplying "
            "credentials");
    }
    settings.port = web_port();
    settings.host = web_host();
    auto listen = SocketAddress::parse(config.listen);
    if (!listen) throw Failure("--ui requires listen to be an IP address and port");
    // Only the ports are compared, so equal ports are refused even when the two addresses differ.
    if (listen->port == settings.port)
        throw Failure("VELMARIS_PORT must differ from the quoravin HTTP port");
    if (config.regions.empty()) throw Failure("At least one region must be configured");
    // The emptiness test above must come first, since front() on an empty list is undefined.
    settings.region = config.regions.front().name();

    auto chosen = velmaris_directory();
    if (!regular_file(chosen / "backend/main.py") || !regular_file(chosen / "ui/dist/index.html"))
        throw Failure(fmt::format(
            "Velmaris backend and built UI are missing from {}; set QUORAVIN_UI_DIR to the bundled "
            "velmaris directory, or put it beside the program as \"velmaris\": a copy of Velmaris "
            "holding backend/main.py and its built front end ui/dist/index.html, which neither "
            "scripts/run nor the quoravin build makes",
            chosen.string()));
    settings.ui_dir = absolute_path(chosen);
    // Takes the absolute ui_dir rather than the chosen path, so that a .venv interpreter is
    // absolute too and still resolves after the child changes directory.
    settings.interpreter = interpreter_for(settings.ui_dir);
    std::error_code error;
    settings.ui_data_dir = fs::absolute(config.data_dir / "ui", error);
    if (error) throw Failure("cannot resolve UI data directory: " + error.message());
    settings.endpoint = console::endpoint(*listen);
    return settings;
}

// Callable only on an rvalue, as in std::move(settings).start(...), which marks the settings as
// spent after one launch.
std::unique_ptr<ChildProcess> Settings::start(const CredentialIssuer& issuer,
                                              models::config::IamEnforcement enforcement) && {
    // Remembered because an inherited session token must go when the pair is issued here, but
    // stays with a pair taken from the environment.
    bool issued = !credentials;
    AccessKeyPair in_use;
    if (credentials) {
        in_use = *credentials;
    } else if (!issuer) {
        throw Failure(
            "--ui needs the IAM directory to issue its credentials; supply AWS_ACCESS_KEY_ID and "
            "AWS_SECRET_ACCESS_KEY");
    } else {
        try {
            in_use = issuer(enforcement);
        } catch (const AwsError& error) {
            throw Failure(error.to_string());
        }
    }

    clients::child_process::Command command;
    command.program = interpreter;
    // Python run with "-c" searches its working directory for modules, so this is what lets the
    // launcher import backend.config and backend.main.
    command.directory = ui_dir.string();
    command.arguments = {"-c", launcher_text(), std::to_string(port), host};
    command.input = clients::child_process::Stream::inherit();
    command.output = clients::child_process::Stream::inherit();
    command.error = clients::child_process::Stream::inherit();

    Environment environment;
    environment.set("AWS_ENDPOINT_URL", endpoint);
    // The name before "=" must match the "quoravin" entry that the launcher text looks up and
    // refreshes.
    environment.set("VELMARIS_ENDPOINTS", "quoravin=" + endpoint);
    environment.set("AWS_REGION", region);
    environment.set("AWS_DEFAULT_REGION", region);
    environment.set("VELMARIS_DATA_DIR", ui_data_dir.string());
    // Keeps AWS SDKs from asking the EC2 metadata service for credentials.
    environment.set("AWS_EC2_METADATA_DISABLED", "true");
    // An inherited profile could point the SDK at settings from the user's own AWS files instead
    // of the values set here.
    environment.remove("AWS_PROFILE");
    environment.remove("AWS_DEFAULT_PROFILE");
    environment.set("PYTHONUNBUFFERED", "1");
    if (!environment.has("VELMARIS_SERVICES"))
        environment.set("VELMARIS_SERVICES", default_services);
    environment.set("AWS_ACCESS_KEY_ID", in_use.first);
    environment.set("AWS_SECRET_ACCESS_KEY", in_use.second);
    // A leftover token belongs to some other key, and requests signed with the issued pair would
    // carry it.
    if (issued) environment.remove("AWS_SESSION_TOKEN");
    for (const char* name : root_variables) environment.remove(name);
    command.environment = environment.entries();

    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(command);
    } catch (const std::system_error& error) {
        throw Failure(fmt::format(
            "cannot start Velmaris using {}: {}; set QUORAVIN_UI_PYTHON to a Python that has "
            "Velmaris's dependencies, or install them in a virtual environment at {}",
            interpreter, std::generic_category().message(error.code().value()),
            (ui_dir / ".venv").string()));
    }
    auto shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::fputs(fmt::format("Velmaris UI (pid {}): http://{}:{} (AWS endpoint {})\n", child->pid(),
                           shown_host, port, endpoint)
                   .c_str(),
               stderr);
    std::fflush(stderr);
    return child;
}

// Doubles as the polling step of a serving loop: an empty result means the limit passed with the
// child still running.
std::optional<std::string> wait(ChildProcess& child, std::chrono::milliseconds limit) {
    try {
        auto status = child.wait_for(limit);
        if (!status) return std::nullopt;
        return "Velmaris exited (" + clients::child_process::describe_status(*status) +
               "); check its output above, install its dependencies (in .venv in its directory, "
               "or for the Python that QUORAVIN_UI_PYTHON names) and verify VELMARIS_PORT is free";
    } catch (const std::system_error& error) {
        return "cannot monitor Velmaris: " + std::generic_category().message(error.code().value());
    }
}

void stop(ChildProcess& child) {
    try {
        // A zero wait collects a child that has already exited, so no signal is sent to it.
        if (child.wait_for(0ms)) return;
    } catch (const std::system_error&) {
        // Cannot tell: go on stopping it.
    }
    try {
        // An undelivered signal, a grace period that runs out and a failed wait all lead on to
        // SIGKILL.
        if (child.signal(SIGTERM) && child.wait_for(stop_grace)) return;
    } catch (const std::system_error&) {
        // Fall through to the kill.
    }
    if (!child.signal(SIGKILL)) return;
    try {
        // SIGKILL cannot be caught or ignored, so this wait needs no limit.
        child.wait();
    } catch (const std::system_error&) {
    }
}

}  // namespace quoravin::ui
