/*
 * Drives the service operations and the reconciliation pass through a world built anew in each
 * case, and checks the tasks, statuses and refusals they leave in the region's state. Operations
 * record what they want at once; container work waits until `background->run_all()`, so the place
 * of that call decides whether a test sees pending, running or stopping tasks. Tasks are looked up
 * by the service's marker and split by desired status, which changes before the containers follow.
 * Ids come from a source with a hook, so one test can slip a deletion into the middle of a pass.
 */
#include "services/ecs/replicas/replicas.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/ecs/catalog/component.hpp"
#include "services/ecs/clusters/component.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/ecs/tasks/component.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/ecs_containers.hpp"
#include "test_support/ecs_setup.hpp"
#include "test_support/ecs_world.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ecs::service {
namespace {
namespace ecs_replica_cases {

using models::ecs::ContainerDefinition;
using models::ecs::NewService;
using models::ecs::Service;
using models::ecs::ServiceUpdate;
using models::ecs::Task;
using test_support::Refusal;
using test_support::refusal_of;

const Region region{"us-east-1"};
// The region and this account are also written out inside the two ARN prefixes below, so the four
// constants change together.
const std::string account = "000000000000";
const std::string services = "arn:aws:ecs:us-east-1:000000000000:service/demo/";
const std::string definitions = "arn:aws:ecs:us-east-1:000000000000:task-definition/";

// Sequential ids with a hook run before each UUID is handed out.
class HookedIds final : public ids::IdSource {
  public:
    // Prefixed ids pass straight through; the hook applies to UUIDs alone.
    std::string resource_id(std::string_view prefix) const override {
        return ids_.resource_id(prefix);
    }
    std::string uuid() const override {
        // The hook runs before `ids_` is touched, so UUIDs drawn by work inside the hook are
        // handed out ahead of the one being asked for. It is empty by default, and calling an
        // empty std::function would throw.
        if (before_uuid) before_uuid();
        return ids_.uuid();
    }
    std::function<void()> before_uuid;

  private:
    ids::SequentialIds ids_;
};

// The smallest definition the tests launch from: one container. Registering the same family again
// gives the next revision.
NewTaskDefinition definition(const std::string& family) {
    ContainerDefinition c;
    c.name = "app";
    c.image = "quoravin-test/sleep";
    c.memory = 64;
    NewTaskDefinition d;
    d.family = family;
    d.container_definitions = {c};
    return d;
}

// A reference without a revision, such as the default "web", takes the family's latest one; in
// World that is "web:2".
NewService new_service(const std::string& name, std::int64_t count,
                       const std::string& reference = "web") {
    NewService s;
    s.cluster = "demo";
    s.service_name = name;
    s.task_definition = reference;
    s.desired_count = count;
    return s;
}

// Without a `reference` the update leaves the service's definition as it is, so current tasks can
// be kept. The service is fixed to "svc"; a test for another one overwrites the field.
ServiceUpdate scale(std::int64_t count, std::optional<std::string> reference = std::nullopt) {
    ServiceUpdate u;
    u.cluster = "demo";
    u.service = "svc";
    u.desired_count = count;
    u.task_definition = std::move(reference);
    return u;
}

// Cluster "demo" and two revisions of "web", ready for services. Each World holds its own state,
// so tests share nothing.
struct World : test_support::EcsWorld<test_support::EcsContainers, HookedIds> {
    World() : EcsWorld(account, std::make_shared<test_support::SameImages>()) {
        ecs->with_relay(test_support::test_relay(dir.path()));
        ecs->clusters().create_cluster(region, "demo", {});
        ecs->definitions().register_task_definition(region, definition("web"));
        // Registered twice on purpose of the tests: "web" then means "web:2", and "web:1" stays
        // available as a different definition to move a service to.
        ecs->definitions().register_task_definition(region, definition("web"));
    }

    // Returns a copy, so a value taken before an operation keeps the old status, count and marker
    // for later comparison.
    Service stored(const std::string& name = "svc") {
        return ecs->services().service(region, "demo", name);
    }
    // The service's tasks desired "RUNNING", in ARN order.
    std::vector<Task> tasks_of(const Service& s) { return desired_of(s, "RUNNING"); }
    std::vector<Task> stopped_of(const Service& s) { return desired_of(s, "STOPPED"); }
    // The service's tasks of desired status `status`, in ARN order.
    std::vector<Task> desired_of(const Service& s, const std::string& status) {
        // Both the index lookup and the status filter run within one read, so the list is of a
        // single state. Tasks are copied out, and the result stays usable after the read ends.
        return ecs->state().read(region, [&](const state::RegionState& r) {
            std::vector<Task> found;
            for (const auto& arn : r.indexes().tasks_started_by(s.marker())) {
                if (r.task(arn)->desired_status == status) found.push_back(*r.task(arn));
            }
            return found;
        });
    }
};

// Each row creates a service, lets its tasks start, updates it and compares the tasks before and
// after. For "new definition" the count stays 2, yet both tasks are of "web:2" while "web:1" is
// wanted: 2 are stopped and 2 launched.
TEST(EcsReplicas, PassesKeepTheDesiredCountOfCurrentTasks) {
    const struct {
        std::string name;
        std::int64_t created, updated;
        std::optional<std::string> definition;
        std::size_t stopped;  // of the tasks first launched, the greatest ARNs
    } rows[] = {
        {"scale down", 4, 3, std::nullopt, 1},
        {"scale to zero", 2, 0, std::nullopt, 2},
        {"scale up", 1, 3, std::nullopt, 0},
        {"new definition", 2, 2, "web:1", 2},
    };
    for (const auto& row : rows) {
        World w;
        const auto created =
            w.ecs->services().create_service(region, new_service("svc", row.created));
        // No background work has run yet, so the new tasks all count as pending.
        EXPECT_EQ(created.pending_count, static_cast<std::uint64_t>(row.created)) << row.name;
        EXPECT_EQ(created.service.task_definition, definitions + "web:2") << row.name;
        w.background->run_all();
        const auto before = w.tasks_of(w.stored());
        // Fatal, because the loop below indexes `before` from its end and relies on this size.
        ASSERT_EQ(before.size(), static_cast<std::size_t>(row.created)) << row.name;

        const auto updated =
            w.ecs->services().update_service(region, scale(row.updated, row.definition));
        // The kept tasks are the smallest ARNs; what was stopped went with the scheduler's
        // reason, and the missing current tasks were launched in the same pass.
        const auto stopped = w.stopped_of(updated.service);
        ASSERT_EQ(stopped.size(), row.stopped) << row.name;
        for (std::size_t i = 0; i < stopped.size(); ++i) {
            // Picks the last `row.stopped` entries of `before`. With 4 created and 1 stopped, i =
            // 0 gives before[4 - 1 + 0], the greatest ARN.
            EXPECT_EQ(stopped[i].task_arn, before[before.size() - row.stopped + i].task_arn);
            EXPECT_EQ(stopped[i].stop_code, "ServiceSchedulerInitiated");
            EXPECT_EQ(stopped[i].stopped_reason, "Scaling activity initiated by (deployment " +
                                                     updated.service.marker() + ")");
        }
        const auto after = w.tasks_of(updated.service);
        EXPECT_EQ(after.size(), static_cast<std::size_t>(row.updated)) << row.name;
        for (const auto& task : after) {
            // Holds for kept and new tasks alike; a task left over from the former definition
            // would fail here.
            EXPECT_EQ(task.task_definition_arn, updated.service.task_definition) << row.name;
            EXPECT_EQ(task.group, "service:svc");
        }
        // The sum is compared because the two parts differ by row: kept tasks are running, while
        // those just launched are pending. Scaling 1 to 3 gives 1 + 2.
        EXPECT_EQ(updated.running_count + updated.pending_count,
                  static_cast<std::uint64_t>(row.updated))
            << row.name;
    }
}

TEST(EcsReplicas, AStoppingTaskIsReplacedAndATaskOfTheMarkerIsAdopted) {
    World w;
    w.ecs->services().create_service(region, new_service("svc", 1));
    // Lets the task reach "RUNNING", so that the stop below leaves its last status behind its
    // desired one.
    w.background->run_all();
    const auto first = w.tasks_of(w.stored()).at(0);
    w.ecs->tasks().stop_task(region, "demo", first.task_arn, std::nullopt);
    // Desired "STOPPED" while still "RUNNING": neither counted, nor stopped again; replaced.
    const auto view = w.ecs->services().describe_services(region, "demo", {"svc"}).services.at(0);
    EXPECT_EQ(view.running_count + view.pending_count, 1u);
    // The user's reason is still there, which shows that the scheduler did not stop the task a
    // second time.
    EXPECT_EQ(w.ecs->state().task(region, first.task_arn)->stopped_reason, "Task stopped by user");
    EXPECT_NE(w.tasks_of(w.stored()).at(0).task_arn, first.task_arn);

    // A task run by hand with the marker belongs to the service.
    World v;
    // With a count of 0 the service launches nothing itself, so any task found later is the one
    // run by hand.
    v.ecs->services().create_service(region, new_service("svc", 0));
    models::ecs::TaskRequest adopted;
    adopted.cluster = "demo";
    // The service's own revision. A task of another revision would be replaced, not adopted.
    adopted.task_definition = "web:2";
    adopted.started_by = v.stored().marker();
    const auto run = v.ecs->tasks().run_task(region, adopted).tasks.at(0);
    // The adopted task already fills the one place, so the update has nothing to launch, and the
    // same ARN is found afterwards.
    v.ecs->services().update_service(region, scale(1));
    ASSERT_EQ(v.tasks_of(v.stored()).size(), 1u);
    EXPECT_EQ(v.tasks_of(v.stored()).at(0).task_arn, run.task_arn);
}

TEST(EcsReplicas, ADeregisteredDefinitionStillLaunchesAndAMissingClusterWarnsPerTask) {
    World w;
    w.ecs->services().create_service(region, new_service("svc", 1));
    // The service still refers to "web:2", and the second task is launched from it although it is
    // deregistered.
    w.ecs->definitions().deregister_task_definition(region, "web:2");
    w.ecs->services().update_service(region, scale(2));
    EXPECT_EQ(w.tasks_of(w.stored()).size(), 2u);

    // Erased directly in the state, since delete_cluster refuses while the cluster has a service.
    w.ecs->state().with(region, [](state::RegionState& r) { r.erase_cluster("demo"); });
    // Read from the region's services rather than through `stored()`, which looks the service up
    // by the cluster just erased. There is one service, so the first entry is it.
    auto stored = w.ecs->state().read(
        region, [](const state::RegionState& r) { return r.services().begin()->second; });
    w.ecs->state().with(region, [&](state::RegionState& r) {
        r.update_service(stored.service_arn, [](Service& s) { s.desired_count = 2; });
    });
    test_support::CapturedLog log;
    w.ecs->services().reconcile(region);
    w.ecs->services().reconcile(region);
    const std::string warning =
        "warning service " + stored.service_arn + " has no cluster or task definition";
    // Two passes with two tasks missing in each, and one warning per task: 2 x 2 = 4 equal lines.
    EXPECT_EQ(log.lines(), std::vector<std::string>(4, warning));
}

TEST(EcsReplicas, DeletedServicesDrainThenRetire) {
    World w;
    w.ecs->services().create_service(region, new_service("svc", 2));
    w.background->run_all();
    // Kept from before the deletion: its marker finds the old tasks, and its deployment id is
    // compared with the new service's at the end.
    const Service active = w.stored();
    // The last argument permits deletion while the desired count is above 0; with false the same
    // call is refused.
    const auto deleted = w.ecs->services().delete_service(region, "demo", "svc", true);
    EXPECT_EQ(deleted.service.status, "DRAINING");
    EXPECT_EQ(deleted.service.desired_count, 0);
    // The reply counts the tasks as they were before the stops. Counted afterwards they would be
    // desired "STOPPED" and left out.
    EXPECT_EQ(deleted.running_count, 2u);
    for (const auto& task : w.stopped_of(active)) {
        EXPECT_EQ(task.stopped_reason, "Service svc was deleted");
    }
    // Stop requested, containers not yet gone: still draining.
    w.ecs->services().reconcile(region);
    auto described = w.ecs->services().describe_services(region, "demo", {"svc"});
    EXPECT_EQ(described.services.at(0).service.status, "DRAINING");
    // Once the containers are gone the service retires, with no further call to reconcile here.
    w.background->run_all();
    described = w.ecs->services().describe_services(region, "demo", {"svc"});
    EXPECT_EQ(described.services.at(0).service.status, "INACTIVE");
    // An "INACTIVE" service can still be described by name, but is no longer listed.
    EXPECT_EQ(w.ecs->services().list_services(region, "demo"), std::vector<std::string>{});
    // The name is free again, as a new service.
    const auto again = w.ecs->services().create_service(region, new_service("svc", 1));
    EXPECT_EQ(again.service.status, "ACTIVE");
    // A new deployment id means a new marker, so tasks of the old service cannot be counted for
    // the new one.
    EXPECT_NE(again.service.deployment_id, active.deployment_id);
}

// Forces the overlap on one thread: the deletion runs inside the pass, at the moment it asks for a
// UUID.
TEST(EcsReplicas, ADeletionDuringAPassLeavesNoTaskRunning) {
    World w;
    w.ecs->services().create_service(region, new_service("svc", 0));
    const Service copy = w.stored();
    // The count is raised in the state itself, because update_service would launch the task at
    // once and leave the pass nothing to do.
    w.ecs->state().with(region, [&](state::RegionState& r) {
        r.update_service(copy.service_arn, [](Service& s) { s.desired_count = 1; });
    });
    Service raised = w.stored();
    // The deletion comes after the pass found the service and before its task is recorded.
    bool deleted = false;
    w.ids->before_uuid = [&] {
        if (deleted) return;
        // Set before the deletion, so that a UUID requested while deleting does not start another
        // deletion.
        deleted = true;
        w.ecs->services().delete_service(region, "demo", "svc", true);
    };
    w.ecs->services().reconcile_service(region, raised);
    // The hook refers to the local `deleted`, which is destroyed before `w`. It is cleared ahead
    // of the assertion, which may leave the test early.
    w.ids->before_uuid = nullptr;
    // Without this check the test could pass with the deletion never having happened.
    ASSERT_TRUE(deleted);
    EXPECT_EQ(w.tasks_of(raised), std::vector<Task>{});
    // One stopped task shows that the launch was recorded and then stopped, rather than never
    // made.
    ASSERT_EQ(w.stopped_of(raised).size(), 1u);
    EXPECT_EQ(w.stopped_of(raised).at(0).stopped_reason, "Service svc was deleted");
}

TEST(EcsReplicas, ATaskLeftRunningByADeletedServiceIsStoppedByThePass) {
    World w;
    w.ecs->services().create_service(region, new_service("svc", 1));
    // Taken while the service is active, to give the late task its marker.
    const Service active = w.stored();
    w.ecs->services().delete_service(region, "demo", "svc", true);
    // A task of the marker recorded after the deletion's stops, as an overtaken launch would.
    models::ecs::TaskRequest late;
    late.cluster = "demo";
    late.task_definition = "web:2";
    late.started_by = active.marker();
    const auto run = w.ecs->tasks().run_task(region, late).tasks.at(0);
    // Finishes the first task's stop and starts the late one, so the pass meets a service being
    // deleted whose marker still has a running task.
    w.background->run_all();
    w.ecs->services().reconcile(region);
    const auto task = *w.ecs->state().task(region, run.task_arn);
    EXPECT_EQ(task.desired_status, "STOPPED");
    EXPECT_EQ(task.stopped_reason, "Service svc was deleted");
    // The pass has only asked for the stop; the service keeps draining until the background work
    // below has removed the container.
    EXPECT_EQ(
        w.ecs->services().describe_services(region, "demo", {"svc"}).services.at(0).service.status,
        "DRAINING");
    w.background->run_all();
    EXPECT_EQ(
        w.ecs->services().describe_services(region, "demo", {"svc"}).services.at(0).service.status,
        "INACTIVE");
}

TEST(EcsReplicas, ListTasksByServiceName) {
    World w;
    w.ecs->services().create_service(region, new_service("svc", 2));
    w.ecs->services().create_service(region, new_service("other", 1));
    // Has no `startedBy`, so it belongs to neither service and must not appear in the filtered
    // list.
    models::ecs::TaskRequest loose;
    loose.cluster = "demo";
    loose.task_definition = "web";
    w.ecs->tasks().run_task(region, loose);
    models::ecs::TaskFilter filter;
    filter.cluster = "demo";
    filter.service_name = "svc";
    std::vector<std::string> expected;
    // `tasks_of` gives ARN order, and the comparison below expects the listing in that order too.
    for (const auto& task : w.tasks_of(w.stored())) expected.push_back(task.task_arn);
    EXPECT_EQ(w.ecs->tasks().list_tasks(region, filter), expected);
    // A name no service has yields an empty list, not a refusal.
    filter.service_name = "none";
    EXPECT_EQ(w.ecs->tasks().list_tasks(region, filter), std::vector<std::string>{});
}

TEST(EcsReplicas, BadRequestsStoreNothing) {
    World w;
    w.ecs->services().create_service(region, new_service("svc", 1));
    w.ecs->services().create_service(region, new_service("gone", 0));
    // Accepted without the force argument because its desired count is 0.
    w.ecs->services().delete_service(region, "demo", "gone", false);
    // The rows run in order against one World, so the checks after the loop cover what all the
    // refused calls left behind.
    const struct {
        std::string name;
        std::function<void()> call;
        Refusal refusal;
    } rows[] = {
        {"negative",
         [&] { w.ecs->services().create_service(region, new_service("n", -1)); },
         {"InvalidParameterException", "desiredCount must be greater than or equal to 0.", 400}},
        {"duplicate",
         [&] { w.ecs->services().create_service(region, new_service("svc", 5)); },
         {"InvalidParameterException", "Creation of service was not idempotent.", 400}},
        {"name",
         [&] { w.ecs->services().create_service(region, new_service("a.b", 1)); },
         {"InvalidParameterException",
          "Service name must be 1-255 letters, numbers, hyphens and underscores.", 400}},
        {"definition",
         [&] { w.ecs->services().create_service(region, new_service("d", 1, "nope")); },
         {"ClientException", "TaskDefinition not found.", 400}},
        {"cluster",
         [&] {
             auto s = new_service("c", 1);
             s.cluster = "nope";
             w.ecs->services().create_service(region, s);
         },
         {"ClusterNotFoundException", "Cluster not found.", 400}},
        {"update negative",
         [&] { w.ecs->services().update_service(region, scale(-1)); },
         {"InvalidParameterException", "desiredCount must be greater than or equal to 0.", 400}},
        {"update draining",
         [&] {
             // Deletion has already taken "gone" out of use, so an update is answered as if no
             // such service existed.
             auto u = scale(1);
             u.service = "gone";
             w.ecs->services().update_service(region, u);
         },
         {"ServiceNotFoundException", "Service not found.", 400}},
        {"delete scaled",
         [&] { w.ecs->services().delete_service(region, "demo", "svc", false); },
         {"InvalidParameterException", "The service cannot be stopped while it is scaled above 0.",
          400}},
        {"cluster with a service",
         [&] { w.ecs->clusters().delete_cluster(region, "demo"); },
         {"ClusterContainsServicesException",
          "The Cluster cannot be deleted while Services are active.", 400}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(refusal_of(row.call), row.refusal) << row.name;
    }
    // Neither the refused names nor the deleted "gone" are listed.
    EXPECT_EQ(w.ecs->services().list_services(region, "demo"),
              std::vector<std::string>{services + "svc"});
    const auto svc = w.stored();
    // Still 1 after the refused creation with 5 and the refused update to -1.
    EXPECT_EQ(svc.desired_count, 1);
    EXPECT_EQ(w.tasks_of(svc).size(), 1u);
}

}  // namespace ecs_replica_cases
}  // namespace
}  // namespace quoravin::services::ecs::service
