#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "services/ecs/balancing/component.hpp"
#include "services/ecs/catalog/component.hpp"
#include "services/ecs/clusters/component.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/ecs/tasks/component.hpp"
#include "services/ecs/tasks/leftovers.hpp"
#include "test_support/database_ports.hpp"
#include "test_support/ecs_containers.hpp"
#include "test_support/ecs_setup.hpp"
#include "test_support/ecs_world.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ecs::service {
namespace {
namespace ecs_task_cases {

using clients::containers::ContainerState;
using models::ecs::ContainerDefinition;
using models::ecs::ContainerOverride;
using models::ecs::Task;
using models::ecs::TaskFilter;
using models::ecs::TaskRequest;
using test_support::Refusal;
using test_support::refusal_of;

// Expected ARNs are built by appending to `arns`, so the region and account inside that prefix
// must stay equal to the two constants beside it.
const Region region{"us-east-1"};
const std::string account = "000000000000";
const std::string arns = "arn:aws:ecs:us-east-1:000000000000:";

// The engine of these tests, with a hook run at each joint inspection (before it answers).
class Host final : public test_support::EcsContainers {
  public:
    std::vector<ContainerInfo> inspect_all(const std::vector<std::string>& references) override {
        if (before_inspect) before_inspect();
        return EcsContainers::inspect_all(references);
    }
    // Counts the call before it looks at the arguments, so a listing for a foreign owner counts
    // too. Only the owner "me" gets the `owned` list; another owner or label finds nothing.
    std::vector<std::string> labelled(const std::string& key, const std::string& value) override {
        ++listings;
        return key == "quoravin.ecs.owner" && value == "me" ? owned : std::vector<std::string>{};
    }
    std::function<void()> before_inspect;
    std::vector<std::string> owned;
    // Atomic, so the count can be read whichever thread did the listing.
    std::atomic<std::size_t> listings{0};
};

// A minimal container. Its name turns up again at the end of the engine's container name, so "app"
// gives "quoravin-ecs-<task id>-app".
ContainerDefinition container(const std::string& name) {
    ContainerDefinition c;
    c.name = name;
    c.image = "quoravin-test/sleep";
    c.memory = 64;
    return c;
}

// Each registration of the same family makes a new revision: registering "web" twice gives web:1
// and web:2.
NewTaskDefinition definition(const std::string& family) {
    NewTaskDefinition d;
    d.family = family;
    d.container_definitions = {container("app")};
    return d;
}

// The count is passed on unchecked, so the refusal cases can send 0, -1 or 11.
TaskRequest request(const std::string& cluster, const std::string& reference,
                    std::int64_t count = 1) {
    TaskRequest r;
    r.cluster = cluster;
    r.task_definition = reference;
    r.count = count;
    return r;
}

// The shared setup: two clusters, "demo" and "other", and one definition, which becomes idle:1.
// The second cluster lets tests check that a task is not found through the wrong one.
struct World : test_support::EcsWorld<Host> {
    World() : EcsWorld(account, std::make_shared<test_support::SameImages>()) {
        ecs->with_relay(test_support::test_relay(dir.path()));
        record_events();
        ecs->clusters().create_cluster(region, "demo", {});
        ecs->clusters().create_cluster(region, "other", {});
        ecs->definitions().register_task_definition(region, definition("idle"));
    }

    // Leaves the task provisioning with its start still in the queue; at(0) throws if nothing was
    // launched.
    Task launch(const std::string& cluster = "demo") {
        return ecs->tasks().run_task(region, request(cluster, "idle")).tasks.at(0);
    }
    // A launched task whose start has run.
    Task running(const std::string& cluster = "demo") {
        const auto task = launch(cluster);
        // Runs everything that is queued, so starts launched earlier in the test run here as well.
        background->run_all();
        // Read again from the state, because the copy from launch was taken before the start and
        // lacks what the start records, such as the runtime id of each container.
        auto now = *ecs->state().task(region, task.task_arn);
        EXPECT_EQ(now.last_status, "RUNNING");
        return now;
    }
    // Dereferences the lookup without a check, so the task must still be in the state.
    Task stored(const std::string& arn) { return *ecs->state().task(region, arn); }
    std::size_t task_count() {
        return ecs->state().read(region,
                                 [](const state::RegionState& r) { return r.tasks().size(); });
    }
    std::size_t calls_starting(const std::string& prefix) {
        std::size_t n = 0;
        // rfind from position 0 matches only at the beginning of the call. A short prefix takes in
        // longer names: "inspect" also counts "inspect_all".
        for (const auto& call : host->noted()) n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

// Registering "web" twice and withdrawing the first leaves web:1 inactive, web:2 active and web:3
// unknown, which gives three different outcomes for one family. The first case has both a bad
// cluster and a bad count, and so fixes which check comes first.
TEST(EcsRunTask, RefusesBadRequestsBeforeRecordingAnything) {
    World w;
    auto web = definition("web");
    w.ecs->definitions().register_task_definition(region, web);
    w.ecs->definitions().register_task_definition(region, web);
    w.ecs->definitions().deregister_task_definition(region, "web:1");
    // One override matches and the other differs only in case, so a single unknown name is enough
    // for a refusal.
    auto overridden = request("demo", "idle");
    overridden.container_overrides = {ContainerOverride{"app", {}, {}},
                                      ContainerOverride{"App", {}, {}}};
    const struct {
        TaskRequest request;
        Refusal refused;
    } cases[] = {
        {request("nope", "idle", 0), {"ClusterNotFoundException", "Cluster not found.", 400}},
        {request("demo", "idle", 0),
         {"InvalidParameterException", "count must be between 1 and 10.", 400}},
        {request("demo", "idle", 11),
         {"InvalidParameterException", "count must be between 1 and 10.", 400}},
        {request("demo", "idle", -1),
         {"InvalidParameterException", "count must be between 1 and 10.", 400}},
        {request("demo", "missing"), {"ClientException", "TaskDefinition not found.", 400}},
        {request("demo", "web:1"), {"ClientException", "TaskDefinition is inactive.", 400}},
        {request("demo", "web:3"), {"ClientException", "TaskDefinition not found.", 400}},
        {overridden,
         {"InvalidParameterException",
          "Override for container named App is not a container in the TaskDefinition.", 400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { w.ecs->tasks().run_task(region, c.request); }), c.refused)
            << c.request.cluster << " " << c.request.task_definition << " " << c.request.count;
    }
    // The admission sees the revision that is launched and may still refuse it.
    std::vector<std::string> admitted;
    // The request names just the family; the callback must be given web:2, the active revision.
    // Its exception has to come out of run_task unchanged.
    const auto denied = refusal_of([&] {
        w.ecs->tasks().run_task(region, request("demo", "web"),
                                [&](const TaskDefinition& revision) {
                                    admitted.push_back(revision.task_definition_arn);
                                    throw AwsError("AccessDenied", "no", 403);
                                });
    });
    EXPECT_EQ(denied.code, "AccessDenied");
    EXPECT_EQ(admitted, std::vector<std::string>{arns + "task-definition/web:2"});
    // Three places are checked, since a refusal that came too late would show in one of them: a
    // stored task, a status event or a queued start.
    EXPECT_EQ(w.task_count(), 0u);
    EXPECT_TRUE(w.events.empty());
    EXPECT_EQ(w.background->pending(), 0u);
}

// A task on such a port would answer in the place of the server or of a database, running or
// stopped; the relay's settings given later keep the database ports.
TEST(EcsRunTask, AHostPortTheServerOrADatabaseHoldsIsRefused) {
    // 4566 stands for a port of the server and 5432 for one a database holds. 5433 is held by
    // neither and shows that only the listed ports are refused. World has already set the relay
    // once; setting it again after the ports must not lose them.
    World w;
    auto databases = std::make_shared<test_support::HeldDatabasePorts>();
    databases->hold(5432);
    w.ecs->with_reserved_ports({4566});
    w.ecs->with_database_ports(databases);
    w.ecs->with_relay(test_support::test_relay(w.dir.path()));
    for (const std::uint16_t port : {4566, 5432, 5433}) {
        auto mapped = definition("p" + std::to_string(port));
        mapped.network_mode = "bridge";
        // Container port 8080 is the same in all three definitions, so the host port alone decides
        // the outcome.
        mapped.container_definitions[0].port_mappings = {{8080, port, "tcp"}};
        w.ecs->definitions().register_task_definition(region, mapped);
    }
    for (const std::uint16_t port : {4566, 5432}) {
        EXPECT_EQ(refusal_of([&] {
                      w.ecs->tasks().run_task(region, request("demo", "p" + std::to_string(port)));
                  }),
                  (Refusal{"ClientException",
                           "Invalid host port " + std::to_string(port) +
                               " for container app: the port is reserved by the server.",
                           400}));
    }
    // Registering the definitions succeeded; the refusal comes at launch, yet before the task is
    // recorded.
    EXPECT_EQ(w.task_count(), 0u);
    EXPECT_EQ(w.ecs->tasks().run_task(region, request("demo", "p5433")).tasks.size(), 1u);
    // The start of p5433 is still queued and is dropped, as this test is only about admission.
    w.background->discard_pending();
}

TEST(EcsRunTask, RecordsEachTaskProvisioningAndStartsItInTheBackground) {
    World w;
    // The cluster reference carries another region and account. Only its last segment is used, so
    // the tasks must land in "demo" of the test's own region, as the cluster ARN checked below
    // shows.
    auto two = request("arn:aws:ecs:eu-west-1:111122223333:cluster/demo", "idle", 2);
    two.started_by = "me";
    const auto launched = w.ecs->tasks().run_task(region, two);
    ASSERT_EQ(launched.tasks.size(), 2u);
    EXPECT_TRUE(launched.failures.empty());
    // The task id is a UUID without its dashes, 32 hex digits. The container ARN further down
    // keeps the dashes and so has 36 characters in its last part.
    const std::regex task_arn(arns + "task/demo/([0-9a-f]{32})");
    for (const auto& task : launched.tasks) {
        std::smatch id;
        ASSERT_TRUE(std::regex_match(task.task_arn, id, task_arn)) << task.task_arn;
        EXPECT_EQ(task.task_id, id[1].str());
        EXPECT_EQ(task.cluster_arn, arns + "cluster/demo");
        EXPECT_EQ(task.task_definition_arn, arns + "task-definition/idle:1");
        EXPECT_EQ(task.last_status, "PROVISIONING");
        EXPECT_EQ(task.desired_status, "RUNNING");
        EXPECT_EQ(task.group, "family:idle");
        EXPECT_EQ(task.started_by, "me");
        EXPECT_EQ(task.created_at, w.clock->now());
        ASSERT_EQ(task.containers.size(), 1u);
        EXPECT_EQ(task.containers[0].last_status, "PENDING");
        EXPECT_TRUE(std::regex_match(
            task.containers[0].container_arn,
            std::regex(arns + "container/demo/" + task.task_id + "/[0-9a-f-]{36}")));
        EXPECT_EQ(task.containers[0].runtime_name, "quoravin-ecs-" + task.task_id + "-app");
        // What the caller gets and what the state holds must be the same task, field by field.
        EXPECT_EQ(w.stored(task.task_arn), task);
    }
    EXPECT_NE(launched.tasks[0].task_id, launched.tasks[1].task_id);
    EXPECT_EQ(w.events, (std::vector<std::pair<std::string, std::string>>{
                            {launched.tasks[0].task_arn, "PROVISIONING"},
                            {launched.tasks[1].task_arn, "PROVISIONING"}}));
    // Nothing has run on the host before the background does.
    EXPECT_TRUE(w.host->noted().empty());
    // One start is queued for each task, so one task's start does not wait on the other inside a
    // single job.
    EXPECT_EQ(w.background->pending(), 2u);
    w.background->run_all();
    for (const auto& task : launched.tasks) {
        const auto now = w.stored(task.task_arn);
        EXPECT_EQ(now.last_status, "RUNNING");
        // The fake engine names a container "id-" plus its runtime name, so the expected id can be
        // worked out from the launched copy.
        EXPECT_EQ(now.containers.at(0).runtime_id, "id-" + task.containers[0].runtime_name);
    }
}

TEST(EcsRunTask, StartsWaitWhileHeld) {
    World w;
    w.ecs->hold_starts();
    const auto task = w.launch();
    // The start runs on a thread of its own because it blocks at the gate; on the test's thread,
    // run_all would never come back to reach the release.
    std::thread start([&] { w.background->run_all(); });
    // The start cannot get past the gate, so the host sees nothing until it is released.
    EXPECT_EQ(w.stored(task.task_arn).last_status, "PROVISIONING");
    EXPECT_TRUE(w.host->noted().empty());
    // The checks above hold whether or not the thread has reached the gate yet. After the release,
    // the join makes sure the start has ended before the state is read.
    w.ecs->release_starts();
    start.join();
    EXPECT_EQ(w.stored(task.task_arn).last_status, "RUNNING");
}

// A task of "other" is asked for through "demo", by id and by full ARN. Both must fail: the ARN's
// own cluster part does not widen the search. A trailing "/" leaves an empty last segment, which
// names nothing.
TEST(EcsStopTask, RefusesWhatNamesNoTaskOfTheCluster) {
    World w;
    const auto mine = w.launch("demo");
    const auto theirs = w.launch("other");
    const struct {
        std::string cluster, task;
        Refusal refused;
    } cases[] = {
        {"nope", mine.task_id, {"ClusterNotFoundException", "Cluster not found.", 400}},
        {"demo",
         theirs.task_id,
         {"InvalidParameterException", "The referenced task was not found.", 400}},
        {"demo",
         theirs.task_arn,
         {"InvalidParameterException", "The referenced task was not found.", 400}},
        {"demo", "bogus", {"InvalidParameterException", "The referenced task was not found.", 400}},
        {"demo",
         mine.task_id + "/",
         {"InvalidParameterException", "The referenced task was not found.", 400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { w.ecs->tasks().stop_task(region, c.cluster, c.task, "r"); }),
                  c.refused)
            << c.cluster << " " << c.task;
    }
    // Both tasks must equal their launched copies, so a refused stop has not touched either
    // record.
    EXPECT_EQ(w.stored(mine.task_arn), mine);
    EXPECT_EQ(w.stored(theirs.task_arn), theirs);
}

TEST(EcsStopTask, RecordsTheStopAtOnceAndHaltsOnce) {
    World w;
    const auto task = w.running();
    w.clock->advance(std::chrono::seconds{2});
    // The reason is given but empty, which must be kept as "" and not replaced by the default
    // text.
    const auto stopping = w.ecs->tasks().stop_task(region, "demo", task.task_arn, std::string());
    EXPECT_EQ(stopping.desired_status, "STOPPED");
    EXPECT_EQ(stopping.last_status, "RUNNING");
    EXPECT_EQ(stopping.stop_code, "UserInitiated");
    EXPECT_EQ(stopping.stopped_reason, "");
    EXPECT_EQ(stopping.stopping_at, w.clock->now());
    EXPECT_EQ(w.stored(task.task_arn), stopping);
    EXPECT_EQ(w.background->pending(), 1u);

    // A second stop answers the first, by any reference, and halts nothing more.
    w.clock->advance(std::chrono::seconds{2});
    // The clock has moved on two seconds and the reason differs, so a stop recorded a second time
    // would show in the comparison with the first answer.
    EXPECT_EQ(w.ecs->tasks().stop_task(region, "demo", "x/" + task.task_id, std::string("again")),
              stopping);
    EXPECT_EQ(w.background->pending(), 1u);
    w.background->run_all();
    const auto stopped = w.stored(task.task_arn);
    EXPECT_EQ(stopped.last_status, "STOPPED");
    EXPECT_EQ(stopped.stopping_at, stopping.stopping_at);
    EXPECT_EQ(stopped.stopped_reason, "");
    EXPECT_EQ(stopped.containers.at(0).last_status, "STOPPED");
    // Two stop requests, one stop call at the engine.
    EXPECT_EQ(w.calls_starting("stop id-" + task.containers[0].runtime_name), 1u);
    // The stop request adds no entry of its own, because it changes the desired status and not the
    // last status; "STOPPED" comes from the halt.
    EXPECT_EQ(w.statuses_of(task.task_arn),
              (std::vector<std::string>{"PROVISIONING", "RUNNING", "STOPPED"}));
}

TEST(EcsStopTask, DuringTheStartLeavesTheHaltToTheStart) {
    World w;
    const auto task = w.launch();
    // The start is still queued, so the task is provisioning when the stop arrives. request_stop
    // then returns without queuing a halt, and the count of one pending job below proves it.
    const auto stopping = w.ecs->tasks().stop_task(region, "demo", task.task_id, std::nullopt);
    EXPECT_EQ(stopping.stopped_reason, "Task stopped by user");
    EXPECT_EQ(stopping.last_status, "PROVISIONING");
    EXPECT_EQ(w.background->pending(), 1u);  // only the start
    w.background->run_all();
    const auto stopped = w.stored(task.task_arn);
    EXPECT_EQ(stopped.last_status, "STOPPED");
    EXPECT_EQ(stopped.stop_code, "UserInitiated");
    EXPECT_EQ(stopped.stopped_reason, "Task stopped by user");
    // "RUNNING" never appears: the start finds the stop and ends the task without reporting it as
    // running.
    EXPECT_EQ(w.statuses_of(task.task_arn), (std::vector<std::string>{"PROVISIONING", "STOPPED"}));
}

// The caller holds a copy of a task that has since been erased. The request must return nothing,
// and the halt it still queues must not bring the record back when it runs.
TEST(EcsRequestStop, AVanishedTaskGivesNothing) {
    World w;
    const auto task = w.running();
    w.ecs->state().with(region, [&](state::RegionState& r) { r.erase_task(task.task_arn); });
    EXPECT_FALSE(w.ecs->tasks().request_stop(region, task, "UserInitiated", "r"));
    w.background->run_all();
    EXPECT_EQ(w.task_count(), 0u);
}

TEST(EcsListTasks, FiltersTheClusterByDesiredStatusFamilyAndStarter) {
    World w;
    // Created without a name, the cluster becomes "default", which is also where an empty
    // TaskFilter looks.
    w.ecs->clusters().create_cluster(region, std::nullopt, {});
    // Writes bare records straight into the state, without a launch, so the ids, families and
    // starters can be chosen freely and no container is involved.
    const auto put = [&](const std::string& cluster, const std::string& id,
                         const std::string& family, const std::string& desired,
                         std::optional<std::string> started_by) {
        Task task;
        task.task_id = id;
        task.task_arn = arns + "task/" + cluster + "/" + id;
        task.cluster_arn = arns + "cluster/" + cluster;
        task.family = family;
        task.desired_status = desired;
        task.started_by = std::move(started_by);
        w.ecs->state().with(region, [&](state::RegionState& r) { r.put_task(task); });
        return task.task_arn;
    };
    // "b" is stored before "a", yet the expected lists have "a" first: the answer follows ARN
    // order, not the order of arrival.
    const auto b = put("default", "b", "web", "RUNNING", std::nullopt);
    const auto a = put("default", "a", "web-x", "RUNNING", "ecs-svc/1");
    const auto c = put("default", "c", "web", "STOPPED", "ecs-svc/1");
    const auto d = put("demo", "d", "web", "RUNNING", std::nullopt);
    using Arns = std::vector<std::string>;
    const auto filter = [](std::string cluster, std::string desired,
                           std::optional<std::string> family,
                           std::optional<std::string> started_by) {
        // TaskFilter takes the family before the desired status, while this lambda takes them the
        // other way round; both are strings, so a swap could go unnoticed by the compiler.
        return TaskFilter{std::move(cluster), std::move(family), std::move(desired),
                          std::move(started_by), std::nullopt};
    };
    // Near misses show that filters match whole values: "we" does not find "web", "web" does not
    // find "web-x", and "running" in lower case finds nothing. The starter "ecs-svc/1" has two
    // tasks, but only "a" still wants to run.
    const struct {
        TaskFilter filter;
        Arns arns;
    } cases[] = {
        {TaskFilter{}, {a, b}},
        {filter("default", "STOPPED", std::nullopt, std::nullopt), {c}},
        {filter("default", "running", std::nullopt, std::nullopt), {}},
        {filter("default", "RUNNING", "web", std::nullopt), {b}},
        {filter("default", "RUNNING", "we", std::nullopt), {}},
        {filter("default", "RUNNING", std::nullopt, "ecs-svc/1"), {a}},
        {filter(arns + "cluster/demo", "RUNNING", std::nullopt, std::nullopt), {d}},
    };
    for (const auto& x : cases) {
        EXPECT_EQ(w.ecs->tasks().list_tasks(region, x.filter), x.arns)
            << x.filter.cluster << " " << x.filter.desired_status << " "
            << x.filter.family.value_or("-") << " " << x.filter.started_by.value_or("-");
    }
    EXPECT_EQ(
        refusal_of([&] { w.ecs->tasks().list_tasks(region, filter("nope", "RUNNING", {}, {})); }),
        (Refusal{"ClusterNotFoundException", "Cluster not found.", 400}));
}

TEST(EcsDescribeTasks, FindsTasksByTheirLastSegmentAndReportsTheRestAsSent) {
    World w;
    const auto mine = w.launch("demo");
    const auto theirs = w.launch("other");
    // Six references: the first three all end in the id of `mine`; the fourth belongs to another
    // cluster, the fifth is unknown and the sixth ends in an empty segment.
    const std::vector<std::string> references{
        mine.task_id,   mine.task_arn, "any/text/" + mine.task_id,
        theirs.task_id, "bogus",       mine.task_id + "/"};
    const auto described = w.ecs->tasks().describe_tasks(region, "demo", references);
    // The same task comes back three times, so repeated references are not merged. The failures
    // keep the order and spelling of the request.
    EXPECT_EQ(described.tasks, (std::vector<Task>(3, mine)));
    EXPECT_EQ(described.failures, (std::vector<Failure>{{theirs.task_id, "MISSING"},
                                                        {"bogus", "MISSING"},
                                                        {mine.task_id + "/", "MISSING"}}));
    const auto none = w.ecs->tasks().describe_tasks(region, "demo", {});
    EXPECT_TRUE(none.tasks.empty() && none.failures.empty());
    EXPECT_EQ(refusal_of([&] { w.ecs->tasks().describe_tasks(region, "nope", {}); }),
              (Refusal{"ClusterNotFoundException", "Cluster not found.", 400}));
}

TEST(EcsRefresh, AnExitedEssentialContainerStopsItsTask) {
    World w;
    const auto task = w.running();
    // The container exits with code 3 behind the service's back; the state still says it runs
    // until somebody looks.
    w.host->set(*task.containers[0].runtime_id, ContainerState::exited(3));
    // Taken before the call so that the check below compares a difference and does not depend on
    // looks made earlier.
    const auto inspections = w.calls_starting("inspect_all");
    // Describing reconciles first, so this one call both notices the exit and returns the changed
    // task. Its desired status is already "STOPPED", while its last status waits for the halt.
    const auto seen = w.ecs->tasks().describe_tasks(region, "demo", {task.task_id}).tasks.at(0);
    EXPECT_EQ(w.calls_starting("inspect_all"), inspections + 1);  // one look per pass
    EXPECT_EQ(seen.last_status, "RUNNING");
    EXPECT_EQ(seen.desired_status, "STOPPED");
    EXPECT_EQ(seen.stop_code, "EssentialContainerExited");
    EXPECT_EQ(seen.stopped_reason, "Essential container in task exited");
    EXPECT_EQ(seen.stopping_at, w.clock->now());
    EXPECT_EQ(seen.containers.at(0).last_status, "STOPPED");
    EXPECT_EQ(seen.containers.at(0).exit_code, 3);
    TaskFilter demo;
    demo.cluster = "demo";
    // The default filter wants running tasks, so the task has left the list before its halt has
    // run. This call reconciles again and must not queue a second halt, hence one pending job
    // below.
    EXPECT_TRUE(w.ecs->tasks().list_tasks(region, demo).empty());
    EXPECT_EQ(w.background->pending(), 1u);
    w.background->run_all();
    const auto stopped = w.stored(task.task_arn);
    EXPECT_EQ(stopped.last_status, "STOPPED");
    EXPECT_EQ(stopped.containers.at(0).exit_code, 3);
    // A stopped task is not looked at again.
    const auto before = w.calls_starting("inspect");
    w.ecs->tasks().refresh(region);
    EXPECT_EQ(w.calls_starting("inspect"), before);
}

// The tag is added after refresh has copied the task and before the engine answers. The stored
// task then differs from the copy, so the conditional replace fails and the observed exit is
// dropped for this pass, together with its halt.
TEST(EcsRefresh, ATaskChangedDuringTheLookKeepsThatChangeAndIsNotHalted) {
    World w;
    const auto task = w.running();
    w.host->set(*task.containers[0].runtime_id, ContainerState::exited(3));
    w.host->before_inspect = [&] {
        w.host->before_inspect = nullptr;
        w.ecs->state().edit_task(region, task.task_arn, [](Task t) {
            t.tags.push_back({"changed", "yes"});
            return t;
        });
    };
    w.ecs->tasks().refresh(region);
    const auto kept = w.stored(task.task_arn);
    EXPECT_EQ(kept.desired_status, "RUNNING");
    EXPECT_FALSE(kept.stop_code);
    EXPECT_EQ(kept.containers.at(0).last_status, "RUNNING");
    EXPECT_EQ(w.background->pending(), 0u);
    // The next pass sees the exit.
    w.ecs->tasks().refresh(region);
    EXPECT_EQ(w.stored(task.task_arn).stop_code, "EssentialContainerExited");
    EXPECT_EQ(w.background->pending(), 1u);
}

TEST(EcsLeftovers, AnEarlierProcesssContainersAndDirectoriesGo) {
    World w;
    w.host->owned = {"old-relay", "old-app", "busy"};
    // One of the three removals fails, which must cost neither the other two nor the cleaning of
    // the directories.
    w.host->fail_remove = {"busy"};
    const auto root = w.dir / "relay";
    const auto staging = w.dir / "volumes";
    std::filesystem::create_directories(root / "0123" / "in-80");
    std::filesystem::create_directories(staging / "0123" / "0");
    const auto removed = tasks::remove_leftovers(*w.host, "me", root, staging);
    EXPECT_EQ(removed.containers, 2u);
    EXPECT_FALSE(removed.all);
    // Three attempts against a count of 2: the engine notes the failed call as well.
    EXPECT_EQ(w.calls_starting("rm "), 3u);
    // The relay root itself stays and only its contents go.
    EXPECT_TRUE(std::filesystem::exists(root));
    EXPECT_TRUE(std::filesystem::is_empty(root));
    EXPECT_TRUE(std::filesystem::is_empty(staging));
    // A foreign owner value finds no containers, so the result is a complete pass with a count of
    // 0. It also runs over directories that are already empty.
    const auto none = tasks::remove_leftovers(*w.host, "someone else", root, staging);
    EXPECT_EQ(none.containers, 0u);
    EXPECT_TRUE(none.all);
}

// Asking the engine for leftover containers can be skipped only when the host was cleared at the
// start and no task has started since. The cases switch one condition at a time, and the expected
// number is the count of labelled() calls during the stop.
TEST(EcsStop, AsksTheEngineUnlessTheStartClearedTheHostAndNoTaskStartedSince) {
    struct Case {
        const char* name;
        bool cleared;
        bool task;
        std::size_t listings;
    };
    for (const Case& each :
         {Case{"cleared, no task", true, false, 0}, Case{"cleared, then a task", true, true, 1},
          Case{"not cleared", false, false, 1}}) {
        // A new World for each case, so the listing count starts at zero.
        World w;
        w.ecs->host_cleared(each.cleared);
        if (each.task) w.running();
        w.ecs->stop(std::chrono::seconds(10));
        EXPECT_EQ(w.host->listings.load(), each.listings) << each.name;
    }
}

TEST(EcsStop, EndsTheProcesssContainersAndStartsNoMore) {
    World w;
    const auto ran = w.running();
    const auto app = *ran.containers.at(0).runtime_id;
    // A started task has a relay container besides its own ones, and a directory below the relay
    // root named by its task id. Both have to go with the stop.
    const auto relay = "id-" + runtime::relay_name(ran.task_id);
    const auto root = w.dir / "relay";
    ASSERT_TRUE(std::filesystem::is_directory(root / ran.task_id));
    // A second task whose start is still queued when the stop comes.
    const auto pending = w.launch();
    // "gone" was removed by a halt meanwhile: it counts as removed.
    w.host->strict_removal = true;
    w.host->owned = {app, relay, "gone"};
    // The first task's start has already made such calls, so the check after the stop compares
    // against this number rather than zero.
    const auto runs = w.calls_starting("run ");

    w.ecs->stop(std::chrono::seconds(10));
    EXPECT_FALSE(w.host->exists(app));
    EXPECT_FALSE(w.host->exists(relay));
    EXPECT_TRUE(std::filesystem::is_empty(root));
    // The start that was still to begin never does, and no release opens the gate again.
    w.ecs->release_starts();
    w.background->run_all();
    EXPECT_EQ(w.calls_starting("run "), runs);
    EXPECT_EQ(w.stored(pending.task_arn).last_status, "PROVISIONING");
}

TEST(EcsStop, AContainerThatStaysLeavesTheRestToTheNextStart) {
    World w;
    const auto ran = w.running();
    const auto app = *ran.containers.at(0).runtime_id;
    w.host->owned = {app, "id-" + runtime::relay_name(ran.task_id)};
    // The task's own container refuses to go while its relay can be removed, so the runtime's stop
    // reports false for an incomplete removal.
    w.host->fail_remove = {app};
    EXPECT_FALSE(w.ecs->task_runtime().stop(std::chrono::seconds(10)));
    // The relay directory stays for the leftovers pass, which removes it with the container.
    EXPECT_TRUE(std::filesystem::is_directory(w.dir / "relay" / ran.task_id));
}

// The tasks over their own faces, with stand-ins for the clusters and the services: the
// services' reconciliation records a task of "demo" as a pass launching one would.
struct FacedTasks {
    // Knows the one cluster "demo" by its bare name and refuses the rest with the same error the
    // real lookup gives.
    struct Clusters final : ClusterLookup {
        models::ecs::Cluster cluster(const Region&, std::string_view reference) const override {
            if (reference != "demo") {
                throw AwsError("ClusterNotFoundException", "Cluster not found.", 400);
            }
            return models::ecs::Cluster{"demo", arns + "cluster/demo", {}};
        }
    };
    struct Services final : ServiceLookup {
        explicit Services(Shared& shared) : shared(shared) {}
        std::string service_arn(const Region&, std::string_view, std::string_view) const override {
            return arns + "service/demo/web";
        }
        // Counts its calls and stores the task t1. Nothing else in these cases creates a task, so
        // finding t1 in an answer means that reconciling ran before the read.
        void reconcile(const Region& region) override {
            ++reconciled;
            Task task;
            task.task_id = "t1";
            task.task_arn = arns + "task/demo/t1";
            task.cluster_arn = arns + "cluster/demo";
            task.desired_status = "RUNNING";
            shared.state.with(region, [&](state::RegionState& r) { r.put_task(task); });
        }
        Shared& shared;
        int reconciled = 0;
    };

    // Tasks is built without its clusters and services and receives them here, before a test can
    // call it.
    FacedTasks() { tasks.wire(clusters, services); }

    World w;
    // Members are built in the order they are declared: World first, since Shared takes its clock,
    // host and background; then Shared, since the components below hold on to it; and Tasks last.
    Shared shared{account,     w.ids, w.clock, w.host, std::make_shared<test_support::SameImages>(),
                  w.background};
    Clusters clusters;
    Services services{shared};
    catalog::TaskDefinitions definitions{shared};
    balancing::Balancers balancers{shared};
    tasks::Tasks tasks{shared, definitions, balancers};
};

// ListTasks and DescribeTasks find the cluster through the clusters' face first (a missing one
// is refused before any reconciliation), then reconcile through the services' face, and answer
// what the reconciliation left.
TEST(EcsTaskFaces, ListingAndDescribingReconcileOnceTheClusterIsFound) {
    using Call = std::function<std::vector<std::string>(tasks::Tasks&, std::string_view)>;
    const struct {
        const char* name;
        Call call;
    } cases[] = {
        {"ListTasks",
         [](tasks::Tasks& t, std::string_view cluster) {
             return t.list_tasks(region, TaskFilter{std::string(cluster), std::nullopt, "RUNNING",
                                                    std::nullopt, std::nullopt});
         }},
        {"DescribeTasks",
         [](tasks::Tasks& t, std::string_view cluster) {
             std::vector<std::string> found;
             for (const auto& task : t.describe_tasks(region, cluster, {"t1"}).tasks) {
                 found.push_back(task.task_arn);
             }
             return found;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each operation, so the count of reconciliations and the stored tasks
        // start empty.
        FacedTasks f;
        EXPECT_EQ(refusal_of([&] { c.call(f.tasks, "nope"); }),
                  (Refusal{"ClusterNotFoundException", "Cluster not found.", 400}));
        // The unknown cluster was refused before any reconciliation.
        EXPECT_EQ(f.services.reconciled, 0);
        EXPECT_EQ(c.call(f.tasks, "demo"), std::vector<std::string>{arns + "task/demo/t1"});
        // Exactly one reconciliation for the one successful call.
        EXPECT_EQ(f.services.reconciled, 1);
    }
}

}  // namespace ecs_task_cases
}  // namespace
}  // namespace quoravin::services::ecs::service
