/*
 * Runs ECS tasks as containers on the host and writes what happens to them into the task state.
 * Starting a task goes through credentials, mounts, image checks, ports and a relay container
 * before the task's own containers run inside the relay's network; a failure at a step undoes the
 * earlier ones and is recorded as a failed start. Halting goes the other way: containers, then
 * relay, then mounts, then the record. Observation compares recorded tasks with the engine and
 * returns adjusted copies without storing them. Shutdown finds leftover containers by their owner
 * label. The runtime's methods work on one shared block that holds the engine client, the state,
 * the open ports and the mounts registry.
 */
#include "services/ecs/runtime/runtime.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "clients/client_error.hpp"
#include "models/error.hpp"
#include "models/workload.hpp"
#include "services/background/bounded.hpp"
#include "services/ecs/credentials/credentials.hpp"
#include "services/ecs/launch/launch.hpp"
#include "services/ecs/relay/directory.hpp"
#include "services/ecs/relay/task_ports.hpp"

namespace quoravin::services::ecs::runtime {
namespace {

namespace status = models::ecs::status;
namespace stop_code = models::ecs::stop_code;
using clients::ClientError;
using clients::containers::ContainerState;

constexpr std::string_view removed_outside = "Container was removed outside of ECS";
constexpr std::string_view essential_exited = "Essential container in task exited";
// How often the readiness wait asks whether the relay still runs.
constexpr std::chrono::milliseconds relay_check_interval{200};

// Cuts blanks from both ends and returns a view into the caller's text, so the text must outlive
// the result. A line made up of blanks comes back empty, which telling_line uses to skip it.
std::string_view trimmed_line(std::string_view line) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

// Matches the usage advice the docker command prints after an error. Both prefixes are 11
// characters long, so a line holding just the prefix still counts as a hint.
bool is_hint(std::string_view line) {
    return line.size() >= 11 && (line.starts_with("Run 'docker") || line.starts_with("See 'docker"));
}

// The last line that is neither blank nor a hint; the whole text, trimmed, when there is none.
std::string_view telling_line(std::string_view text) {
    // Walks backwards, a line at a time. For "docker: no space left\nSee 'docker run --help'.\n"
    // the empty tail is skipped first, then the hint, and "docker: no space left" is returned.
    std::string_view rest = text;
    while (!rest.empty()) {
        auto newline = rest.rfind('\n');
        auto from = newline == std::string_view::npos ? 0 : newline + 1;
        auto line = trimmed_line(rest.substr(from));
        if (!line.empty() && !is_hint(line)) return line;
        if (newline == std::string_view::npos) break;
        rest = rest.substr(0, newline);
    }
    return trimmed_line(text);
}

// The host tool's own output in the adapter's text of a failed run: what follows its lead-in
// ("{program} run failed: ") on the first line.
std::string_view tool_output(std::string_view text) {
    // The search stays within the first line, so the same words further down cut nothing. The cut
    // is made on the whole text, so the later lines are kept: "docker run failed: a\nb" gives
    // "a\nb". Text without the lead-in passes through unchanged.
    constexpr std::string_view lead_in = " run failed: ";
    auto at = text.substr(0, text.find('\n')).find(lead_in);
    return at == std::string_view::npos ? text : text.substr(at + lead_in.size());
}

// Matched as case-sensitive substrings anywhere in the error text. One hit is enough for
// start_reason to blame the pull and not the start, so a marker must not be a phrase that ordinary
// start errors contain.
constexpr std::string_view pull_markers[] = {
    "pull access denied",         "manifest unknown",
    "manifest for",               "repository does not exist",
    "failed to resolve reference", "no such host",
    "toomanyrequests",            "error pulling image",
    "invalid reference format",   "no basic auth credentials",
    "unauthorized",               "/manifests/",
};

// docker run's line when it goes to pull an image the engine lacks, and the start of the line
// that ends a pull that succeeded: an error after the first with no second is the pull's.
constexpr std::string_view pulling = "Unable to find image '";
// The leading newline ties the match to the start of a line, so "Status: " in the middle of a
// message does not pass for a finished pull.
constexpr std::string_view pulled = "\nStatus: ";

bool tells_of_failed_pull(std::string_view error) {
    for (auto marker : pull_markers)
        if (error.find(marker) != std::string_view::npos) return true;
    // Without a marker, the order of the two lines decides. "Unable to find image 'a:1' locally"
    // with no later "Status: " line means the pull itself broke; with such a line after it, the
    // image arrived and the error belongs to the start.
    const auto at = error.find(pulling);
    return at != std::string_view::npos && error.find(pulled, at) == std::string_view::npos;
}

std::string aws_text(const AwsError& error) { return error.code + ": " + error.message; }

// Tells "already gone" apart from a real removal failure by the engine's wording, as the test has
// just the error text to go by. The match is case-sensitive.
bool names_no_container(const ClientError& error) {
    return std::string_view(error.what()).find("No such") != std::string_view::npos;
}

// Removes the task's relay directory; true when it went, a warning in the log when not.
bool remove_relay_directory(const RelaySettings& settings, const std::string& task_id) {
    try {
        relay::remove_directory(settings.root, task_id);
    } catch (const ClientError& error) {
        spdlog::warn("cannot remove the relay directory of {}: {}", relay_name(task_id),
                     error.what());
        return false;
    }
    return true;
}

// Removes the task's relay, then (once it is gone) its relay directory; true when both went.
bool retire_relay(Containers& containers, const RelaySettings& settings,
                  const std::string& task_id) {
    const auto name = relay_name(task_id);
    try {
        containers.remove(name);
    } catch (const ClientError& error) {
        // A relay whose run failed may never have been created.
        if (!names_no_container(error)) {
            // The directory stays when the relay could not be removed, because that container may
            // still have it mounted.
            spdlog::warn("cannot remove {}: {}", name, error.what());
            return false;
        }
    }
    return remove_relay_directory(settings, task_id);
}

}  // namespace

// State behind the runtime's const methods, held through a shared pointer so that they can change
// it. Credentials and efs may be null and are optional features; database_ports starts with a
// stand-alone default, so start can ask it without a null check. The with_ setters write here
// without a lock, so they belong to the wiring done before tasks start.
struct TaskRuntime::Shared {
    Shared(std::shared_ptr<Containers> containers, images::ImageResolutionHandle images,
           state::EcsState state, clock::ClockHandle clock, RelaySettings relay)
        : containers(std::move(containers)),
          images(std::move(images)),
          state(std::move(state)),
          clock(std::move(clock)),
          relay(std::move(relay)) {}

    std::shared_ptr<Containers> containers;
    images::ImageResolutionHandle images;
    state::EcsState state;
    clock::ClockHandle clock;
    RelaySettings relay;
    std::shared_ptr<credentials::TaskCredentials> credentials;
    std::shared_ptr<const invocation::FileSystemMounts> efs;
    ExecutionAccess execution;
    std::shared_ptr<const invocation::DatabasePorts> database_ports =
        std::make_shared<invocation::NoDatabasePorts>();
    // Host ports held open for each task ARN. start opens them through StartSteps; record_stopped
    // and record_failed_start close them, so each way a task ends has to pass through one of those
    // two.
    relay::TaskPorts ports;
    // The mounts registry: each task's EFS mounts and their staged binds, by task ARN.
    std::mutex mounts_mutex;
    std::map<std::string, volumes::Prepared> mounts;
    // The start's leftovers pass removed all an earlier process left; a task has started since.
    std::atomic<bool> cleared{false};
    // Set at the top of start and not reset here. Together with cleared it lets stop skip asking
    // the engine for containers.
    std::atomic<bool> started{false};
};

// Task id "abc" gives "quoravin-ecs-abc.relay". The name is not stored with the task: start, halt
// and observe each build it again from the id, so a change of format would lose the relays of
// tasks already running.
std::string relay_name(std::string_view task_id) {
    return "quoravin-ecs-" + std::string(task_id) + ".relay";
}

TaskRuntime::TaskRuntime(std::shared_ptr<Containers> containers,
                         images::ImageResolutionHandle images, state::EcsState state,
                         clock::ClockHandle clock, RelaySettings relay)
    : shared_(std::make_shared<Shared>(std::move(containers), std::move(images), std::move(state),
                                       std::move(clock), std::move(relay))) {
    // Without a configured user the relay runs under this process's own ids, for example
    // "1000:1000", so it has the same rights to the relay directory as the process that makes it.
    if (shared_->relay.user.empty())
        shared_->relay.user = std::to_string(getuid()) + ":" + std::to_string(getgid());
}

TaskRuntime& TaskRuntime::with_task_credentials(
    std::shared_ptr<credentials::TaskCredentials> credentials) {
    shared_->credentials = std::move(credentials);
    return *this;
}

TaskRuntime& TaskRuntime::with_efs(std::shared_ptr<const invocation::FileSystemMounts> efs) {
    shared_->efs = std::move(efs);
    return *this;
}

TaskRuntime& TaskRuntime::with_execution_access(ExecutionAccess access) {
    shared_->execution = std::move(access);
    return *this;
}

// The pointer must not be null: start calls held on it without a check.
TaskRuntime& TaskRuntime::with_database_ports(
    std::shared_ptr<const invocation::DatabasePorts> ports) {
    shared_->database_ports = std::move(ports);
    return *this;
}

const RelaySettings& TaskRuntime::relay() const { return shared_->relay; }

// Takes the specs by non-const reference, so they have to be the ones that are run later, not a
// copy. Without a staging directory an empty StagedBinds is passed; otherwise the binds are staged
// under the task id, the last segment of the ARN.
volumes::Prepared TaskRuntime::prepare_mounts(const Region& region, const std::string& task_arn,
                                              const NewTaskDefinition& definition,
                                              std::vector<ContainerSpec>& specs) const {
    const auto& staging = shared_->relay.staging;
    return volumes::prepare(
        shared_->efs.get(), region, definition, specs,
        staging.empty() ? volumes::StagedBinds()
                        : volumes::StagedBinds(staging,
                                               std::string(models::ecs::last_segment(task_arn))));
}

void TaskRuntime::store_mounts(const std::string& task_arn, volumes::Prepared prepared) const {
    auto& shared = *shared_;
    // The walks serve the start alone, which moves them out beforehand to check them again before
    // each container. The registry keeps just what has to live as long as the containers.
    prepared.walks.clear();
    // Declared outside the locked block so that it is destroyed after the lock is released.
    // Releasing mounts under the lock would hold up the other tasks that need the registry.
    volumes::Prepared replaced;
    {
        std::lock_guard lock(shared.mounts_mutex);
        auto& entry = shared.mounts[task_arn];
        replaced = std::exchange(entry, std::move(prepared));
    }
    // `replaced` releases its mounts here, with the registry's lock let go.
}

// Extracting an ARN that has no entry gives an empty node, so calling this twice, or for a task
// whose mounts were never stored, does nothing.
void TaskRuntime::release_mounts(const std::string& task_arn) const {
    auto& shared = *shared_;
    std::map<std::string, volumes::Prepared>::node_type taken;
    {
        std::lock_guard lock(shared.mounts_mutex);
        taken = shared.mounts.extract(task_arn);
    }
    // `taken` releases its mounts here, with the registry's lock let go.
}

std::size_t TaskRuntime::mounts_kept(const std::string& task_arn) const {
    auto& shared = *shared_;
    std::lock_guard lock(shared.mounts_mutex);
    const auto found = shared.mounts.find(task_arn);
    return found == shared.mounts.end() ? 0 : found->second.mounts.size();
}

// Accepts a bare name or a "NAME=value" text, as it cuts at the first "=". AWS_ENDPOINT_URL has to
// match in full, so AWS_ENDPOINT_URL_S3 is not reserved, while anything that starts with
// AWS_CONTAINER_CREDENTIALS_ is.
bool reserved(std::string_view name) {
    name = name.substr(0, name.find('='));
    constexpr std::string_view prefix = "AWS_CONTAINER_CREDENTIALS_";
    return name == "AWS_ENDPOINT_URL" || name == "AWS_ACCESS_KEY_ID" ||
           name == "AWS_SECRET_ACCESS_KEY" || name == "AWS_SESSION_TOKEN" ||
           name.starts_with(prefix);
}

// Returns the specs with the task role's credentials wired in, or the failure to record. Without a
// credentials table or a task role the specs come back as they were, and reserved names are then
// not checked.
std::variant<std::vector<ContainerSpec>, StartFailure> TaskRuntime::credentialed(
    const std::string& task_arn, const NewTaskDefinition& definition,
    std::vector<ContainerSpec> specs) const {
    const auto& table = shared_->credentials;
    if (!table || !definition.task_role_arn) return specs;
    const std::string first = specs.empty() ? std::string() : specs.front().name;
    // All the specs are checked before a token is issued, so a task refused for its environment
    // never gets one.
    for (const auto& spec : specs) {
        for (const auto& variable : spec.env) {
            if (reserved(variable.first))
                return StartFailure{{}, first,
                                    "ResourceInitializationError: environment variable " +
                                        variable.first + " is reserved for task role credentials"};
        }
    }
    const auto& role = *definition.task_role_arn;
    std::string token;
    try {
        token = table->issue(task_arn, role);
    } catch (const models::workload::WorkloadCredentialError& error) {
        return StartFailure{{}, first,
                            "ResourceInitializationError: unable to assume task role " + role +
                                ": " + error.what()};
    }
    // One token serves the whole task; each spec is moved through attach and replaced by its
    // result.
    for (auto& spec : specs) spec = table->attach(std::move(spec), token);
    return specs;
}

namespace {

// What one start has brought up so far, and how to take it down again.
class StartSteps {
  public:
    // Keeps references to the engine client, the ports and the settings, so it must not outlive
    // them; start uses it as a local. relay_ is built from the member task_id_, since the
    // parameter has been moved from by then, which requires task_id_ to be declared before relay_.
    StartSteps(Containers& containers, relay::TaskPorts& ports, const RelaySettings& settings,
               std::string task_arn, std::string task_id)
        : containers_(containers),
          ports_(ports),
          settings_(settings),
          task_arn_(std::move(task_arn)),
          task_id_(std::move(task_id)),
          relay_(relay_name(task_id_)) {}

    const std::string& relay() const { return relay_; }
    const std::filesystem::path& directory() const { return directory_; }

    void make_directory() {
        directory_ = relay::make_directory(settings_.root, task_id_);
        // Set after the call, so when making the directory throws, take_down takes it that there
        // is none to remove.
        has_directory_ = true;
    }

    // With `out_port` the task also gets its way out to that port of the host.
    std::vector<relay::PortBinding> open_ports(const std::vector<relay::PortRequest>& requests,
                                               std::optional<std::uint16_t> out_port = {}) {
        return ports_.open(task_arn_, directory_, requests, out_port);
    }

    // Runs the relay; throws ClientError. A failed run may leave a container behind, which
    // `take_down` removes. With `out_port` the relay carries that port of the task out to the
    // server, and the containers' hosts file (the relay's, which they share) names the
    // emulator's host by its loopback address.
    void run_relay(const std::vector<std::uint16_t>& container_ports,
                   std::optional<std::uint16_t> out_port = {}) {
        auto spec = ContainerSpec::make(relay_, settings_.image);
        spec.labels.emplace_back("quoravin.ecs.task-arn", task_arn_);
        // stop finds containers by this label. Without an owner no label is set, and stop then has
        // nothing to look for.
        if (!settings_.owner.empty()) spec.labels.emplace_back(owner_label, settings_.owner);
        // The relay gets no network from the engine. Its namespace is the one the task's
        // containers join, and traffic between the host and the task passes through the mounted
        // relay directory.
        spec.network = "none";
        spec.mounts.push_back({directory_.string(), std::string(relay::mount_target), false});
        if (!settings_.user.empty()) spec.user = settings_.user;
        spec.command = relay::relay_arguments(container_ports, out_port);
        if (out_port) {
            spec.hosts.emplace_back(std::string(models::workload::container_host),
                                    std::string(models::workload::container_host_address));
        }
        // Set before the run, not after it, so that take_down also removes a container left by a
        // run that throws.
        relay_tried_ = true;
        containers_.run(spec);
    }

    // Waits for the relay's "ready"; an empty text when it came, else why not.
    std::string await_relay() {
        auto next_check = std::chrono::steady_clock::now() + relay_check_interval;
        std::optional<std::string> gone;
        // Called repeatedly while await_ready waits, so it asks the engine at most once per
        // interval and answers true in between. It returns false after noting in gone why the
        // relay can no longer become ready.
        auto keep_waiting = [&] {
            if (std::chrono::steady_clock::now() < next_check) return true;
            next_check = std::chrono::steady_clock::now() + relay_check_interval;
            try {
                auto info = containers_.inspect(relay_);
                if (info.state.kind == ContainerState::Kind::Running ||
                    info.state.kind == ContainerState::Kind::Created)
                    return true;
                gone = info.state.kind == ContainerState::Kind::Absent
                           ? std::string("the relay container is gone")
                           : "the relay exited with code " + std::to_string(info.state.exit_code);
            } catch (const ClientError&) {
                // A failed inspection says nothing about the relay, so the wait goes on; the ready
                // timeout still bounds it.
                return true;
            }
            return false;
        };
        if (relay::await_ready(directory_, settings_.ready_timeout, keep_waiting)) return {};
        // Nothing noted in gone means that the time ran out, with the relay not seen to have
        // stopped.
        if (!gone)
            return "no ready signal within " + std::to_string(settings_.ready_timeout.count()) +
                   " ms";
        // The relay's own last words explain more than an exit code. When the log is blank or
        // cannot be read, the text in gone is used.
        try {
            auto said = containers_.logs(relay_);
            auto line = telling_line(said);
            if (!line.empty()) return std::string(line);
        } catch (const ClientError&) {
        }
        return *gone;
    }

    // Removes the relay (when one was run) and then the directory (when the relay is gone or
    // never ran). True when both went.
    bool take_down() {
        // With a relay tried, the directory goes only after the container does. With none tried,
        // the directory can go at once, and when there is none there is nothing to do.
        if (relay_tried_) return retire_relay(containers_, settings_, task_id_);
        if (!has_directory_) return true;
        return remove_relay_directory(settings_, task_id_);
    }

  private:
    Containers& containers_;
    relay::TaskPorts& ports_;
    const RelaySettings& settings_;
    std::string task_arn_;
    std::string task_id_;
    std::string relay_;
    std::filesystem::path directory_;
    bool has_directory_ = false;
    bool relay_tried_ = false;
};

}  // namespace

// Brings the task up and reports failures through the task's record, not to the caller. Once the
// mounts are stored, each failing step must undo what came before it and then call fail, which
// also closes the ports and releases the credentials.
void TaskRuntime::start(const Region& region, const std::string& task_arn,
                        std::vector<ContainerSpec> specs, const NewTaskDefinition& definition,
                        const models::caller::Caller& launcher) const {
    auto& shared = *shared_;
    // Raised before any container can run, so that a stop from here on lists the containers even
    // if the host was cleared at the start.
    shared.started = true;
    const std::string task_id(models::ecs::last_segment(task_arn));
    // Failures that belong to no single container are put on the first one. The name is copied
    // here because specs is moved from just below.
    const std::string first = specs.empty() ? std::string() : specs.front().name;
    auto fail = [&](std::string container, std::string reason,
                    std::vector<ContainerInfo> started = {}, bool clean = true) {
        record_failed_start(region, task_arn,
                            StartFailure{std::move(started), std::move(container),
                                         std::move(reason), clean});
    };

    // Credentials, before anything runs: a refused role or a reserved variable stops the task
    // with nothing to take down.
    auto wired = credentialed(task_arn, definition, std::move(specs));
    if (auto* refused = std::get_if<StartFailure>(&wired)) {
        record_failed_start(region, task_arn, *refused);
        return;
    }
    specs = std::move(std::get<std::vector<ContainerSpec>>(wired));

    // EFS volumes: a refusal stops the task with nothing acquired; the mounts are kept (even
    // none) until the task's containers are gone.
    std::vector<volumes::RootWalk> walks;
    try {
        auto prepared = prepare_mounts(region, task_arn, definition, specs);
        // Taken out before the store, which clears them; the container loop needs them for its
        // second check.
        walks = std::move(prepared.walks);
        store_mounts(task_arn, std::move(prepared));
    } catch (const AwsError& error) {
        fail(first, "ResourceInitializationError: " + aws_text(error));
        return;
    }

    // A credentialed task reaches the workload endpoint's port through its relay.
    std::optional<std::uint16_t> out_port;
    if (shared.credentials && definition.task_role_arn)
        out_port = shared.credentials->endpoint().port;

    // Images, pulled for the execution role (or the launcher) and logged for the execution
    // role: a refusal stops the task before any pull.
    for (const auto& spec : specs) {
        auto refused =
            pull_refusal(shared.execution, definition.execution_role_arn, launcher, spec.image);
        if (!refused) {
            refused = log_refusal(shared.execution, definition.execution_role_arn, spec, task_arn);
        }
        if (refused) {
            release_mounts(task_arn);
            fail(spec.name, std::move(*refused));
            return;
        }
    }
    // Private registry credentials, read as the execution role before any pull; without them an
    // image outside the account's registry is pulled anonymously.
    for (std::size_t i = 0; i < specs.size() && i < definition.container_definitions.size(); ++i) {
        auto login = registry_credentials(shared.execution, definition.execution_role_arn,
                                          definition.container_definitions[i].credentials_parameter,
                                          region.name());
        if (auto* refused = std::get_if<std::string>(&login)) {
            release_mounts(task_arn);
            fail(specs[i].name, std::move(*refused));
            return;
        }
        specs[i].pull_credentials = std::get<0>(std::move(login));
    }
    for (auto& spec : specs) {
        try {
            // Comes after the pull check, which therefore sees the image name as the task
            // definition gives it, not the resolved one.
            spec.image = shared.images->resolve(spec.image);
        } catch (const AwsError& error) {
            release_mounts(task_arn);
            fail(spec.name, "CannotPullContainerError: " + aws_text(error));
            return;
        }
    }

    // The ports each container serves, by container position.
    std::vector<relay::PortRequest> requests;
    // Runs parallel to requests: owners[r] is the container that asked for request r. If container
    // 0 serves 80 and 443 and container 1 serves 8080, owners is {0, 0, 1}.
    std::vector<std::size_t> owners;
    std::vector<std::uint16_t> inner_ports;
    // The containers share the relay's network namespace, so a port number stands for one listener
    // in the whole task. Two plans for port 80 with different host ports give two requests but one
    // relay argument.
    std::set<std::uint16_t> seen;
    for (std::size_t i = 0; i < specs.size() && i < definition.container_definitions.size(); ++i) {
        for (const auto& plan :
             launch::port_plans(definition, definition.container_definitions[i])) {
            requests.push_back(relay::PortRequest{plan.container_port, plan.host_port});
            owners.push_back(i);
            if (seen.insert(plan.container_port).second) inner_ports.push_back(plan.container_port);
        }
    }

    // From here on, a failure path that follows a made directory calls take_down as well as
    // releasing the mounts.
    StartSteps steps(*shared.containers, shared.ports, shared.relay, task_arn, task_id);
    try {
        steps.make_directory();
    } catch (const ClientError& error) {
        release_mounts(task_arn);
        fail(first, "ResourceInitializationError: task relay: " + std::string(error.what()));
        return;
    }
    std::vector<relay::PortBinding> opened;
    try {
        opened = steps.open_ports(requests, out_port);
        // A database may have claimed a port since the launch was admitted; asked only now that
        // the port is bound, the task and an instance never both keep it.
        for (const auto& binding : opened) {
            // Thrown to the handler just below, so a port held by the server is treated like one
            // that could not be bound.
            if (shared.database_ports->held(binding.host_port))
                throw relay::PortError(binding.host_port, "the port is reserved by the server");
        }
    } catch (const relay::PortError& error) {
        std::string container = first;
        // Finds the container that asked for this host port. Requests without a fixed host port
        // cannot match, and the blame then stays on the first container.
        for (std::size_t r = 0; r < requests.size(); ++r)
            if (requests[r].host_port && *requests[r].host_port == error.host_port())
                container = specs[owners[r]].name;
        // No relay has run yet, so this removes just the directory. The ports already opened are
        // closed when the failure is recorded.
        steps.take_down();
        release_mounts(task_arn);
        fail(container, "CannotStartContainerError: " + std::string(error.what()));
        return;
    } catch (const ClientError& error) {
        steps.take_down();
        release_mounts(task_arn);
        fail(first, "ResourceInitializationError: task relay: " + std::string(error.what()));
        return;
    }
    std::vector<std::vector<NetworkBinding>> bindings(specs.size());
    // Relies on opened following the order of requests, so that owners[r] puts each binding with
    // the container that asked for it.
    for (std::size_t r = 0; r < opened.size() && r < owners.size(); ++r) {
        NetworkBinding binding;
        binding.container_port = opened[r].container_port;
        binding.host_port = opened[r].host_port;
        binding.bind_ip = "127.0.0.1";
        bindings[owners[r]].push_back(std::move(binding));
    }

    // The relay, first: the containers join its network namespace.
    std::string relay_failure;
    try {
        steps.run_relay(inner_ports, out_port);
        relay_failure = steps.await_relay();
    } catch (const ClientError& error) {
        // A failed run carries the tool's whole output; it is cut down to the one line that
        // explains the failure. Waiting without success fills the same variable, so both cases
        // share the path below.
        relay_failure = std::string(telling_line(tool_output(error.what())));
    }
    if (!relay_failure.empty()) {
        bool clean = steps.take_down();
        // No container that binds the mounts ran: they go even when the relay stays.
        release_mounts(task_arn);
        fail(first, "ResourceInitializationError: task relay: " + relay_failure, {}, clean);
        return;
    }

    // The containers, in order.
    std::vector<ContainerInfo> started;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto& spec = specs[i];
        // Joins the relay's namespace by container name, so the relay has to be running already
        // and has to outlast the containers.
        spec.network = "container:" + steps.relay();
        if (!shared.relay.owner.empty()) spec.labels.emplace_back(owner_label, shared.relay.owner);
        // What the container binds is walked again now: a link a workload planted since the
        // mount step is refused before the engine could follow it.
        try {
            volumes::recheck(walks, i);
        } catch (const AwsError& error) {
            // Containers started earlier may bind the mounts, so these are released only when each
            // of them was removed.
            const bool gone = discard(started);
            steps.take_down();
            if (gone) release_mounts(task_arn);
            fail(spec.name, "ResourceInitializationError: " + aws_text(error), std::move(started));
            return;
        }
        try {
            started.push_back(shared.containers->run(spec));
        } catch (const ClientError& error) {
            bool clean = true;
            try {
                // The container that failed is not in started, as run threw before returning its
                // info, so it is removed by name here; discard handles the earlier ones by id.
                shared.containers->remove(spec.name);
            } catch (const ClientError& leftover) {
                spdlog::debug("no leftover container {}: {}", spec.name, leftover.what());
                clean = false;
            }
            auto reason = start_reason(error.what());
            const bool gone = discard(started);
            steps.take_down();
            if (gone && clean) release_mounts(task_arn);
            fail(spec.name, std::move(reason), std::move(started), clean);
            return;
        }
    }

    auto now = shared.clock->now();
    // The decision is made inside the edit, on the task as it is at that moment. If a stop changed
    // the desired status while the containers came up, the task is left as it is and the start is
    // undone below.
    auto after = shared.state.edit_task(region, task_arn, [&](Task task) {
        if (task.desired_status != status::running) return task;
        return running(std::move(task), started, bindings, now);
    });
    if (after && after->desired_status == status::running) return;

    // A stop came during the start (or the task is gone): take it down again.
    if (discard(started)) release_mounts(task_arn);
    steps.take_down();
    // Passing no container list keeps the recorded containers and marks them stopped.
    record_stopped(region, task_arn, std::nullopt);
}

// Stops a task from its record; a task no longer in the state is ignored. Errors from the engine
// are logged and do not end the work, so the task is recorded as stopped even when a container
// could not be removed.
void TaskRuntime::halt(const Region& region, const std::string& task_arn) const {
    auto& shared = *shared_;
    auto task = shared.state.task(region, task_arn);
    if (!task) return;
    std::vector<TaskContainer> retired;
    bool ran = false;
    bool all_removed = true;
    for (const auto& container : task->containers) {
        // Without a runtime id no container was recorded as running. The relay is then left alone:
        // a start still under way finds the changed desired status at its end and takes its relay
        // down itself.
        ran = ran || container.runtime_id.has_value();
        bool removed = true;
        retired.push_back(retire(container, removed));
        all_removed = all_removed && removed;
    }
    // The relay goes last: until then the containers keep their network.
    if (ran) retire_relay(*shared.containers, shared.relay, task->task_id);
    // The mounts stay while a container that binds them may still be on the host.
    if (all_removed) release_mounts(task_arn);
    record_stopped(region, task_arn, std::move(retired));
}

// Stops and removes one container and returns its record as stopped. The removed flag turns false
// only when the removal failed; a container without a runtime id has nothing to remove and counts
// as removed.
TaskContainer TaskRuntime::retire(const TaskContainer& container, bool& removed) const {
    auto& containers = *shared_->containers;
    TaskContainer result = container;
    result.last_status = std::string(status::stopped);
    removed = true;
    if (!container.runtime_id) return result;
    const auto& id = *container.runtime_id;
    try {
        containers.stop(id);
    } catch (const ClientError& error) {
        // A failed stop does not end the work: the removal below is still tried.
        spdlog::warn("cannot stop {}: {}", container.runtime_name, error.what());
    }
    std::optional<std::int64_t> exit_code;
    try {
        // Read between stop and remove, as the exit code is lost with the container. It is taken
        // only from the Exited state, so a container that is still running yields none.
        auto info = containers.inspect(id);
        if (info.state.kind == ContainerState::Kind::Exited) exit_code = info.state.exit_code;
    } catch (const ClientError&) {
    }
    try {
        containers.remove(id);
    } catch (const ClientError& error) {
        spdlog::warn("cannot remove {}: {}", container.runtime_name, error.what());
        removed = false;
    }
    // An exit code recorded earlier, for example by an observation, wins over the one read now.
    if (!result.exit_code) result.exit_code = exit_code;
    return result;
}

// Common end of halt and of a start overtaken by a stop. The ports and credentials are given back
// before the state says stopped, so a reader who sees the task stopped can count on both having
// been let go.
void TaskRuntime::record_stopped(const Region& region, const std::string& task_arn,
                                 std::optional<std::vector<TaskContainer>> containers) const {
    auto& shared = *shared_;
    shared.ports.close(task_arn);
    if (shared.credentials) shared.credentials->release(task_arn);
    auto now = shared.clock->now();
    shared.state.edit_task(region, task_arn, [&](Task task) {
        if (containers) {
            task.containers = std::move(*containers);
        } else {
            for (auto& container : task.containers)
                container.last_status = std::string(status::stopped);
        }
        return stopped(std::move(task), now);
    });
}

void TaskRuntime::record_failed_start(const Region& region, const std::string& task_arn,
                                      const StartFailure& failure) const {
    auto& shared = *shared_;
    shared.ports.close(task_arn);
    if (shared.credentials) shared.credentials->release(task_arn);
    auto now = shared.clock->now();
    shared.state.edit_task(region, task_arn, [&](Task task) {
        // Sets the statuses and times first; the code below then adds the reasons.
        task = stopped(std::move(task), now);
        for (auto& container : task.containers) {
            container.last_status = std::string(status::stopped);
            // Matched by runtime name, the name the spec ran under. Other containers lose any
            // earlier reason, so the failure shows on the container that caused it.
            if (container.runtime_name == failure.container) {
                container.reason = failure.reason;
            } else {
                container.reason.reset();
            }
        }
        // A reason already on the task is kept, for example from a stop asked for during the
        // start, while the stop code is overwritten.
        if (!task.stopped_reason) task.stopped_reason = failure.reason;
        task.stop_code = std::string(stop_code::failed_to_start);
        return task;
    });
}

// Goes on after a failure so that one stubborn container does not leave the rest behind. True
// means that all went; an empty list is true as well, which lets a start that failed at its first
// container release its mounts.
bool TaskRuntime::discard(const std::vector<ContainerInfo>& containers) const {
    bool all = true;
    for (const auto& container : containers) {
        try {
            shared_->containers->remove(container.id);
        } catch (const ClientError& error) {
            spdlog::warn("cannot remove container {}: {}", container.id, error.what());
            all = false;
        }
    }
    return all;
}

void TaskRuntime::host_cleared(bool clear) const { shared_->cleared = clear; }

// Ends the labelled containers within the deadline and returns true when nothing is left over. On
// false the mounts registry is left as it is if containers may remain, since they could still bind
// those mounts.
bool TaskRuntime::stop(std::chrono::milliseconds deadline) const {
    auto& shared = *shared_;
    if (shared.relay.owner.empty()) return true;
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Even the listing waits no longer than the deadline; a late answer goes unread.
    auto listed = std::make_shared<std::vector<std::string>>();
    // Starts out as finished without failure, so when the listing is skipped the code below sees
    // an empty list and goes on to clear the mounts and directories.
    background::Bounded listing{.finished = true, .failure = {}};
    // With the host cleared at the start and no task started since, none carries the label.
    if (!shared.cleared || shared.started) {
        listing = background::run_bounded(
            [containers = shared.containers, owner = shared.relay.owner, listed] {
                *listed = containers->labelled(std::string(owner_label), owner);
            },
            deadline);
    }
    if (!listing.finished || listing.failure) {
        std::string why = "no answer in time";
        try {
            // Rethrown just to read its text. With no failure stored, the listing ran out of time
            // and the default text stands.
            if (listing.failure) std::rethrow_exception(listing.failure);
        } catch (const std::exception& error) {
            why = error.what();
        }
        spdlog::warn("cannot list the task containers to end ({}); the next start removes them",
                     why);
        return false;
    }
    // Read only after the listing is known to have finished; before that the other thread could
    // still be writing to it.
    const auto found = *listed;
    // Shared with the removal jobs for the same reason as the list: a late job may count after
    // this function has moved on.
    auto removed = std::make_shared<std::atomic<std::size_t>>(0);
    std::vector<std::function<void()>> removals;
    for (const auto& id : found) {
        removals.emplace_back([containers = shared.containers, id, removed] {
            try {
                containers->remove(id);
            } catch (const ClientError& error) {
                // A halt under way may have removed it first.
                if (!names_no_container(error)) {
                    spdlog::warn("cannot remove task container {}: {}", id, error.what());
                    return;
                }
            }
            ++*removed;
        });
    }
    // The removals get what the listing left of the deadline. With 5000 ms given and 1200 ms used,
    // 3800 ms remain; an overrun is raised to zero so that the duration is not negative.
    background::run_side_by_side(std::move(removals),
                                 std::max(end - std::chrono::steady_clock::now(),
                                          std::chrono::steady_clock::duration::zero()));
    // A removal that failed or has not finished did not count itself, so the difference is the
    // number of containers that may still exist.
    if (*removed < found.size()) {
        spdlog::warn("{} task containers are left to the next start",
                     found.size() - *removed);
        return false;
    }
    // No container binds the mounts any more; they go after the registry's lock.
    std::map<std::string, volumes::Prepared> mounts;
    {
        std::lock_guard lock(shared.mounts_mutex);
        mounts.swap(shared.mounts);
    }
    mounts.clear();
    try {
        relay::clear_directories(shared.relay.root);
    } catch (const ClientError& error) {
        spdlog::warn("cannot clear task relay directories: {}", error.what());
        return false;
    }
    return true;
}

// Asks the engine about all tasks in one call and returns changed copies; the state is not written
// here. A task that lost an essential container or its relay gets the desired status stopped, with
// its own last status left for whoever halts it.
std::vector<Task> TaskRuntime::observe(std::vector<Task> tasks) const {
    auto& shared = *shared_;
    std::vector<std::string> references;
    for (const auto& task : tasks) {
        for (const auto& container : task.containers)
            if (container.runtime_id && container.last_status == status::running)
                references.push_back(*container.runtime_id);
        // Added for each task, even one without running containers, so the list is empty only when
        // there are no tasks.
        references.push_back(relay_name(task.task_id));
    }
    if (references.empty()) return tasks;
    std::vector<ContainerInfo> infos;
    try {
        infos = shared.containers->inspect_all(references);
    } catch (const ClientError& error) {
        for (const auto& task : tasks)
            for (const auto& container : task.containers)
                if (container.runtime_id && container.last_status == status::running)
                    spdlog::warn("cannot inspect {}: {}", container.runtime_name, error.what());
        return tasks;
    }
    // The answers are matched by position, so a list of another length cannot be assigned to
    // containers and the tasks go back unchanged.
    if (infos.size() != references.size()) return tasks;

    const auto now = shared.clock->now();
    // Moves through the answers in the order in which the references were added, so the loop below
    // must use the same condition as the one above. A task with two running containers takes three
    // answers: two for them, then one for its relay.
    std::size_t next = 0;
    for (auto& task : tasks) {
        bool essential_stopped = false;
        for (auto& container : task.containers) {
            if (container.runtime_id && container.last_status == status::running)
                container = observed(std::move(container), infos[next++]);
            // Also counts an essential container that was already recorded as stopped, not just
            // one found stopped now.
            essential_stopped =
                essential_stopped || (container.essential && container.last_status == status::stopped);
        }
        const auto& relay = infos[next++];
        const bool relay_up = relay.state.kind == ContainerState::Kind::Running;
        // When both are down, the essential container gives the reason, as the one that explains
        // more to the user. The stop code is the same in both cases.
        if (essential_stopped || !relay_up) {
            task.desired_status = std::string(status::stopped);
            task.stopping_at = now;
            task.stop_code = std::string(stop_code::essential_exited);
            task.stopped_reason = std::string(essential_stopped ? essential_exited : relay_exited);
        }
    }
    return tasks;
}

Task TaskRuntime::observe(Task task) const {
    std::vector<Task> one;
    one.push_back(std::move(task));
    // The list version returns as many tasks as it was given, so front() is valid here.
    return std::move(observe(std::move(one)).front());
}

// Looks at one container without the task around it: the relay is not checked and the desired
// status is not touched. If the engine cannot be asked, the record comes back as it was.
TaskContainer TaskRuntime::observe_container(const TaskContainer& container) const {
    if (!container.runtime_id || container.last_status != status::running) return container;
    try {
        return observed(container, shared_->containers->inspect(*container.runtime_id));
    } catch (const ClientError& error) {
        spdlog::warn("cannot inspect {}: {}", container.runtime_name, error.what());
        return container;
    }
}

// The kind of failure is judged on the whole error, the message keeps one line. "docker run
// failed: Unable to find image 'a:1' locally\ndocker: manifest unknown.\nSee 'docker run --help'."
// gives "CannotPullContainerError: docker: manifest unknown."
std::string start_reason(std::string_view error) {
    return std::string(tells_of_failed_pull(error) ? "CannotPullContainerError: "
                                                   : "CannotStartContainerError: ") +
           std::string(telling_line(tool_output(error)));
}

Task running(Task task, const std::vector<ContainerInfo>& started,
             const std::vector<std::vector<NetworkBinding>>& bindings,
             models::date_time::Instant now) {
    // Pairs the task's containers with the started ones by position, so both must follow the order
    // of the task definition. Containers beyond the end of started keep their old record.
    for (std::size_t i = 0; i < task.containers.size() && i < started.size(); ++i) {
        auto& container = task.containers[i];
        container.runtime_id = started[i].id;
        container.last_status = std::string(status::running);
        container.network_bindings = i < bindings.size() ? bindings[i] : std::vector<NetworkBinding>{};
        container.private_ipv4_address = "127.0.0.1";
    }
    task.last_status = std::string(status::running);
    task.started_at = now;
    return task;
}

Task stopped(Task task, models::date_time::Instant now) {
    task.last_status = std::string(status::stopped);
    task.desired_status = std::string(status::stopped);
    // Keeps the time at which stopping began if it is already known, for example from an
    // observation; a task that failed to start gets the same instant for both times.
    if (!task.stopping_at) task.stopping_at = now;
    task.stopped_at = now;
    return task;
}

// Turns an engine state into the container's record. A container that has vanished leaves no exit
// code to read, so it gets a reason instead; Created and Running change nothing.
TaskContainer observed(TaskContainer container, const ContainerInfo& info) {
    switch (info.state.kind) {
        case ContainerState::Kind::Exited:
            container.last_status = std::string(status::stopped);
            container.exit_code = info.state.exit_code;
            break;
        case ContainerState::Kind::Absent:
            container.last_status = std::string(status::stopped);
            container.reason = std::string(removed_outside);
            break;
        case ContainerState::Kind::Created:
        case ContainerState::Kind::Running:
            break;
    }
    return container;
}

}  // namespace quoravin::services::ecs::runtime
