/*
 * Runs a task runtime's start, halt and observe against a scripted container adapter, with real
 * loopback sockets and a temporary data directory. The tests compare the recorded task, the
 * adapter's runs and calls, and what is left on disk. A World holds one runtime with its state,
 * clock and adapter: launch records a task and returns its specs, start hands them to the runtime,
 * and request_stop records a stop that halt or a running start then acts on. launch has to come
 * first, because it fills in the definition that start dereferences. Tables that start tasks build
 * a fresh World per case, since every world uses the same task id and therefore the same container
 * names.
 */
#include "services/ecs/runtime/runtime.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "clients/unique_fd.hpp"
#include "models/error.hpp"
#include "services/ecs/credentials/credentials.hpp"
#include "services/ecs/launch/launch.hpp"
#include "services/ecs/relay/directory.hpp"
#include "services/efs/efs.hpp"
#include "services/invocation/secret_values.hpp"
#include "test_support/ci.hpp"
#include "test_support/database_ports.hpp"
#include "test_support/ecs_containers.hpp"
#include "test_support/efs_world.hpp"
#include "test_support/temp_directory.hpp"
#include "test_support/workload_sessions.hpp"

namespace quoravin::services::ecs::runtime {
namespace {
namespace runtime_cases {

using clients::UniqueFd;
using clients::containers::ContainerState;
using models::ecs::ContainerDefinition;
using models::ecs::PortMapping;
using models::ecs::TaskDefinition;
using test_support::EcsContainers;

// Fixed, so that container names, the relay directory, the staging directory and the log stream
// can be written down as expected values before a start runs.
constexpr const char* task_id = "0123456789abcdef0123456789abcdef";
const std::string task_arn =
    std::string("arn:aws:ecs:eu-west-1:000000000000:task/demo/") + task_id;
// Spelled out instead of taken from relay_name, so a change of that format fails the tests that
// look up runs, errors and removals by this name. It can stand beside relay::relay_arguments,
// because lookup of a word before :: skips variables.
const std::string relay = std::string("quoravin-ecs-") + task_id + ".relay";
// The engine name of a container definition. A container that ran is addressed by its id, which
// the adapter makes as "id-" plus this name; one whose run failed has no id and is removed by this
// name. Scripted failures must therefore use the form that the step will use.
std::string host_name(const std::string& container) {
    return std::string("quoravin-ecs-") + task_id + "-" + container;
}

// ECR URIs ("ecr/…") become local registry references; "gone/…" names no repository.
class Images final : public images::ImageResolution {
  public:
    // Stands between the definition's image and the image that is run. A name with neither prefix
    // comes back unchanged, so the registry URIs of the execution-role tests reach the adapter as
    // they were written.
    std::string resolve(std::string_view image) const override {
        // The start turns code and message into the stop reason "CannotPullContainerError:
        // RepositoryNotFoundException: The repository gone does not exist", which two failure
        // tables compare, so the text here and there must change together.
        if (image.starts_with("gone/"))
            throw AwsError("RepositoryNotFoundException", "The repository gone does not exist", 400);
        // Cuts the four characters "ecr/": "ecr/web:1" leaves "web:1" and resolves to
        // "localhost:5000/web:1".
        if (image.starts_with("ecr/")) return "localhost:5000/" + std::string(image.substr(4));
        return std::string(image);
    }
};

// Leaves everything but name, image and ports at its default. Tests rely on the default of
// `essential`: the observe table clears it for "side" and expects the exit of "app" to stop the
// task.
ContainerDefinition container(std::string name, std::vector<PortMapping> ports = {}) {
    ContainerDefinition c;
    c.name = std::move(name);
    c.image = "quoravin-test/http";
    c.port_mappings = std::move(ports);
    return c;
}

// Whether something accepts connections on 127.0.0.1:port.
bool listening(std::uint16_t port) {
    // Closed when the function returns, so a probe leaves no connection open behind it.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a loopback connect from the listen backlog without waiting for an
    // accept. True thus shows that a listener is bound to the port, not that a container answers
    // behind it.
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A port of 127.0.0.1 held by the test.
struct HeldPort {
    // Binds without naming a port and then asks the kernel which one it chose, so tests that run
    // side by side do not compete for a fixed number.
    HeldPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The zeroed sin_port is what makes bind pick a free port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads this as the room in `address` and writes back the length it used, so
        // it has to be a variable and not a sizeof expression.
        socklen_t size = sizeof address;
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size);
        ::listen(fd.get(), 4);
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
        // The kernel reports the port in network byte order; the bindings and the expected reasons
        // use host order.
        port = ntohs(address.sin_port);
    }
    // The port is taken for as long as this is open. Assigning an empty UniqueFd closes it, which
    // leaves the test with a port number that was free a moment before and that the start can
    // bind.
    UniqueFd fd;
    std::uint16_t port = 0;
};

// The runtime under test with everything it depends on. The members are public so that a case can
// script the adapter or set roles and volumes before the start. The state observer captures
// `this`, so a World has to stay where it was built.
class World {
  public:
    // The runtime takes its copy of `state` here, before the observer below is registered. Its
    // records are announced all the same, because copies of the handle share one state.
    World() : runtime(containers, std::make_shared<Images>(), state, clock, settings()) {
        containers->strict_removal = true;
        // Gathers the announced statuses in order, so a test can show that "RUNNING" was never
        // announced, which the final record alone could not tell. A detail without a status adds
        // an empty text instead of throwing.
        state.observe([this](const Region&, std::vector<std::string>, nlohmann::json detail) {
            announced.push_back(detail.value("status", ""));
        });
    }

    // Runs while `runtime` is being initialised, so it may use only members declared before that
    // one; it needs `data`.
    RelaySettings settings() {
        RelaySettings relay_settings;
        // directory() builds the same path plus the task id; if the two part, the checks that the
        // relay directory is gone would pass without looking at it.
        relay_settings.root = data.path() / "ecs" / "relay";
        // Must not be empty, since an empty staging path refuses every EFS volume. The EFS world's
        // staged() and staging_empty() repeat this path.
        relay_settings.staging = data.path() / "ecs" / "volumes";
        relay_settings.user = "1000:1000";
        relay_settings.owner = "owner-1";
        // Bounds a start whose relay does not write its ready file; shorter than the default of
        // ten seconds, which keeps such a failing test short.
        relay_settings.ready_timeout = std::chrono::milliseconds(3000);
        return relay_settings;
    }

    // Records the task of these containers "PROVISIONING" and returns their `ContainerSpec`s.
    std::vector<ContainerSpec> launch(std::vector<ContainerDefinition> definitions) {
        // Held by a shared pointer because `definition` keeps it after this call and start reads
        // it again through there.
        auto body = std::make_shared<models::ecs::NewTaskDefinition>();
        body->family = "web";
        body->container_definitions = std::move(definitions);
        // Roles and volumes are read here, so a test has to set them before launch; a later change
        // does not reach the recorded definition.
        body->task_role_arn = task_role;
        body->execution_role_arn = execution_role;
        body->volumes = volumes;
        definition.task_definition_arn = "arn:aws:ecs:eu-west-1:000000000000:task-definition/web:1";
        definition.revision = 1;
        definition.definition = body;
        launch::TaskIdentity identity{task_id, task_arn,
                                      "arn:aws:ecs:eu-west-1:000000000000:cluster/demo", {}};
        // One ARN per definition, "c0", "c1" and so on, so that the plan has one for each
        // container record.
        for (std::size_t i = 0; i < body->container_definitions.size(); ++i)
            identity.container_arns.push_back("c" + std::to_string(i));
        // Planned before the specs are made, because each spec needs the runtime name that the
        // plan gave its container record.
        auto task = launch::plan(std::move(identity), definition, {}, clock->now());
        // Filled in definition order. The runtime pairs specs, container records and definitions
        // by position, so an index has to mean the same container in all three.
        std::vector<ContainerSpec> specs;
        for (std::size_t i = 0; i < body->container_definitions.size(); ++i)
            specs.push_back(launch::spec(task, definition, body->container_definitions[i], nullptr,
                                         task.containers[i].runtime_name));
        // The runtime finds the task by its ARN in this state, so it must be there before start.
        // Putting it also gives the first announcement, "PROVISIONING".
        state.with(region, [&](state::RegionState& r) { r.put_task(task); });
        return specs;
    }

    // Blocks until the task is recorded "RUNNING" or "STOPPED", so tests read the record right
    // afterwards with no waiting. In world.start(world.launch(...)) the argument is evaluated
    // first, so the definition dereferenced here is already set.
    void start(std::vector<ContainerSpec> specs) {
        runtime.start(region, task_arn, std::move(specs), *definition.definition, launcher);
    }
    // Returns a copy of the record as it is now. Tests call it again after a halt, because an
    // earlier copy does not change. The task must be in the state, since the optional is
    // dereferenced unchecked.
    Task task() { return *state.task(region, task_arn); }
    std::filesystem::path directory() const { return data.path() / "ecs" / "relay" / task_id; }
    // Records the wish to stop and leaves the containers alone: last_status stays as it was until
    // halt, or a start still under way, takes the task down. Code, reason and stopping time set
    // here survive that teardown, except that a start which fails replaces the code.
    void request_stop(const std::string& reason) {
        state.edit_task(region, task_arn, [&](Task t) {
            t.desired_status = "STOPPED";
            t.stop_code = "UserInitiated";
            t.stopped_reason = reason;
            t.stopping_at = clock->now();
            return t;
        });
    }

    // Declared first because settings() reads its path while `runtime` is initialised; members are
    // built in declaration order and destroyed in reverse, so the directory also goes after the
    // runtime.
    test_support::TempDirectory data;
    std::shared_ptr<EcsContainers> containers = std::make_shared<EcsContainers>();
    // Moves only when a test advances it, so times can be compared for equality. `state` is
    // initialised from it and has to follow it.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'700'000'000)));
    state::EcsState state{clock};
    Region region{"eu-west-1"};
    TaskDefinition definition;
    // The task and execution roles and the volumes of the definitions `launch` records.
    std::optional<std::string> task_role;
    // Without a value the definition names no execution role, and then the launcher's rights
    // decide about pulls from the account's registry.
    std::optional<std::string> execution_role;
    std::vector<nlohmann::json> volumes;
    // Who launched the task `start` starts.
    models::caller::Caller launcher;
    // Every announced status in order, the one from launch included.
    std::vector<std::string> announced;
    // Stays the last member: its initialiser reads the adapter, the state, the clock and, through
    // settings(), the data directory, which must all exist by then.
    TaskRuntime runtime;
};

// The whole life of a task, from launch through serving to halt. The order of `runs` is part of
// what is tested: the relay owns the network namespace that the containers join, so it has to be
// running before them.
TEST(EcsTaskStart, RunsTheRelayThenTheContainersInItsNamespaceAndServesTheirPorts) {
    World world;
    // One container with a port and one without. The relay's arguments then hold just 8080, "app"
    // gets one binding with a port the kernel picks, and "side" gets none.
    auto specs = world.launch({container("app", {PortMapping{8080, std::nullopt, "tcp"}}),
                               container("side")});
    world.start(std::move(specs));

    const auto& runs = world.containers->runs;
    // The relay plus two containers. It is an ASSERT because the lines below index into the list.
    ASSERT_EQ(runs.size(), 3u);
    const auto& relay_run = runs[0];
    EXPECT_EQ(relay_run.name, relay);
    EXPECT_EQ(relay_run.image, "quoravin/ecs-relay:1");
    // The relay has no network but loopback; traffic comes in through the Unix sockets in the
    // directory mounted at /relay.
    EXPECT_EQ(relay_run.network, "none");
    EXPECT_EQ(relay_run.user, "1000:1000");
    ASSERT_EQ(relay_run.mounts.size(), 1u);
    EXPECT_EQ(relay_run.mounts[0].source, world.directory().string());
    EXPECT_EQ(relay_run.mounts[0].target, "/relay");
    EXPECT_EQ(relay_run.command, relay::relay_arguments({8080}));
    // The relay is included on purpose: a later process finds leftovers by this label, and one
    // without it would stay on the host.
    for (const auto& run : runs) {
        EXPECT_NE(std::find(run.labels.begin(), run.labels.end(),
                            std::pair<std::string, std::string>(owner_label, "owner-1")),
                  run.labels.end())
            << run.name;
    }
    // Starts at 1 to skip the relay, which is the one run that does not join another container's
    // namespace.
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].network, "container:" + relay);
        // Docker rejects published ports on a container that joins another one's network, so the
        // ports must appear in the relay's arguments and not here.
        EXPECT_TRUE(runs[i].ports.empty() && runs[i].published.empty());
        // The relay runs as the server's user; a container whose definition asks for nothing keeps
        // the user of its image.
        EXPECT_FALSE(runs[i].user);
    }

    auto task = world.task();
    EXPECT_EQ(task.last_status, "RUNNING");
    EXPECT_EQ(task.started_at, world.clock->now());
    ASSERT_EQ(task.containers.size(), 2u);
    EXPECT_EQ(task.containers[0].runtime_id, "id-" + host_name("app"));
    EXPECT_EQ(task.containers[0].private_ipv4_address, "127.0.0.1");
    ASSERT_EQ(task.containers[0].network_bindings.size(), 1u);
    // A copy, not a reference, because `task` is assigned again after the halt while the host port
    // is still needed to check that it was closed.
    const auto binding = task.containers[0].network_bindings[0];
    EXPECT_EQ(binding.container_port, 8080);
    EXPECT_EQ(binding.bind_ip, "127.0.0.1");
    EXPECT_EQ(binding.protocol, "tcp");
    // The server's own listener accepts here; the scripted adapter runs no program behind it.
    EXPECT_TRUE(listening(binding.host_port));
    EXPECT_TRUE(task.containers[1].network_bindings.empty());
    // One announcement per status, with nothing between the two, although the start runs three
    // containers in the meantime.
    EXPECT_EQ(world.announced, (std::vector<std::string>{"PROVISIONING", "RUNNING"}));

    // The request comes first so that the halt finds a stop code and reason on record; both must
    // come through unchanged.
    world.request_stop("bye");
    world.runtime.halt(world.region, task_arn);
    task = world.task();
    EXPECT_EQ(task.last_status, "STOPPED");
    EXPECT_EQ(task.stop_code, "UserInitiated");
    for (const auto& c : task.containers) {
        EXPECT_EQ(c.last_status, "STOPPED");
        // 128 + 15, the usual exit code of a process ended by SIGTERM, which is what a stopped
        // container reports.
        EXPECT_EQ(c.exit_code, 143);
    }
    // Each container stopped, inspected and removed in turn; the relay last.
    auto calls = world.containers->noted();
    // Takes the last seven calls: stop, inspect and rm for each of two containers make six, and
    // the relay's rm is the seventh. What comes before belongs to the start.
    std::vector<std::string> halt_calls(calls.end() - 7, calls.end());
    const auto app = "id-" + host_name("app"), side = "id-" + host_name("side");
    // The inspection has to sit between stop and rm: earlier there is no exit code yet, and after
    // the removal nothing is left to ask. The relay goes last because the containers live in its
    // network namespace.
    EXPECT_EQ(halt_calls, (std::vector<std::string>{"stop " + app, "inspect " + app, "rm " + app,
                                                    "stop " + side, "inspect " + side, "rm " + side,
                                                    "rm " + relay}));
    // Shows that the halt closed the server's listener and did not just mark the record.
    EXPECT_FALSE(listening(binding.host_port));
    EXPECT_FALSE(std::filesystem::exists(world.directory()));
}

TEST(EcsTaskStart, FixedHostPortIsServedAsGiven) {
    World world;
    HeldPort free_one;
    const auto port = free_one.port;
    // Let go only now, so the number is one the kernel found free; held any longer, it would make
    // the start's own bind fail, as the "fixed host port taken" case below shows.
    free_one.fd = UniqueFd();
    world.start(world.launch({container("app", {PortMapping{8080, port, "tcp"}})}));
    auto task = world.task();
    ASSERT_EQ(task.last_status, "RUNNING");
    ASSERT_EQ(task.containers[0].network_bindings.size(), 1u);
    EXPECT_EQ(task.containers[0].network_bindings[0].host_port, port);
}

// A failure at each step of the start: the task ends "STOPPED", "TaskFailedToStart", the reason
// on the container it concerns, and nothing of it is left: no container, no relay, no
// directory, no port.
TEST(EcsTaskStart, FailureAtEachStepLeavesNothing) {
    // Holds its port through every case, so the start that asks for this fixed port cannot bind
    // it.
    HeldPort busy;
    const std::string pull_denied =
        "docker: Error response from daemon: pull access denied for quoravin-test/absent, "
        "repository does not exist or may require 'docker login'\n"
        "Run 'docker run --help' for more information";
    // `arrange` works on the adapter or on the definitions before they are launched. `runs` lists
    // every attempted run by name, the failing one included, so it also shows how far the start
    // came: an empty list means that it failed before the relay.
    const struct {
        std::string name;
        std::function<void(World&, std::vector<ContainerDefinition>&)> arrange;
        // Only the beginning is compared, because the failed bind ends with the system's own error
        // text, which is not fixed here.
        std::string reason_prefix;
        std::string failing;  // container name
        std::vector<std::string> runs;
    } cases[] = {
        {"image resolution",
         [](World&, std::vector<ContainerDefinition>& d) { d[1].image = "gone/side"; },
         "CannotPullContainerError: RepositoryNotFoundException: The repository gone does not exist",
         "side",
         {}},
        {"fixed host port taken",
         [&](World&, std::vector<ContainerDefinition>& d) {
             // The port belongs to "side", so the reason has to land there, although "app" also
             // needs a port and is listed first.
             d[1].port_mappings = {PortMapping{9000, busy.port, "tcp"}};
         },
         "CannotStartContainerError: host port " + std::to_string(busy.port) + ": ",
         "side",
         {}},
        {"relay run",
         [](World& w, std::vector<ContainerDefinition>&) {
             // The adapter fails this run with the given text. What stands up to "run failed: "
             // and the "See 'docker" hint line are both expected to be dropped from the reason. A
             // relay failure belongs to no container of the definition and goes to the first one,
             // "app".
             w.containers->run_errors[relay] =
                 "/usr/bin/docker run failed: docker: Error response from daemon: No such image: quoravin/ecs-relay:1.\n"
                 "See 'docker run --help'.";
         },
         "ResourceInitializationError: task relay: docker: Error response from daemon: No such "
         "image: quoravin/ecs-relay:1.",
         "app",
         {relay}},
        {"relay run that created nothing",
         [](World& w, std::vector<ContainerDefinition>&) {
             // In the other failing runs the engine leaves a container behind that the start has
             // to remove. Here there is none, and the failure must still be recorded with its own
             // reason.
             w.containers->leave_behind = false;
             w.containers->run_errors[relay] = "docker run failed: invalid mount config";
         },
         "ResourceInitializationError: task relay: invalid mount config",
         "app",
         {relay}},
        {"relay exits before it is ready",
         [](World& w, std::vector<ContainerDefinition>&) {
             // The relay runs but writes no ready file and exits with 1. The reason then comes
             // from its log, which is the only place that says why.
             w.containers->relay_writes_ready = false;
             w.containers->log = "quoravin-ecs-relay: cannot listen on in-8080: Permission denied\n";
             w.containers->exits_on_run[relay] = 1;
         },
         "ResourceInitializationError: task relay: quoravin-ecs-relay: cannot listen on in-8080: "
         "Permission denied",
         "app",
         {relay}},
        {"second container run",
         [&](World& w, std::vector<ContainerDefinition>&) {
             // The third run fails while the relay and "app" are already up, so both must be taken
             // down again along with what the failed run left.
             w.containers->run_errors[host_name("side")] = pull_denied;
         },
         "CannotPullContainerError: docker: Error response from daemon: pull access denied for "
         "quoravin-test/absent, repository does not exist or may require 'docker login'",
         "side",
         {relay, host_name("app"), host_name("side")}},
        {"memory limit",
         [&](World& w, std::vector<ContainerDefinition>& d) {
             // The refusal is scripted with the next line; the case checks that a text without a
             // "run failed: " lead goes into the reason whole.
             d[0].memory = 0;
             w.containers->run_errors[host_name("app")] = "invalid memory limit 0";
         },
         "CannotStartContainerError: invalid memory limit 0",
         "app",
         {relay, host_name("app")}},
    };
    for (const auto& c : cases) {
        World world;
        std::vector<ContainerDefinition> definitions{
            container("app", {PortMapping{8080, std::nullopt, "tcp"}}), container("side")};
        // Has to run before launch, which copies the definitions into the recorded task.
        c.arrange(world, definitions);
        world.start(world.launch(definitions));

        auto task = world.task();
        EXPECT_EQ(task.last_status, "STOPPED") << c.name;
        EXPECT_EQ(task.desired_status, "STOPPED") << c.name;
        EXPECT_EQ(task.stop_code, "TaskFailedToStart") << c.name;
        EXPECT_TRUE(task.stopped_reason && task.stopped_reason->starts_with(c.reason_prefix))
            << c.name << ": " << task.stopped_reason.value_or("(none)");
        EXPECT_EQ(task.stopped_at, world.clock->now()) << c.name;
        for (const auto& container : task.containers) {
            EXPECT_EQ(container.last_status, "STOPPED") << c.name;
            // Compares two truth values: a reason must be present on the container at fault and
            // absent on the other.
            EXPECT_EQ(container.reason.has_value(), container.name == c.failing)
                << c.name << " " << container.name;
        }
        std::vector<std::string> ran;
        for (const auto& run : world.containers->runs) ran.push_back(run.name);
        EXPECT_EQ(ran, c.runs) << c.name;
        // Goes over every attempted run, the relay among them, so a container left by a failed run
        // shows as well.
        for (const auto& name : ran) EXPECT_FALSE(world.containers->exists(name)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(world.directory())) << c.name;
        // Looks at the announcements and not at the record, which ends "STOPPED" even if the task
        // had been shown running for a moment.
        EXPECT_EQ(std::count(world.announced.begin(), world.announced.end(), "RUNNING"), 0)
            << c.name;
    }
}

// A database may claim a port between the launch's admission and the start's bind: the start
// asks once its ports are bound, lets them go and fails, fixed port or one the kernel chose.
TEST(EcsTaskStart, AHostPortADatabaseHoldsOnceBoundIsLetGoAndFailsTheStart) {
    // With a fixed port the test knows which number to hold. With a port the kernel chooses it
    // cannot know, so every port is held.
    for (const bool fixed : {true, false}) {
        World world;
        auto databases = std::make_shared<test_support::HeldDatabasePorts>();
        world.runtime.with_database_ports(databases);
        HeldPort free_one;
        const auto port = free_one.port;
        // Freed so that the start's bind succeeds and the refusal can come only from the question
        // asked after it.
        free_one.fd = UniqueFd();
        if (fixed) {
            databases->hold(port);
        } else {
            databases->hold_every_port();
        }
        world.start(world.launch(
            {container("app"),
             container("side",
                       {PortMapping{9000, fixed ? std::optional(port) : std::nullopt, "tcp"}})}));
        const auto task = world.task();
        EXPECT_EQ(task.last_status, "STOPPED") << fixed;
        EXPECT_EQ(task.stop_code, "TaskFailedToStart") << fixed;
        const std::string reason = task.stopped_reason.value_or("");
        // For a port the kernel chose, the number in the middle is unknown, so only both ends are
        // compared; the fixed case below compares the whole text.
        EXPECT_TRUE(reason.starts_with("CannotStartContainerError: host port ") &&
                    reason.ends_with(": the port is reserved by the server"))
            << reason;
        if (fixed) {
            EXPECT_EQ(reason, "CannotStartContainerError: host port " + std::to_string(port) +
                                  ": the port is reserved by the server");
            // Index 1 is "side", which asked for the port; "app" before it has none.
            EXPECT_EQ(task.containers.at(1).reason, std::optional<std::string>(reason));
            // The start had bound this port before it asked, so a listener here would mean that it
            // was not let go.
            EXPECT_FALSE(listening(port));
        }
        // Ports are bound and checked before the relay runs, so a refusal costs no container.
        EXPECT_TRUE(world.containers->runs.empty()) << fixed;
        EXPECT_FALSE(std::filesystem::exists(world.directory())) << fixed;
    }
}

// A world whose runtime holds a credential table for the endpoint http://h:4566.
struct CredentialedWorld : World {
    // The role is set in the constructor, so it is in place before the test calls launch. The base
    // World and the members below are built before this body runs, which is why the table can
    // already take the world's clock.
    CredentialedWorld() {
        task_role = role;
        runtime.with_task_credentials(table);
    }
    std::string role = "arn:aws:iam::000000000000:role/task";
    std::shared_ptr<test_support::FakeWorkloadSessions> sessions =
        std::make_shared<test_support::FakeWorkloadSessions>(clock);
    // Sequential ids make the token predictable, so the test can write the whole credentials URI
    // down in advance.
    std::shared_ptr<credentials::TaskCredentials> table =
        std::make_shared<credentials::TaskCredentials>(
            workload_identity::WorkloadCredentialSource{"http://h:4566", sessions},
            std::make_shared<ids::SequentialIds>(), clock);
};

// A world whose runtime mounts the file system of an EFS on a scratch root, as volume "data".
struct EfsTaskWorld : World {
    // The file system is created first, because the volume has to carry the id it was given. The
    // region matches that of the world's task.
    EfsTaskWorld() {
        efs_world.started();
        fs = efs_world.efs->create(Region("eu-west-1"), {{"CreationToken", "one"}})["FileSystemId"]
                 .get<std::string>();
        volumes = {{{"name", "data"}, {"efsVolumeConfiguration", {{"fileSystemId", fs}}}}};
        // The test's EFS outlives the runtime's use of it.
        runtime.with_efs(std::shared_ptr<const efs::Efs>(efs_world.efs.get(), [](const efs::Efs*) {}));
    }
    // "app" mounting the file system at /mnt/data (`root` inside it), and "side" mounting nothing.
    std::vector<ContainerDefinition> definitions(const std::string& root = "/") {
        // Changes the volume list that launch reads, so it must be called before launch. A case
        // that edits the volume further has to do so after this call and before launch.
        volumes[0]["efsVolumeConfiguration"]["rootDirectory"] = root;
        auto app = container("app");
        app.submitted["mountPoints"] =
            nlohmann::json::array({{{"sourceVolume", "data"}, {"containerPath", "/mnt/data"}}});
        return {app, container("side")};
    }
    // The count kept by the EFS service. Tests compare it with the runtime's own mounts_kept,
    // since a mount dropped from one and not the other would be a leak.
    std::size_t counted() const { return efs_world.efs->mounts_of(efs::key_of("eu-west-1", fs)); }
    std::filesystem::path backing() const { return efs_world.backing("eu-west-1", fs); }
    // Where the task's first volume is staged for the engine.
    std::filesystem::path staged() const { return data.path() / "ecs" / "volumes" / task_id / "0"; }
    // A start that failed before it staged anything may not even have made the directory, so a
    // missing one counts as empty.
    bool staging_empty() const {
        const auto root = data.path() / "ecs" / "volumes";
        return !std::filesystem::exists(root) || std::filesystem::is_empty(root);
    }

    test_support::EfsWorld efs_world;
    std::string fs;
};

// Follows one mount from the start through a halt that cannot finish to one that can. The mount
// may be released only once every container of the task is gone, because until then one of them
// could still have it bound.
TEST(EcsTaskVolumes, MountsAreKeptWhileTheContainersMayBindThem) {
    EfsTaskWorld world;
    QUORAVIN_REQUIRE_ROOT("binds need a server running as root");
    std::filesystem::create_directories(world.backing() / "site");
    test_support::write_file(world.backing() / "site" / "index", "site");
    world.start(world.launch(world.definitions("/site")));
    ASSERT_EQ(world.task().last_status, "RUNNING");
    const auto& runs = world.containers->runs;
    ASSERT_EQ(runs.size(), 3u);
    // Index 1 is "app", as index 0 is the relay. Its mount names the staged bind, not the
    // directory in the file system's backing store.
    ASSERT_EQ(runs[1].mounts.size(), 1u);
    EXPECT_EQ(runs[1].mounts[0].source, world.staged().string());
    EXPECT_EQ(test_support::read_file(world.staged() / "index"), "site");
    EXPECT_EQ(runs[1].mounts[0].target, "/mnt/data");
    EXPECT_FALSE(runs[1].mounts[0].read_only);
    // The definition names no user; the container with the EFS mount is run as 0:0, while "side"
    // without a mount is left unset.
    EXPECT_EQ(runs[1].user, "0:0");
    EXPECT_TRUE(runs[2].mounts.empty());
    EXPECT_FALSE(runs[2].user);
    EXPECT_EQ(world.runtime.mounts_kept(task_arn), 1u);
    EXPECT_EQ(world.counted(), 1u);

    // A halt that cannot remove a container keeps the mounts; a later one that can, releases.
    world.request_stop("bye");
    // By id, because this container ran and was given one.
    world.containers->fail_remove.insert("id-" + host_name("side"));
    world.runtime.halt(world.region, task_arn);
    // The record says "STOPPED" even though a container is still on the host; only the kept mount
    // tells that something remains.
    EXPECT_EQ(world.task().last_status, "STOPPED");
    // "side" mounts nothing itself. The mounts are kept per task, so any container that stays
    // holds all of them.
    EXPECT_EQ(world.counted(), 1u);
    EXPECT_EQ(test_support::read_file(world.staged() / "index"), "site");
    world.containers->fail_remove.clear();
    // "app" was removed by the first halt, so the second one comes upon a container that no longer
    // exists, and strict removal is switched off for it.
    world.containers->strict_removal = false;
    world.runtime.halt(world.region, task_arn);
    EXPECT_EQ(world.runtime.mounts_kept(task_arn), 0u);
    EXPECT_EQ(world.counted(), 0u);
    EXPECT_TRUE(world.staging_empty());
    // Releasing takes the bind away and must not delete through it: the file in the backing store
    // is still there.
    EXPECT_EQ(test_support::read_file(world.backing() / "site" / "index"), "site");
}

// A workload swaps the root directory for a link to a host directory after the last walk, while
// the engine binds it: the engine's path is the staged bind of the directory walked, which the
// link does not reach.
TEST(EcsTaskVolumes, ALinkSwappedInAsTheContainerRunsReachesNothing) {
    EfsTaskWorld world;
    QUORAVIN_REQUIRE_ROOT("binds need a server running as root");
    test_support::TempDirectory host;
    test_support::write_file(host / "marker", "host");
    std::filesystem::create_directories(world.backing() / "site");
    test_support::write_file(world.backing() / "site" / "index", "site");
    // Set inside the callback and read after the start, so that a run that never reached it fails
    // the ASSERT instead of passing unseen.
    std::optional<std::filesystem::path> bound;
    // Called for every run; the relay and "side" are passed over, so the swap happens once, while
    // "app" is being run.
    world.containers->on_run = [&](const ContainerSpec& spec) {
        if (spec.name != host_name("app")) return;
        // The staged bind holds on to the directory itself and not to its name, so it follows the
        // rename and still shows "index" with the text "site".
        std::filesystem::rename(world.backing() / "site", world.backing() / "moved");
        std::filesystem::create_directory_symlink(host.path(), world.backing() / "site");
        bound = spec.mounts.at(0).source;
    };
    world.start(world.launch(world.definitions("/site")));
    ASSERT_EQ(world.task().last_status, "RUNNING");
    ASSERT_TRUE(bound);
    EXPECT_EQ(test_support::read_file(*bound / "index"), "site");
    // The link now at "site" leads to the directory with this marker; seeing it through the bound
    // path would mean that the name had been resolved again.
    EXPECT_FALSE(std::filesystem::exists(*bound / "marker"));
}

// Every way a start ends without the task running: the task "STOPPED" with "TaskFailedToStart"
// (or the stop asked for), and no mount left counted when nothing was left on the host.
TEST(EcsTaskVolumes, EveryFailedOrStoppedStartReleasesTheMounts) {
    // `runs` counts attempted runs with the relay, and `counted` the mounts still held afterwards.
    // Only the case that leaves a container on the host expects 1, because its mount may still be
    // in use there.
    const struct {
        std::string name;
        std::function<void(EfsTaskWorld&, std::vector<ContainerDefinition>&)> arrange;
        std::string reason;
        std::string root;
        std::size_t runs;
        std::size_t counted;
    } cases[] = {
        {"mount refused",
         [](EfsTaskWorld& w, std::vector<ContainerDefinition>&) {
             // Edits the volume after definitions() wrote it and before launch reads it.
             w.volumes[0]["efsVolumeConfiguration"]["transitEncryption"] = "ENABLED";
         },
         "ResourceInitializationError: UnsupportedOperation: TLS and IAM mounts require an NFS "
         "authorization backend",
         "/", 0, 0},
        {"EFS not attached",
         [](EfsTaskWorld& w, std::vector<ContainerDefinition>&) {
             // Detaches the EFS that the world's constructor set, so the mount point finds no
             // service.
             w.runtime.with_efs(nullptr);
         },
         "ResourceInitializationError: ClientException: EFS runtime unavailable", "/", 0, 0},
        {"image resolution",
         [](EfsTaskWorld&, std::vector<ContainerDefinition>& d) { d[1].image = "gone/side"; },
         "CannotPullContainerError: RepositoryNotFoundException: The repository gone does not exist",
         "/", 0, 0},
        // A workload swaps the root directory for a link while the relay starts: the container
        // that binds it is never run.
        {"root directory turned into a link",
         [](EfsTaskWorld& w, std::vector<ContainerDefinition>&) {
             std::filesystem::create_directories(w.backing() / "elsewhere");
             w.containers->on_run = [&w](const ContainerSpec& spec) {
                 if (spec.name != relay) return;
                 // remove deletes a directory only when it is empty, which "site" is here because
                 // the loop makes it and puts nothing in it.
                 std::filesystem::remove(w.backing() / "site");
                 std::filesystem::create_directory_symlink(w.backing() / "elsewhere",
                                                           w.backing() / "site");
             };
         },
         "ResourceInitializationError: ClientException: EFS rootDirectory must be a directory "
         "without symlinks",
         "/site", 1, 0},
        {"second container run",
         [](EfsTaskWorld& w, std::vector<ContainerDefinition>&) {
             w.containers->run_errors[host_name("side")] = "docker run failed: no";
         },
         "CannotStartContainerError: no", "/", 3, 0},
        {"second container left behind",
         [](EfsTaskWorld& w, std::vector<ContainerDefinition>&) {
             w.containers->run_errors[host_name("side")] = "docker run failed: no";
             // By name and not by id, since a run that failed gave no id to remove by.
             w.containers->fail_remove.insert(host_name("side"));
         },
         "CannotStartContainerError: no", "/", 3, 1},
        {"stop during the start",
         [](EfsTaskWorld& w, std::vector<ContainerDefinition>&) {
             // The stop arrives during the last run, which itself succeeds. The start has to
             // notice it afterwards, take all three containers down and keep the reason of the
             // request.
             w.containers->on_run = [&w](const ContainerSpec& spec) {
                 if (spec.name == host_name("side")) w.request_stop("not now");
             };
         },
         "not now", "/", 3, 0},
    };
    QUORAVIN_REQUIRE_ROOT("binds need a server running as root");
    for (const auto& c : cases) {
        EfsTaskWorld world;
        // Drops the leading slash, "/site" to "site". Appending an absolute path with / would
        // replace the backing directory and create /site on the host.
        if (c.root != "/") std::filesystem::create_directories(world.backing() / c.root.substr(1));
        // Must come before arrange: this call writes the root directory into the volume, and
        // arrange then changes the volume or the definitions.
        auto definitions = world.definitions(c.root);
        c.arrange(world, definitions);
        world.start(world.launch(definitions));
        const auto task = world.task();
        EXPECT_EQ(task.last_status, "STOPPED") << c.name;
        EXPECT_EQ(task.stopped_reason, c.reason) << c.name;
        EXPECT_EQ(world.containers->runs.size(), c.runs) << c.name;
        EXPECT_EQ(world.counted(), c.counted) << c.name;
        EXPECT_EQ(world.runtime.mounts_kept(task_arn), c.counted) << c.name;
        // The staged bind and the count go together: the directory is empty exactly when no mount
        // is held.
        EXPECT_EQ(world.staging_empty(), c.counted == 0) << c.name;
    }
}

bool accepts(const std::filesystem::path& socket) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Bounds the copy to the fixed size of sun_path and always ends it with a zero byte.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    // Like listening(), this needs no accept on the other side; it fails for a missing socket file
    // as well as for one that nobody listens on.
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST(EcsTaskCredentialed, EveryContainerGetsTheTokenAndTheRelayCarriesTheEndpointOut) {
    CredentialedWorld world;
    auto definitions = std::vector<ContainerDefinition>{container("app"), container("side")};
    // Lacks the trailing underscore of the reserved prefix, so it is an ordinary variable and must
    // not stop the start.
    definitions[0].environment = {{"AWS_CONTAINER_CREDENTIALS", "allowed"}};
    world.start(world.launch(definitions));
    ASSERT_EQ(world.task().last_status, "RUNNING");

    const auto& runs = world.containers->runs;
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].command, relay::relay_arguments({}, 4566));
    EXPECT_EQ(runs[0].hosts, (std::vector<std::pair<std::string, std::string>>{
                                 {"host.quoravin.internal", "127.0.0.1"}}));
    // One session serves the whole task: both containers are given the same URI.
    ASSERT_EQ(world.sessions->grants.size(), 1u);
    // The address is loopback because the containers share the relay's namespace, where the relay
    // carries port 4566 out. The token is two sequential ids without dashes, 32 digits each,
    // ending in 1 and 2.
    const std::string uri =
        "http://127.0.0.1:4566/_quoravin/workload-credentials/"
        "0000000000004000800000000000000100000000000040008000000000000002";
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_TRUE(runs[i].hosts.empty()) << runs[i].name;
        EXPECT_EQ(runs[i].network, "container:" + relay);
        const std::pair<std::string, std::string> wired[] = {
            {"AWS_CONTAINER_CREDENTIALS_FULL_URI", uri}, {"AWS_ENDPOINT_URL", "http://h:4566"}};
        ASSERT_GE(runs[i].env.size(), 2u);
        // The wiring is appended after the definition's own variables, so the last two are
        // compared: "app" has one of its own before them, "side" has none.
        EXPECT_TRUE(std::equal(runs[i].env.end() - 2, runs[i].env.end(), std::begin(wired)))
            << runs[i].name;
    }
    EXPECT_EQ(world.table->size(), 1u);
    // The socket through which the server takes the relay's outgoing connections; it exists only
    // for a credentialed task.
    EXPECT_TRUE(accepts(world.directory() / "out"));

    world.request_stop("bye");
    world.runtime.halt(world.region, task_arn);
    // The halt has to end the session at its issuer as well as drop the token from the table, or
    // the credentials would stay valid after the task.
    EXPECT_EQ(world.sessions->revoked, (std::vector<std::string>{"ASIA1"}));
    EXPECT_EQ(world.table->size(), 0u);
    EXPECT_FALSE(accepts(world.directory() / "out"));
}

TEST(EcsTaskCredentialed, RefusalsStopTheTaskBeforeAnythingRuns) {
    const std::string role = "arn:aws:iam::000000000000:role/task";
    const struct {
        std::string variable;  // set on the second container
        std::optional<models::workload::WorkloadCredentialError> refusal;
        std::string reason;
        // How often a session was asked for. Reserved variables are found before IAM is asked,
        // which gives 0; a refused role is one attempt, which gives 1.
        std::size_t grants;
    } cases[] = {
        {"AWS_SESSION_TOKEN", std::nullopt,
         "ResourceInitializationError: environment variable AWS_SESSION_TOKEN is reserved for "
         "task role credentials",
         0},
        {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", std::nullopt,
         "ResourceInitializationError: environment variable "
         "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI is reserved for task role credentials",
         0},
        {"MODE", models::workload::WorkloadCredentialError::untrusted_role(role),
         "ResourceInitializationError: unable to assume task role " + role + ": Role " + role +
             " does not trust the workload service",
         1},
    };
    for (const auto& c : cases) {
        CredentialedWorld world;
        world.sessions->issue_failure = c.refusal;
        auto definitions = std::vector<ContainerDefinition>{container("app"), container("side")};
        // "MODE" in the last case is not reserved, so that start gets past the variable check and
        // reaches the refused role.
        definitions[1].environment = {{c.variable, "x"}};
        world.start(world.launch(definitions));
        auto task = world.task();
        EXPECT_EQ(task.last_status, "STOPPED") << c.variable;
        EXPECT_EQ(task.stop_code, "TaskFailedToStart") << c.variable;
        EXPECT_EQ(task.stopped_reason, c.reason) << c.variable;
        // Attributed to the first container, whichever held the variable.
        EXPECT_EQ(task.containers[0].reason, c.reason) << c.variable;
        EXPECT_FALSE(task.containers[1].reason) << c.variable;
        EXPECT_EQ(world.sessions->grants.size(), c.grants) << c.variable;
        EXPECT_TRUE(world.containers->runs.empty()) << c.variable;
        // No token may stay behind for a task that did not start.
        EXPECT_EQ(world.table->size(), 0u) << c.variable;
        EXPECT_FALSE(std::filesystem::exists(world.directory())) << c.variable;
    }
}

TEST(EcsTaskCredentialed, WithoutARoleOrATableTasksRunAsBefore) {
    // Each round leaves one of the two conditions out: with `true` there is a table but no role,
    // with `false` a role but no table. Neither alone turns the credentials on.
    for (bool table : {false, true}) {
        World world;
        auto sessions = std::make_shared<test_support::FakeWorkloadSessions>(world.clock);
        if (table)
            world.runtime.with_task_credentials(std::make_shared<credentials::TaskCredentials>(
                workload_identity::WorkloadCredentialSource{"http://h:4566", sessions},
                std::make_shared<ids::SequentialIds>(), world.clock));
        else
            world.task_role = "arn:aws:iam::000000000000:role/task";
        auto definitions = std::vector<ContainerDefinition>{container("app")};
        // A reserved name, accepted here because names are reserved only for a task that gets
        // credentials.
        definitions[0].environment = {{"AWS_SESSION_TOKEN", "mine"}};
        world.start(world.launch(definitions));
        EXPECT_EQ(world.task().last_status, "RUNNING") << table;
        const auto& runs = world.containers->runs;
        ASSERT_EQ(runs.size(), 2u);
        // With no second argument, the relay opens no way out.
        EXPECT_EQ(runs[0].command, relay::relay_arguments({})) << table;
        EXPECT_TRUE(runs[0].hosts.empty()) << table;
        // The whole list is compared, so it also shows that nothing was appended.
        EXPECT_EQ(runs[1].env, (std::vector<std::pair<std::string, std::string>>{
                                   {"AWS_SESSION_TOKEN", "mine"}}))
            << table;
        EXPECT_EQ(sessions->issued(), 0u);
    }
}

// Covers exact names, the prefix and the cut at "=". "AWS_SESSION_TOKEN=x" is judged as
// "AWS_SESSION_TOKEN" and is reserved, while "X=AWS_SESSION_TOKEN" is judged as "X" and is not.
// "AWS_ENDPOINT_URL_S3" is free because the endpoint name must match as a whole.
TEST(EcsTaskCredentialed, ReservedNames) {
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"AWS_ENDPOINT_URL", true},
        {"AWS_ACCESS_KEY_ID", true},
        {"AWS_SECRET_ACCESS_KEY", true},
        {"AWS_SESSION_TOKEN", true},
        {"AWS_CONTAINER_CREDENTIALS_", true},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", true},
        {"AWS_SESSION_TOKEN=x", true},
        {"AWS_CONTAINER_CREDENTIALS", false},
        {"aws_session_token", false},
        {"AWS_ENDPOINT_URL_S3", false},
        {"AWS_REGION", false},
        {"X=AWS_SESSION_TOKEN", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reserved(c.name), c.reserved) << c.name;
}

TEST(EcsTaskStart, StopDuringTheStartNeverShowsRunning) {
    for (bool fails : {false, true}) {
        World world;
        auto specs = world.launch({container("app", {PortMapping{8080, std::nullopt, "tcp"}})});
        if (fails) world.containers->run_errors[host_name("app")] = "OCI runtime create failed";
        // Puts the stop request in the middle of the container's run, after the start has begun
        // and before it could record "RUNNING".
        world.containers->on_run = [&](const ContainerSpec& spec) {
            if (spec.name == host_name("app")) world.request_stop("bye");
        };
        world.start(std::move(specs));

        auto task = world.task();
        EXPECT_EQ(task.last_status, "STOPPED");
        EXPECT_EQ(task.stopped_reason, "bye");
        // A run that fails replaces the stop code, but the reason already on record stays. The
        // failing round therefore ends with "TaskFailedToStart" beside "bye".
        EXPECT_EQ(task.stop_code, fails ? "TaskFailedToStart" : "UserInitiated");
        EXPECT_EQ(task.containers[0].last_status, "STOPPED");
        // The request itself announces nothing, as it changes the desired status and leaves the
        // last status alone.
        EXPECT_EQ(world.announced, (std::vector<std::string>{"PROVISIONING", "STOPPED"}));
        EXPECT_FALSE(world.containers->exists(host_name("app")));
        EXPECT_FALSE(world.containers->exists(relay));
        EXPECT_FALSE(std::filesystem::exists(world.directory()));
    }
}

TEST(EcsTaskStart, EcrImagesRunFromTheLocalRegistry) {
    World world;
    auto definitions = std::vector<ContainerDefinition>{container("app")};
    definitions[0].image = "ecr/web:1";
    world.start(world.launch(definitions));
    ASSERT_EQ(world.containers->runs.size(), 2u);
    EXPECT_EQ(world.containers->runs[1].image, "localhost:5000/web:1");
    // The resolved name is only for the engine; the record keeps the image as the definition names
    // it.
    EXPECT_EQ(world.task().containers[0].image, "ecr/web:1");
}

TEST(EcsTaskExecutionRole, RefusedPullsAndLogWritesStopTheTaskBeforeAnythingRuns) {
    const std::string ecr = "000000000000.dkr.ecr.eu-west-1.amazonaws.com/web:1";
    // The same repository as the local registry's repository URI names it.
    const std::string local = "localhost:5000/eu-west-1/web:1";
    const std::string role = "arn:aws:iam::000000000000:role/exec";
    // Who launched the task, for a definition without an execution role.
    const models::caller::Caller peer{"arn:aws:iam::000000000000:user/peer", "peer", "AKIDPEER",
                                      {}};
    // The group comes from the definition's options; the stream is "ecs", the container name and
    // the task id. The definition sets no stream prefix.
    const std::string stream =
        "arn:aws:logs:eu-west-1:000000000000:log-group:/g:log-stream:ecs/app/" +
        std::string(task_id);
    // Both the ECR name and the local registry name of the image must lead to this one ARN, so
    // that a policy written for the repository covers either spelling.
    const std::string repository = "arn:aws:ecr:eu-west-1:000000000000:repository/web";
    const struct {
        std::string name;
        std::string image;
        bool logs;
        std::optional<std::string> role;
        // Left empty it matches no action, so the decision then allows whatever it is asked.
        std::string denied;  // the one action the role (or the launcher) may not take
        std::string reason;  // empty: the task runs
        models::caller::Caller launcher = {};
    } cases[] = {
        {"ecr image without a role", ecr, false, std::nullopt, "",
         "CannotPullContainerError: Error response from daemon: Get "
         "\"https://000000000000.dkr.ecr.eu-west-1.amazonaws.com/v2/web/manifests/1\": no basic "
         "auth credentials"},
        {"ecr image, layers denied", ecr, true, role, "ecr:GetDownloadUrlForLayer",
         "CannotPullContainerError: pull image manifest has been retried 1 time(s): failed to "
         "resolve ref " +
             ecr +
             ": pulling from host 000000000000.dkr.ecr.eu-west-1.amazonaws.com "
             "failed with status code [manifests 1]: 403 Forbidden"},
        {"local image without a role", local, false, std::nullopt, "",
         "CannotPullContainerError: Error response from daemon: Get "
         "\"https://localhost:5000/v2/eu-west-1/web/manifests/1\": no basic auth credentials"},
        {"local image, manifests denied", local, false, role, "ecr:BatchGetImage",
         "CannotPullContainerError: pull image manifest has been retried 1 time(s): failed to "
         "resolve ref " +
             local +
             ": pulling from host localhost:5000 failed with status code [manifests 1]: 403 "
             "Forbidden"},
        {"another registry's port", "localhost:5001/eu-west-1/web:1", false, std::nullopt, "", ""},
        // Without an execution role the launcher's own rights decide, in every form the image
        // is named.
        {"local image by its launcher", local, false, std::nullopt, "", "", peer},
        {"loopback address by its launcher", "127.0.0.1:5000/eu-west-1/web:1", false,
         std::nullopt, "", "", peer},
        {"ecr image by its launcher", ecr, false, std::nullopt, "", "", peer},
        {"ecr host with its port by its launcher",
         "000000000000.dkr.ecr.eu-west-1.amazonaws.com:443/web:1", false, std::nullopt, "", "",
         peer},
        {"launcher denied layers", local, false, std::nullopt, "ecr:GetDownloadUrlForLayer",
         "CannotPullContainerError: Error response from daemon: Get "
         "\"https://localhost:5000/v2/eu-west-1/web/manifests/1\": no basic auth credentials",
         peer},
        {"loopback address, manifests denied", "127.0.0.1:5000/eu-west-1/web@sha256:ab", false,
         role, "ecr:BatchGetImage",
         "CannotPullContainerError: pull image manifest has been retried 1 time(s): failed to "
         "resolve ref 127.0.0.1:5000/eu-west-1/web@sha256:ab: pulling from host 127.0.0.1:5000 "
         "failed with status code [manifests sha256:ab]: 403 Forbidden"},
        {"awslogs without a role", "quoravin-test/http", true, std::nullopt, "",
         "ResourceInitializationError: failed to validate logger args: the task definition "
         "needs an execution role to support log driver awslogs"},
        {"awslogs, events denied", ecr, true, role, "logs:PutLogEvents",
         "ResourceInitializationError: failed to validate logger args: create stream has been "
         "retried 1 times: failed to create Cloudwatch log stream: AccessDeniedException: User: " +
             role + " is not authorized to perform: logs:PutLogEvents on resource: " + stream},
        {"all allowed", ecr, true, role, "", ""},
        {"all allowed locally", local, true, role, "", ""},
        {"nothing to ask", "quoravin-test/http", false, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        World world;
        // Each act asked of the decision, refusing the case's action: as the execution role
        // when the definition names one, else as its launcher.
        struct Answer final : services::invocation::ActingAuthority {
            // The references point into the case table and at `peer`, which both outlive the world
            // that holds this answer.
            const std::string& name;
            const std::optional<std::string>& role;
            const std::string& denied;
            const models::caller::Caller& peer;
            // Mutable because the decision is asked through a const method that still has to note
            // the question.
            mutable std::vector<std::string> asked;
            Answer(const std::string& name, const std::optional<std::string>& role,
                   const std::string& denied, const models::caller::Caller& peer)
                : name(name), role(role), denied(denied), peer(peer) {}
            bool allows(const models::iam::acting::Site& site,
                        const services::invocation::Actor& actor, std::string_view,
                        std::string_view resource, std::string_view) const override {
                EXPECT_EQ(site.service, "ecs") << name;
                if (role) {
                    EXPECT_EQ(actor, services::invocation::Actor::role(*role)) << name;
                } else {
                    // Without a role the question must be put in the launcher's name. In the
                    // refused cases with neither role nor launcher, a question would fail here, so
                    // the start has to refuse on its own.
                    EXPECT_EQ(actor.caller, peer) << name;
                }
                asked.push_back(std::string(site.action) + " " + std::string(resource));
                return site.action != denied;
            }
        };
        const auto answer = std::make_shared<Answer>(c.name, c.role, c.denied, peer);
        // Still readable after `access` has been moved into the runtime, because `answer` keeps
        // the object alive here.
        const auto& asked = answer->asked;
        ExecutionAccess access;
        access.authority = answer;
        access.registry =
            models::ecr::AccountRegistry{models::account::AccountId("000000000000"), 5000};
        world.runtime.with_execution_access(std::move(access));
        world.execution_role = c.role;
        world.launcher = c.launcher;
        auto definitions = std::vector<ContainerDefinition>{container("app")};
        definitions[0].image = c.image;
        if (c.logs) {
            // Names only the group, without which there would be no log question; region and
            // stream prefix are left out.
            definitions[0].submitted["logConfiguration"] = {{"logDriver", "awslogs"},
                                                            {"options", {{"awslogs-group", "/g"}}}};
        }
        world.start(world.launch(definitions));
        auto task = world.task();
        if (c.reason.empty()) {
            EXPECT_EQ(task.last_status, "RUNNING") << c.name;
            // The relay and the one container.
            EXPECT_EQ(world.containers->runs.size(), 2u) << c.name;
        } else {
            EXPECT_EQ(task.stop_code, "TaskFailedToStart") << c.name;
            EXPECT_EQ(task.stopped_reason, c.reason) << c.name;
            EXPECT_EQ(task.containers[0].reason, c.reason) << c.name;
            EXPECT_TRUE(world.containers->runs.empty()) << c.name;
            EXPECT_FALSE(std::filesystem::exists(world.directory())) << c.name;
        }
        // The case names choose which checks run. Renaming a case so that it no longer ends in
        // these words, or begins with "all allowed" below, silently drops its check of the
        // questions.
        if (c.name.ends_with("by its launcher")) {
            EXPECT_EQ(asked, (std::vector<std::string>{"ecr:BatchGetImage " + repository,
                                                       "ecr:GetDownloadUrlForLayer " + repository}))
                << c.name;
        }
        // Both pull actions are asked before both log actions, each once and on its own resource.
        if (c.name.starts_with("all allowed")) {
            EXPECT_EQ(asked, (std::vector<std::string>{"ecr:BatchGetImage " + repository,
                                                       "ecr:GetDownloadUrlForLayer " + repository,
                                                       "logs:CreateLogStream " + stream,
                                                       "logs:PutLogEvents " + stream}));
        }
    }
}

// Secrets Manager as a start reads it: "login" (and its ARN) holds a registry login, "flat" a
// text that is no JSON object, "half" a login without its password; every other secret is
// missing. It remembers how it was read.
class RegistrySecrets final : public invocation::SecretValues {
  public:
    static constexpr const char* arn =
        "arn:aws:secretsmanager:eu-west-1:000000000000:secret:login-AbCdEf";

    nlohmann::json get(const std::string& region, std::string_view id,
                       const std::optional<std::string>&, const std::optional<std::string>&,
                       const models::caller::Caller& caller) override {
        // Noted before the lookup, so a read that ends in "not found" is on the list too.
        reads.push_back(region + " " + std::string(id) + " as " + caller.arn);
        if (id == "login" || id == arn)
            return {{"ARN", arn}, {"SecretString", R"({"username":"reader","password":"s3cr3t"})"}};
        // Neither this answer nor the next one carries an ARN. The expected reasons therefore name
        // the secret by an ARN built from its id, "…:secret:flat", with no random suffix.
        if (id == "flat") return {{"SecretString", "s3cr3t"}};
        if (id == "half") return {{"SecretString", R"({"username":"reader"})"}};
        throw AwsError::client("ResourceNotFoundException",
                               "Secrets Manager can't find the specified secret.");
    }
    // Gives the full ARN for a plain name without counting as a read. The "denied" case depends on
    // it: its reason names the full ARN although the definition says just "login" and nothing was
    // read.
    std::optional<std::string> arn_of(const std::string&, std::string_view id) override {
        if (id == "login" || id == arn) return std::string(arn);
        return std::nullopt;
    }
    std::optional<std::string> resource_policy(const std::string&, std::string_view) override {
        return std::nullopt;
    }
    std::vector<std::string> reads;
};

TEST(EcsTaskExecutionRole, RegistryCredentialsAreReadAsTheRoleBeforeAnyPull) {
    const std::string role = "arn:aws:iam::000000000000:role/exec";
    const std::string lead =
        "ResourceInitializationError: unable to pull secrets or registry auth: ";
    const std::string retrieval =
        lead + "execution resource retrieval failed: unable to retrieve secret from asm: ";
    const std::string unfit_tail =
        " does not hold a JSON object with the texts \"username\" and \"password\"";
    // Lies in another region than the task. The read must go to the region in the ARN, us-west-2,
    // and not to the task's eu-west-1.
    const std::string other_region =
        "arn:aws:secretsmanager:us-west-2:000000000000:secret:elsewhere-XyZ123";
    // The cases fill these fields by position, so the order of the flags matters. `read` stays
    // empty where the start has to give up before it reads: without a role, when denied, or
    // without Secrets Manager.
    const struct {
        std::string name;
        std::optional<std::string> parameter;
        std::optional<std::string> role;
        bool checked = true;    // IAM enforced: the read is decided first
        bool denied = false;    // the role may not read it
        bool secrets = true;    // Secrets Manager is there
        std::string reason;     // empty: the task runs with the login (or none)
        std::string read = {};  // how the secret was read, when it was
    } cases[] = {
        {"no credentials named", std::nullopt, role, true, false, true, ""},
        {"by name", "login", role, true, false, true, "", "eu-west-1 login as " + role},
        {"by ARN", RegistrySecrets::arn, role, true, false, true, "",
         "eu-west-1 " + std::string(RegistrySecrets::arn) + " as " + role},
        {"unchecked", "login", role, false, false, true, "", "eu-west-1 login as " + role},
        {"without a role", "login", std::nullopt, true, false, true,
         lead + "the task definition needs an execution role to support private registry "
                "authentication"},
        {"denied", "login", role, true, true, true,
         retrieval + "service call has been retried 1 time(s): AccessDeniedException: User: " +
             role + " is not authorized to perform: secretsmanager:GetSecretValue on resource: " +
             RegistrySecrets::arn},
        {"missing, in the ARN's region", other_region, role, true, false, true,
         retrieval + "service call has been retried 1 time(s): ResourceNotFoundException: "
                     "Secrets Manager can't find the specified secret.",
         "us-west-2 " + other_region + " as " + role},
        {"no JSON object", "flat", role, true, false, true,
         retrieval + "the secret arn:aws:secretsmanager:eu-west-1:000000000000:secret:flat" +
             unfit_tail,
         "eu-west-1 flat as " + role},
        {"no password", "half", role, true, false, true,
         retrieval + "the secret arn:aws:secretsmanager:eu-west-1:000000000000:secret:half" +
             unfit_tail,
         "eu-west-1 half as " + role},
        {"no Secrets Manager", "login", role, true, false, false,
         retrieval + "Secrets Manager is not available"},
    };
    for (const auto& c : cases) {
        World world;
        auto secrets = std::make_shared<RegistrySecrets>();
        std::vector<std::string> decided;
        ExecutionAccess access;
        access.registry =
            models::ecr::AccountRegistry{models::account::AccountId("000000000000"), 5000};
        // Left unset, the handle is null, which is how the runtime learns that there is no Secrets
        // Manager.
        if (c.secrets) access.secrets = secrets;
        // Each read asked of the decision, refusing it when the case denies it.
        struct Answer final : services::invocation::ActingAuthority {
            bool denied;
            std::vector<std::string>& decided;
            Answer(bool denied, std::vector<std::string>& decided)
                : denied(denied), decided(decided) {}
            bool allows(const models::iam::acting::Site& site,
                        const services::invocation::Actor& actor, std::string_view region,
                        std::string_view resource, std::string_view) const override {
                decided.push_back(std::string(site.action) + " " + actor.principal + " " +
                                  std::string(region) + " " + std::string(resource));
                return !denied;
            }
        };
        // Without an authority the read goes ahead undecided, but still in the name of the role.
        if (c.checked) access.authority = std::make_shared<Answer>(c.denied, decided);
        world.runtime.with_execution_access(std::move(access));
        world.execution_role = c.role;
        auto definitions = std::vector<ContainerDefinition>{container("app")};
        // Port 1 is not the account registry's port 5000, so no pull question is asked and the
        // only decision noted is the one about the secret.
        definitions[0].image = "127.0.0.1:1/private/app:1";
        definitions[0].credentials_parameter = c.parameter;
        world.start(world.launch(definitions));
        const auto task = world.task();
        // The whole list is compared: one read at most, with the region, the id as the definition
        // spells it, and the role it was made as.
        EXPECT_EQ(secrets->reads,
                  c.read.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.read})
            << c.name;
        if (c.reason.empty()) {
            EXPECT_EQ(task.last_status, "RUNNING") << c.name;
            ASSERT_EQ(world.containers->runs.size(), 2u) << c.name;
            // Index 1 is "app"; the login travels with its run and not with the relay's.
            const auto& pulled = world.containers->runs[1].pull_credentials;
            if (c.parameter) {
                EXPECT_EQ(pulled, (clients::containers::RegistryCredentials{"reader", "s3cr3t"}))
                    << c.name;
            } else {
                EXPECT_EQ(pulled, std::nullopt) << c.name;
            }
        } else {
            EXPECT_EQ(task.stop_code, "TaskFailedToStart") << c.name;
            EXPECT_EQ(task.stopped_reason, c.reason) << c.name;
            // Stop reasons are shown to whoever describes the task, so the secret's text must not
            // be in them, even when the secret is not in the expected form.
            EXPECT_EQ(task.stopped_reason.value_or("").find("s3cr3t"), std::string::npos) << c.name;
            EXPECT_TRUE(world.containers->runs.empty()) << c.name;
        }
        // A decision needs a parameter to read, a role to read it as, a service to read from and
        // an authority to ask. If one of them is missing, nothing may be asked, which the else
        // branch checks.
        if (c.checked && c.parameter && c.role && c.secrets) {
            // Decided on the row of the read, as the role, on the secret's full ARN (the
            // decision joins the secret's own policy).
            ASSERT_EQ(decided.size(), 1u) << c.name;
            // Holds for the name and for the ARN: both are decided on the same full ARN. For the
            // other secrets only the number of decisions is checked.
            if (c.parameter == "login" || c.parameter == RegistrySecrets::arn) {
                EXPECT_EQ(decided[0], "secretsmanager:GetSecretValue " + role + " eu-west-1 " +
                                          RegistrySecrets::arn)
                    << c.name;
            }
        } else {
            EXPECT_TRUE(decided.empty()) << c.name;
        }
    }
}

TEST(EcsTaskHalt, Table) {
    // Each case changes one thing between a good start and the halt. When the stop fails, the
    // container is still running at the inspection, so there is no exit code, yet it is removed.
    // When the removal fails, the code 143 is already known and the container stays.
    const struct {
        std::string name;
        std::function<void(World&)> arrange;
        std::optional<std::int64_t> exit_code;
        bool gone;  // the container is gone afterwards
    } cases[] = {
        {"exited before the halt",
         [](World& w) { w.containers->set(host_name("app"), ContainerState::exited(3)); }, 3, true},
        {"exit code on record stays",
         [](World& w) {
             // An exit code already on record wins over the inspected one: 5 stays although the
             // engine reports 3.
             w.state.edit_task(w.region, task_arn, [](Task t) {
                 t.containers[0].exit_code = 5;
                 return t;
             });
             w.containers->set(host_name("app"), ContainerState::exited(3));
         },
         5, true},
        {"stop fails, removal succeeds",
         [](World& w) { w.containers->fail_stop.insert("id-" + host_name("app")); }, std::nullopt,
         true},
        {"removal fails",
         [](World& w) { w.containers->fail_remove.insert("id-" + host_name("app")); }, 143, false},
    };
    for (const auto& c : cases) {
        World world;
        world.start(world.launch({container("app", {PortMapping{8080, std::nullopt, "tcp"}})}));
        ASSERT_EQ(world.task().last_status, "RUNNING") << c.name;
        // Read before the halt, while the container still has its binding.
        const auto port = world.task().containers[0].network_bindings.at(0).host_port;
        c.arrange(world);
        // Sets the halt apart from the start, so the stop times below cannot match by way of the
        // starting time.
        world.clock->advance(std::chrono::seconds(5));
        world.runtime.halt(world.region, task_arn);

        auto task = world.task();
        EXPECT_EQ(task.last_status, "STOPPED") << c.name;
        EXPECT_EQ(task.desired_status, "STOPPED") << c.name;
        EXPECT_EQ(task.stopped_at, world.clock->now()) << c.name;
        // Nobody asked for this stop, so no stopping time was on record and the halt fills in its
        // own.
        EXPECT_EQ(task.stopping_at, world.clock->now()) << c.name;
        EXPECT_FALSE(task.stop_code) << c.name;
        EXPECT_EQ(task.containers[0].last_status, "STOPPED") << c.name;
        EXPECT_EQ(task.containers[0].exit_code, c.exit_code) << c.name;
        EXPECT_EQ(task.containers[0].runtime_id, "id-" + host_name("app")) << c.name;
        EXPECT_EQ(world.containers->exists(host_name("app")), !c.gone) << c.name;
        EXPECT_FALSE(world.containers->exists(relay)) << c.name;
        // The relay is removed last and is removed even when the container before it could not be.
        EXPECT_EQ(world.containers->noted().back(), "rm " + relay) << c.name;
        EXPECT_FALSE(listening(port)) << c.name;
    }
}

TEST(EcsTaskHalt, TaskThatNeverRanOrIsGone) {
    World world;
    world.launch({container("app")});
    world.runtime.halt(world.region, task_arn);
    auto task = world.task();
    EXPECT_EQ(task.last_status, "STOPPED");
    EXPECT_EQ(task.containers[0].last_status, "STOPPED");
    // A record without a runtime id has nothing on the host, so the engine is not called at all,
    // not even for the relay.
    EXPECT_TRUE(world.containers->noted().empty());

    // An ARN that is not in the state must do nothing, not even try to remove a relay by the name
    // it would have.
    world.runtime.halt(world.region, "arn:aws:ecs:eu-west-1:000000000000:task/demo/other");
    EXPECT_TRUE(world.containers->noted().empty());
}

TEST(EcsTaskStopped, KeepsAStoppingTimeAlreadySet) {
    Task task;
    // Two different times, so the test can tell a kept stopping time (10 s) from one newly set (20
    // s).
    const models::date_time::Instant early(std::chrono::seconds(10)), late(std::chrono::seconds(20));
    auto first = stopped(task, late);
    EXPECT_EQ(first.stopping_at, late);
    EXPECT_EQ(first.stopped_at, late);
    EXPECT_EQ(first.last_status, "STOPPED");
    EXPECT_EQ(first.desired_status, "STOPPED");
    task.stopping_at = early;
    EXPECT_EQ(stopped(task, late).stopping_at, early);
}

// Each case places container and relay states on the host and observes once. A stopped
// non-essential container changes only its own record; an essential one, or the relay, also asks
// for the task to stop.
TEST(EcsTaskObserve, FoldsOneInspectionOfAllContainersAndRelays) {
    const struct {
        std::string name;
        // Without a value the container is taken off the host, which must read differently from
        // one that exited: no exit code, but a reason on the container.
        std::optional<ContainerState> app, side, relay_state;  // none: vanished
        std::string app_status, side_status;
        std::optional<std::int64_t> app_exit, side_exit;
        std::optional<std::string> app_reason;
        std::optional<std::string> stopped_reason;  // none: the task keeps running
    } cases[] = {
        {"all running", ContainerState::running(), ContainerState::running(),
         ContainerState::running(), "RUNNING", "RUNNING", {}, {}, {}, {}},
        {"created stays as it is", ContainerState::running(), ContainerState::created(),
         ContainerState::running(), "RUNNING", "RUNNING", {}, {}, {}, {}},
        {"essential exits 0", ContainerState::exited(0), ContainerState::running(),
         ContainerState::running(), "STOPPED", "RUNNING", 0, {}, {},
         "Essential container in task exited"},
        {"non-essential exits", ContainerState::running(), ContainerState::exited(2),
         ContainerState::running(), "RUNNING", "STOPPED", {}, 2, {}, {}},
        {"essential removed", std::nullopt, ContainerState::running(), ContainerState::running(),
         "STOPPED", "RUNNING", {}, {}, "Container was removed outside of ECS",
         "Essential container in task exited"},
        {"relay removed", ContainerState::running(), ContainerState::running(), std::nullopt,
         "RUNNING", "RUNNING", {}, {}, {}, "Task relay exited"},
        {"relay exited", ContainerState::running(), ContainerState::running(),
         ContainerState::exited(0), "RUNNING", "RUNNING", {}, {}, {}, "Task relay exited"},
    };
    for (const auto& c : cases) {
        World world;
        auto side = container("side");
        // Makes "side" the one whose exit the task survives, while "app" keeps the default and
        // stops it.
        side.essential = false;
        world.start(world.launch({container("app"), side}));
        auto before = world.task();
        ASSERT_EQ(before.last_status, "RUNNING") << c.name;
        auto place = [&](const std::string& name, const std::optional<ContainerState>& state) {
            if (state) {
                world.containers->set(name, *state);
            } else {
                world.containers->vanish(name);
            }
        };
        place(host_name("app"), c.app);
        place(host_name("side"), c.side);
        place(relay, c.relay_state);
        // Moves past the starting time, so the stopping time can be told to come from the
        // observation.
        world.clock->advance(std::chrono::seconds(7));
        const auto calls_before = world.containers->noted().size();

        // The same task twice, to show that several tasks share a single inspection and that each
        // is folded on its own.
        auto after = world.runtime.observe(std::vector<Task>{before, before});
        auto calls = world.containers->noted();
        ASSERT_EQ(calls.size(), calls_before + 1) << c.name;
        const auto app = "id-" + host_name("app"), side_id = "id-" + host_name("side");
        // Containers go by id and the relay by name, as the record holds no id for it. The second
        // task's entries are listed again and not merged with the first's.
        EXPECT_EQ(calls.back(), "inspect_all " + app + " " + side_id + " " + relay + " " + app +
                                    " " + side_id + " " + relay)
            << c.name;
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0], after[1]) << c.name;
        const auto& task = after[0];
        // Observing only states that the task should stop. The last status changes when the halt
        // has taken the containers down.
        EXPECT_EQ(task.last_status, "RUNNING") << c.name;
        EXPECT_EQ(task.containers[0].last_status, c.app_status) << c.name;
        EXPECT_EQ(task.containers[1].last_status, c.side_status) << c.name;
        EXPECT_EQ(task.containers[0].exit_code, c.app_exit) << c.name;
        EXPECT_EQ(task.containers[1].exit_code, c.side_exit) << c.name;
        EXPECT_EQ(task.containers[0].reason, c.app_reason) << c.name;
        EXPECT_EQ(task.stopped_reason, c.stopped_reason) << c.name;
        if (c.stopped_reason) {
            EXPECT_EQ(task.desired_status, "STOPPED") << c.name;
            EXPECT_EQ(task.stop_code, "EssentialContainerExited") << c.name;
            EXPECT_EQ(task.stopping_at, world.clock->now()) << c.name;
        } else {
            EXPECT_EQ(task.desired_status, "RUNNING") << c.name;
            EXPECT_FALSE(task.stop_code || task.stopping_at) << c.name;
        }
        // The state is not touched.
        EXPECT_EQ(world.task(), before) << c.name;
    }
}

TEST(EcsTaskObserve, FailedInspectionChangesNothingAndStoppedContainersAreNotAsked) {
    World world;
    world.start(world.launch({container("app")}));
    auto task = world.task();
    world.containers->fail_inspect = true;
    // A failed inspection must not be read as an empty host; otherwise the task would be stopped
    // for a missing relay while it is still running.
    EXPECT_EQ(world.runtime.observe(task), task);

    world.containers->fail_inspect = false;
    // Changes the local copy, not the state; that is enough, because observe works on the record
    // it is handed.
    task.containers[0].last_status = "STOPPED";
    world.runtime.observe(task);
    // The stopped container is left out, but the relay is still asked about for as long as the
    // task itself is "RUNNING".
    EXPECT_EQ(world.containers->noted().back(), "inspect_all " + relay);
    EXPECT_EQ(world.runtime.observe_container(task.containers[0]), task.containers[0]);
    // The last call is still the earlier one, so observe_container did not reach the engine for a
    // stopped record.
    EXPECT_EQ(world.containers->noted().back(), "inspect_all " + relay);
}

// The words that tell of a failed pull are looked for in the whole text, hint lines too, and with
// regard to case: "(unauthorized)" in a hint marks a pull, "Unauthorized access" does not. A
// "Status: " line after "Unable to find image" means that the pull had finished, so what failed
// was the start. When every line is blank or a hint, the trimmed text itself is the reason.
TEST(EcsStartReason, Table) {
    const struct {
        std::string error;
        std::string reason;
    } cases[] = {
        {"docker run failed: Error response from daemon: manifest unknown\n"
         "Run 'docker run --help' for more information",
         "CannotPullContainerError: Error response from daemon: manifest unknown"},
        {"docker run failed: boom\nRun 'docker run --help' (unauthorized)",
         "CannotPullContainerError: boom"},
        {"Unauthorized access", "CannotStartContainerError: Unauthorized access"},
        {"", "CannotStartContainerError: "},
        {"  \n\t\nRun 'docker x'\n", "CannotStartContainerError: Run 'docker x'"},
        {"a\nRun 'dock", "CannotStartContainerError: Run 'dock"},
        {"a\nRun 'docker", "CannotStartContainerError: a"},
        {"first\r\nOCI runtime create failed: exec: \"nope\"\r\n",
         "CannotStartContainerError: OCI runtime create failed: exec: \"nope\""},
        {"docker: Error response from daemon: No such image: x.\nSee 'docker run --help'.",
         "CannotStartContainerError: docker: Error response from daemon: No such image: x."},
        {"/usr/bin/docker run failed: docker: Error response from daemon: OCI runtime create "
         "failed: unknown.",
         "CannotStartContainerError: docker: Error response from daemon: OCI runtime create "
         "failed: unknown."},
        {"/usr/bin/docker run failed: Unable to find image 'a:1' locally\n"
         "docker: Error response from daemon: pull access denied for a\n"
         "Run 'docker run --help' for more information",
         "CannotPullContainerError: docker: Error response from daemon: pull access denied for a"},
        {"docker run failed: Unable to find image '127.0.0.1:1/a:1' locally\n"
         "docker: Error response from daemon: Get \"http://127.0.0.1:1/v2/\": dial tcp "
         "127.0.0.1:1: connect: connection refused\n\nRun 'docker run --help' for more information",
         "CannotPullContainerError: docker: Error response from daemon: Get "
         "\"http://127.0.0.1:1/v2/\": dial tcp 127.0.0.1:1: connect: connection refused"},
        {"docker run failed: Unable to find image 'a:1' locally\n1: Pulling from a\n"
         "Digest: sha256:ab\nStatus: Downloaded newer image for a:1\n"
         "docker: Error response from daemon: failed to create task: unknown",
         "CannotStartContainerError: docker: Error response from daemon: failed to create "
         "task: unknown"},
        {"x: invalid reference format", "CannotPullContainerError: x: invalid reference format"},
        {"GET https://r/v2/a/manifests/1: 404", "CannotPullContainerError: GET https://r/v2/a/manifests/1: 404"},
    };
    for (const auto& c : cases) EXPECT_EQ(start_reason(c.error), c.reason) << c.error;
}

}  // namespace runtime_cases
}  // namespace
}  // namespace quoravin::services::ecs::runtime
