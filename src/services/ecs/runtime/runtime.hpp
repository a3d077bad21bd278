// TaskRuntime: realises ECS tasks as host containers. A task runs in a network namespace of its
// own: first its relay container ("quoravin-ecs-{id}.relay", no network but loopback), which
// reaches the task's TCP ports from the server's listeners through Unix sockets in the task's
// relay directory; then one container per container definition inside the relay's namespace.
//
// `start` takes a task that launch recorded "PROVISIONING" to "RUNNING", or records it
// "STOPPED" with "TaskFailedToStart"; `halt` stops and removes the containers, then the relay,
// and records the task "STOPPED"; `observe` folds what the host reports into task records for
// the refresh. Start and halt are blocking calls that a background runner makes; none of them
// has a time-out but the relay's readiness wait, and host failures never escape: they become
// stop reasons, container reasons or warnings in the log.
//
// A small copyable handle: every copy shares the adapter, the state, the open task ports and
// the settings. Safe to use from many threads at once; no lock is held across a host call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clients/containers.hpp"
#include "models/date_time.hpp"
#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/ecs/runtime/execution_access.hpp"
#include "services/ecs/state/state.hpp"
#include "services/ecs/volumes/volumes.hpp"
#include "services/images/image_resolution.hpp"
#include "services/invocation/database_ports.hpp"

namespace quoravin::services::ecs::credentials {
class TaskCredentials;
}

namespace quoravin::services::ecs::runtime {

using clients::containers::ContainerInfo;
using clients::containers::ContainerSpec;
using clients::containers::Containers;
using models::ecs::NetworkBinding;
using models::ecs::NewTaskDefinition;
using models::ecs::Task;
using models::ecs::TaskContainer;
using models::region::Region;

// The label that marks the containers and relays of one server process: its value is the
// process's owner text, so that a later process can remove what an earlier one left.
inline constexpr std::string_view owner_label = "quoravin.ecs.owner";
// The stop reason the refresh gives a task whose relay is gone.
inline constexpr std::string_view relay_exited = "Task relay exited";

// How task relays run.
struct RelaySettings {
    // The relay image; its entry point is the relay program.
    std::string image = "quoravin/ecs-relay:1";
    // Where the task relay directories live ({data dir}/ecs/relay); one "{task id}" each.
    std::filesystem::path root;
    // Where the staged binds of the tasks' EFS volumes live ({data dir}/ecs/volumes), one
    // "{task id}" each (volumes/staging.hpp); empty refuses every EFS volume.
    std::filesystem::path staging;
    // "uid:gid" the relay runs as: the server's own (the default when empty), so that the
    // server reaches its sockets.
    std::string user;
    // The value of `owner_label` on every container and relay.
    std::string owner;
    // How long the start waits for the relay to write its "ready" file.
    std::chrono::milliseconds ready_timeout{10'000};
};

// "quoravin-ecs-" + task id + ".relay".
std::string relay_name(std::string_view task_id);

// Whether a task with a task role may not set the environment variable: AWS_ENDPOINT_URL, the
// three key variables and every name that begins with "AWS_CONTAINER_CREDENTIALS_". Judges the
// text before the first "=", exactly and case-sensitively.
bool reserved(std::string_view name);

// Why a start failed.
struct StartFailure {
    // The containers already running, in start order (the relay not among them).
    std::vector<ContainerInfo> started_containers;
    // The host container name the failure is attributed to (its `runtimeName`).
    std::string container;
    std::string reason;
    // Whether the failing step left no container of its own behind.
    bool clean = true;
};

class TaskRuntime {
  public:
    TaskRuntime(std::shared_ptr<Containers> containers, images::ImageResolutionHandle images,
                state::EcsState state, clock::ClockHandle clock, RelaySettings relay);

    // The task-role credential table, kept for the start and the stop records; none by default.
    TaskRuntime& with_task_credentials(std::shared_ptr<credentials::TaskCredentials> credentials);

    // The EFS service whose file systems tasks mount; none by default (a task with mount points
    // then fails to start, "EFS runtime unavailable").
    TaskRuntime& with_efs(std::shared_ptr<const invocation::FileSystemMounts> efs);

    // What the execution role, or the launcher of a task without one, may do, asked before a
    // start pulls an image of the account's registry, writes awslogs output or reads registry
    // credentials, and where those are read (execution_access.hpp); no checks by default, and
    // then all go ahead.
    TaskRuntime& with_execution_access(ExecutionAccess access);
    // The host ports database instances hold; none by default. A start asks after it has bound
    // its host ports, and one that bound a held port lets them all go and fails.
    TaskRuntime& with_database_ports(std::shared_ptr<const invocation::DatabasePorts> ports);

    const RelaySettings& relay() const;

    // The mount step of a start: the EFS mounts of every container's mount points, staged below
    // the task's staging directory, their binds added to `specs` (volumes::prepare). Throws
    // AwsError, having released what it acquired.
    volumes::Prepared prepare_mounts(const Region& region, const std::string& task_arn,
                                     const NewTaskDefinition& definition,
                                     std::vector<ContainerSpec>& specs) const;
    // The task's mounts and staged binds are kept until its containers are gone: stored under its
    // ARN (what was stored there before is released), and released when the entry is taken out
    // (the binds first). The registry's lock is held only to put or take an entry; the handles
    // go after it is let go.
    void store_mounts(const std::string& task_arn, volumes::Prepared prepared) const;
    void release_mounts(const std::string& task_arn) const;
    // How many mounts the registry keeps for the task (none: 0).
    std::size_t mounts_kept(const std::string& task_arn) const;

    // The containers to run for a task: unchanged without a credential table or a task
    // role; else, once no container sets a reserved variable and IAM issued the task's token,
    // each with the credentials wiring. A refusal is a start failure attributed to the first
    // container, with no session issued for a reserved variable.
    std::variant<std::vector<ContainerSpec>, StartFailure> credentialed(
        const std::string& task_arn, const NewTaskDefinition& definition,
        std::vector<ContainerSpec> specs) const;

    // Brings the recorded task to "RUNNING", or records it "STOPPED": issues its credentials,
    // checks the execution role's image pulls and log writes, reads the containers' registry
    // credentials as the execution role, resolves the images, opens the task's
    // host ports (and, for a credentialed task, its way out to the workload endpoint), runs the
    // relay and awaits its readiness, then runs the containers in order. A stop requested meanwhile
    // (desired status no longer "RUNNING") tears the task down without ever recording it "RUNNING".
    // `specs` pair with the task's container records and `definition`'s container definitions by
    // position. `launcher` asked for the task: a definition without an execution role pulls the
    // account's images as she may.
    void start(const Region& region, const std::string& task_arn, std::vector<ContainerSpec> specs,
               const NewTaskDefinition& definition,
               const models::caller::Caller& launcher = {}) const;

    // Stops, inspects and removes each container of the task, then its relay, and records the
    // task "STOPPED" (closing its ports). A task not in the state: nothing at all.
    void halt(const Region& region, const std::string& task_arn) const;

    // One container of a halt: stop, inspect (exit code), remove. `removed` tells whether the
    // container is gone. A record that never ran is only marked "STOPPED".
    TaskContainer retire(const TaskContainer& container, bool& removed) const;

    // Records the task "STOPPED" with these container records (none: its own, each "STOPPED"),
    // closes its ports and releases its credentials. Stop code and reason stay.
    void record_stopped(const Region& region, const std::string& task_arn,
                        std::optional<std::vector<TaskContainer>> containers) const;
    // Records the failed start: "STOPPED", stop code "TaskFailedToStart", the reason on the
    // container it is attributed to (a stop reason already recorded stays the task's); closes
    // its ports and releases its credentials.
    void record_failed_start(const Region& region, const std::string& task_arn,
                             const StartFailure& failure) const;
    // Removes the containers; true when every one went.
    bool discard(const std::vector<ContainerInfo>& containers) const;

    // Told by the start once its leftovers pass is done: `clear` when it listed and removed
    // every container an earlier process left.
    void host_cleared(bool clear) const;

    // The end of serving: every container and relay that carries this process's owner label
    // removed side by side, waiting at most `deadline` (no owner: nothing). Once all are gone,
    // the kept mounts are released and the relay directories removed; otherwise what is left
    // stays for the next start's leftovers pass. Records and ports are not touched. True when
    // everything went. When the start cleared the host and no task has started since, no
    // container carries the label, and the engine is not asked.
    bool stop(std::chrono::milliseconds deadline) const;

    // The tasks as the host shows them now, for the refresh: one inspection of every running
    // container and every relay of the tasks together. A task whose essential container stopped
    // or whose relay is not running gets desired status "STOPPED", a stopping time and stop
    // code "EssentialContainerExited". The state is not touched.
    std::vector<Task> observe(std::vector<Task> tasks) const;
    // The same for one task.
    Task observe(Task task) const;
    // One container: inspected when it is "RUNNING" with a runtime id; unchanged otherwise or
    // when the inspection fails (a warning).
    TaskContainer observe_container(const TaskContainer& container) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The stop reason of a failed container run from the adapter's error text: of the tool's output
// (after the adapter's "… run failed: "), the last line that is neither blank nor docker's
// "Run 'docker …" or "See 'docker …" hint, after
// "CannotPullContainerError: " when the text tells of a failed pull (an engine's pull error, or
// docker's "Unable to find image '…' locally" with no "Status: " line after it), else after
// "CannotStartContainerError: ".
std::string start_reason(std::string_view error);

// The task "RUNNING" since `now`: each container record paired by position with its started
// container (runtime id) and its bindings, its address "127.0.0.1".
Task running(Task task, const std::vector<ContainerInfo>& started,
             const std::vector<std::vector<NetworkBinding>>& bindings,
             models::date_time::Instant now);

// The task "STOPPED" at `now` (desired status too); a stopping time already set stays.
Task stopped(Task task, models::date_time::Instant now);

// The container record with the inspected state folded in: exited → "STOPPED" with the exit
// code; absent → "STOPPED", "Container was removed outside of ECS"; otherwise unchanged.
TaskContainer observed(TaskContainer container, const ContainerInfo& info);

}  // namespace quoravin::services::ecs::runtime
