/*
 * Checks the ECS load balancer operations against a test ELBv2. World joins the two services, or
 * leaves ELBv2 out, and writes service and task records straight into the ECS state, so a test
 * picks the statuses and ports it needs. The first tests call validation, target computation,
 * attachment, sync and detachment directly and read the outcome back from ELBv2; the last goes
 * through the public service operations. Refusals are compared as code, message and HTTP status
 * together.
 */
#include "services/ecs/balancing/balancing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "services/ecs/balancing/component.hpp"
#include "services/ecs/catalog/component.hpp"
#include "services/ecs/clusters/component.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/ecs/tasks/component.hpp"
#include "services/elbv2/components.hpp"
#include "test_support/elbv2_world.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/quiet_containers.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ecs::service {
namespace {
namespace balancing_cases {

using models::ecs::ContainerDefinition;
using models::ecs::LoadBalancerMapping;
using models::ecs::NetworkBinding;
using models::ecs::PortMapping;
using models::ecs::Service;
using models::ecs::Task;
using models::ecs::TaskContainer;
using models::elbv2::Target;
using test_support::Refusal;
using test_support::refusal_of;

// The expected counterpart of balancing::refused: same code and status, so a case differs in its
// message alone.
Refusal parameter(const std::string& message) {
    return {"InvalidParameterException", message, 400};
}
// One message covers a wrong container name, a wrong port, a wrong protocol and a definition
// without containers, so those cases share this value.
const auto no_port =
    parameter("Load balancer container and TCP port must exist in the task definition");

ContainerDefinition container(const std::string& name, std::vector<PortMapping> ports) {
    ContainerDefinition definition;
    definition.name = name;
    definition.image = "quoravin-test/http";
    definition.port_mappings = std::move(ports);
    return definition;
}

// Builds the record by hand, without registering it. Validation reads just the containers of the
// request inside; the ARN equals the one World gives its service.
TaskDefinition definition_of(std::vector<ContainerDefinition> containers) {
    TaskDefinition definition;
    definition.task_definition_arn = "arn:aws:ecs:us-east-1:123456789012:task-definition/a:1";
    auto request = std::make_shared<models::ecs::NewTaskDefinition>();
    request->family = "a";
    request->container_definitions = std::move(containers);
    definition.definition = std::move(request);
    return definition;
}

// An ECS over the world's ELBv2 (or none), its background never running.
struct World {
    explicit World(bool with_alb = true) {
        if (with_alb) {
            // The pointer shares ownership of the whole ELBv2 service while pointing at its
            // targets component, so holding it keeps that service alive.
            ecs->with_alb(std::shared_ptr<services::invocation::ServiceTargets>(
                elbv2.elbv2, &elbv2.elbv2->targets()));
        }
        // The group is created even when ELBv2 is not joined to ECS, so the entry names an
        // existing group in both kinds of world.
        group = elbv2.group().arn;
        service.service_name = "web";
        service.service_arn = "arn:aws:ecs:us-east-1:123456789012:service/demo/web";
        service.cluster_arn = "arn:aws:ecs:us-east-1:123456789012:cluster/demo";
        service.deployment_id = "0123456789abcdef0123456789abcdef";
        service.task_definition = "arn:aws:ecs:us-east-1:123456789012:task-definition/a:1";
        // The entry reads group, container name, container port; put_task gives its tasks a
        // container "app" with a binding of 8080 to match.
        service.load_balancers = {{group, "app", 8080}};
    }
    // Work queued by the ECS operations is dropped here, while the members are still alive, as the
    // body of a destructor runs before they are destroyed.
    ~World() { background->discard_pending(); }

    // Must equal what Service::marker() returns for this deployment id: sync looks tasks up by the
    // stored record's marker, and tasks put under another one would not be found.
    std::string marker() const { return "ecs-svc/" + service.deployment_id; }

    // Bypasses create_service, so the record is neither validated nor attached; tests that need
    // the attachment call attach_balancers themselves.
    void store_service() {
        ecs->state().with(region, [&](state::RegionState& r) { r.put_service(service); });
    }

    // A task of the service with one container "app" serving 8080 on `host_port` (0: no binding).
    Task put_task(const std::string& id, std::uint16_t host_port,
                  const std::string& desired = "RUNNING", const std::string& last = "RUNNING",
                  const std::string& container_status = "RUNNING",
                  std::optional<std::string> started_by = std::nullopt) {
        Task task;
        task.task_id = id;
        task.task_arn = "arn:aws:ecs:us-east-1:123456789012:task/demo/" + id;
        task.cluster_arn = service.cluster_arn;
        task.task_definition_arn = service.task_definition;
        // The default depends on this world's deployment id, which a default argument can't read,
        // hence the optional parameter.
        task.started_by = started_by ? *started_by : marker();
        task.desired_status = desired;
        task.last_status = last;
        TaskContainer app;
        app.name = "app";
        app.last_status = container_status;
        app.private_ipv4_address = "127.0.0.5";
        if (host_port != 0) app.network_bindings.push_back({8080, host_port, "tcp", "127.0.0.1"});
        task.containers.push_back(app);
        // The task goes into the state without a push to ELBv2, so the group's targets stay as
        // they were until something syncs.
        ecs->state().with(region, [&](state::RegionState& r) { r.put_task(task); });
        return task;
    }

    // Reads the targets back from ELBv2 rather than from ECS, which shows what was accepted and
    // not just what was pushed.
    std::vector<Target> group_targets() {
        std::vector<Target> targets;
        for (const auto& entry : elbv2.elbv2->targets().health(region, group, {})) {
            targets.push_back(entry.target);
        }
        return targets;
    }

    // Members are initialised in this order, and `ecs` takes the clock of `elbv2` and the
    // `background`, so both must stay declared above it.
    test_support::Elbv2World elbv2;
    const Region region{"us-east-1"};
    std::shared_ptr<test_support::ManualBackground> background =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<Ecs> ecs = std::make_shared<Ecs>(
        "123456789012", std::make_shared<ids::SequentialIds>(), elbv2.clock,
        std::make_shared<test_support::QuietContainers>(), nullptr, background);
    std::string group;
    Service service;
};

// Cases with two faults pin the order of the checks: two entries without ELBv2 are refused for
// their number, not for the missing ELBv2, and no entries pass without it. An unknown group keeps
// ELBv2's "Resource not found" under the ECS code. "App" does not match "app", as names are
// compared by case.
TEST(EcsBalancerValidation, RefusesWhatNoTaskCouldServe) {
    World world;
    World without(false);
    // Names the group of `world`, also in the cases run on `without`; there the check for ELBv2
    // refuses before any group is looked up.
    const auto entry = world.service.load_balancers.front();
    const auto served = definition_of({container("app", {{8080, std::nullopt, "tcp"}})});
    const struct {
        const char* name;
        World* world;
        std::vector<LoadBalancerMapping> entries;
        TaskDefinition definition;
        // Empty when validation must pass.
        std::optional<Refusal> refusal;
    } cases[] = {
        {"none, no ELBv2", &without, {}, served, std::nullopt},
        {"one", &world, {entry}, served, std::nullopt},
        {"two of one group",
         &world,
         {entry, entry},
         served,
         parameter("Only one load balancer mapping is supported")},
        {"two, no ELBv2",
         &without,
         {entry, entry},
         served,
         parameter("Only one load balancer mapping is supported")},
        {"no ELBv2", &without, {entry}, served, parameter("ELBv2 is not configured")},
        {"unknown group",
         &world,
         {{world.group + "x", "app", 8080}},
         served,
         parameter("Resource not found")},
        {"udp only",
         &world,
         {entry},
         definition_of({container("app", {{8080, std::nullopt, "udp"}})}),
         no_port},
        {"other port",
         &world,
         {entry},
         definition_of({container("app", {{8081, std::nullopt, "tcp"}})}),
         no_port},
        {"other name",
         &world,
         {entry},
         definition_of({container("App", {{8080, std::nullopt, "tcp"}})}),
         no_port},
        {"no containers", &world, {entry}, definition_of({}), no_port},
        {"a later container of the name serves it",
         &world,
         {entry},
         definition_of({container("app", {{8080, std::nullopt, "udp"}}),
                        container("app", {{9000, std::nullopt, "tcp"}, {8080, 31000, "tcp"}})}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto check = [&] {
            c.world->ecs->balancers().validate_balancers(c.world->region, c.entries, c.definition);
        };
        if (c.refusal) {
            EXPECT_EQ(refusal_of(check), *c.refusal) << c.name;
        } else {
            EXPECT_NO_THROW(check()) << c.name;
        }
    }
}

// Seven tasks are put and two qualify. "c" to "g" differ from a good task in one respect apiece,
// so each shows that its own filter works.
TEST(EcsBalancerTargets, AreTheRelayPortsOfRunningContainers) {
    World world;
    const std::string other_marker = "ecs-svc/ffffffffffffffffffffffffffffffff";
    // "b" is put before "a", yet 31001 is expected first: the order follows the task ARN, not
    // insertion.
    world.put_task("b", 31002);
    world.put_task("a", 31001);
    world.put_task("c", 0);                                       // no binding
    world.put_task("d", 31004, "STOPPED");                        // stop requested
    world.put_task("e", 31005, "RUNNING", "PROVISIONING");        // still starting
    world.put_task("f", 31006, "RUNNING", "RUNNING", "STOPPED");  // container gone
    // Would qualify in every other respect; the foreign marker alone keeps 31007 out.
    world.put_task("g", 31007, "RUNNING", "RUNNING", "RUNNING", other_marker);
    const auto entry = world.service.load_balancers.front();
    const auto targets = world.ecs->state().read(world.region, [&](const state::RegionState& r) {
        return balancing::targets(r, world.marker(), entry);
    });
    EXPECT_EQ(targets, (std::vector<Target>{{"127.0.0.1", 31001}, {"127.0.0.1", 31002}}));
    // The same tasks give nothing when the entry's port (8081) or its container name ("web") has
    // no match.
    for (const auto& other : {LoadBalancerMapping{world.group, "app", 8081},
                              LoadBalancerMapping{world.group, "web", 8080}}) {
        EXPECT_TRUE(world.ecs->state()
                        .read(world.region,
                              [&](const state::RegionState& r) {
                                  return balancing::targets(r, world.marker(), other);
                              })
                        .empty())
            << other.container_name << ":" << other.container_port;
    }
}

// Follows one service through its life: not stored, stored, attached, scaled in, detached. Targets
// reach the group only while the service is both stored and attached.
TEST(EcsBalancerSync, PushesAttachedServicesAndDropsStoppingTasksAtOnce) {
    World world;
    const auto first = world.put_task("a", 31001);
    world.put_task("b", 31002);
    // Two running tasks exist, but sync finds no stored record for the ARN and returns before any
    // push.
    world.ecs->balancers().sync_balancers(world.region, world.service);
    EXPECT_TRUE(world.group_targets().empty()) << "not stored";
    world.store_service();
    // The record is now found and its targets are pushed, but ELBv2 takes none for a service that
    // was not attached.
    world.ecs->balancers().sync_balancers(world.region, world.service);
    EXPECT_TRUE(world.group_targets().empty()) << "not attached";
    world.ecs->balancers().attach_balancers(world.region, world.service);
    world.ecs->balancers().sync_balancers(world.region, world.service);
    EXPECT_EQ(world.group_targets(),
              (std::vector<Target>{{"127.0.0.1", 31001}, {"127.0.0.1", 31002}}));
    // The stored record is what counts: a stale copy without entries still pushes.
    auto copy = world.service;
    copy.load_balancers.clear();
    world.put_task("c", 31003);
    world.ecs->balancers().sync_balancers(world.region, copy);
    // The copy has no entries, so a sync that trusted it would leave the count at 2; 31003 arrives
    // through the stored record.
    EXPECT_EQ(world.group_targets().size(), 3u);
    // No sync follows in the test, so the stop request itself has to push the shorter list; 31001
    // goes while "b" and "c" stay.
    world.ecs->tasks().request_stop(world.region, first, "ServiceSchedulerInitiated", "scaled in");
    EXPECT_EQ(world.group_targets(),
              (std::vector<Target>{{"127.0.0.1", 31002}, {"127.0.0.1", 31003}}));
    world.ecs->balancers().detach_balancers(world.region, world.service);
    EXPECT_TRUE(world.group_targets().empty());
    // The service is still stored with its entry and two running tasks, so this pushes again;
    // without the attachment the group stays empty.
    world.ecs->balancers().sync_balancers(world.region, world.service);
    EXPECT_TRUE(world.group_targets().empty()) << "detached for good";
}

// Covers the two ways ELBv2 can be out of reach: not joined to ECS, where the three operations
// return quietly, and joined but with the group gone, where attaching alone is refused.
TEST(EcsBalancerSync, WithoutElbv2OrItsGroupNothingFails) {
    World without(false);
    without.store_service();
    without.put_task("a", 31001);
    EXPECT_NO_THROW(without.ecs->balancers().attach_balancers(without.region, without.service));
    EXPECT_NO_THROW(without.ecs->balancers().sync_balancers(without.region, without.service));
    EXPECT_NO_THROW(without.ecs->balancers().detach_balancers(without.region, without.service));
    // Readable because this world has an ELBv2 of its own, even though ECS was not given it.
    EXPECT_TRUE(without.group_targets().empty());

    World world;
    world.store_service();
    // Allowed because the service was stored but not attached; an attached group refuses removal,
    // as the last test shows.
    world.elbv2.elbv2->target_groups().remove(world.region, world.group);
    // The code is ELBv2's TargetGroupNotFound, not InvalidParameterException, since attaching does
    // not rewrap the error.
    EXPECT_EQ(
        refusal_of([&] { world.ecs->balancers().attach_balancers(world.region, world.service); }),
        (Refusal{"TargetGroupNotFound", "Resource not found", 400}));
    // Sync and detachment must tolerate a lost group, although the stored service still names it.
    EXPECT_NO_THROW(world.ecs->balancers().sync_balancers(world.region, world.service));
    EXPECT_NO_THROW(world.ecs->balancers().detach_balancers(world.region, world.service));
}

}  // namespace balancing_cases
}  // namespace
}  // namespace quoravin::services::ecs::service

namespace quoravin::services::ecs::service {
namespace {
namespace balancing_cases {

// Unlike definition_of, gives a request that goes through register_task_definition; services then
// refer to it by its family.
models::ecs::NewTaskDefinition registration(const std::string& family,
                                            std::vector<PortMapping> ports) {
    models::ecs::NewTaskDefinition request;
    request.family = family;
    auto app = container("app", std::move(ports));
    app.memory = 64;
    request.container_definitions = {app};
    return request;
}

// Runs creation, update and deletion through the public operations, which must call validation,
// attachment and detachment themselves. Whether the group can be removed serves as the probe for
// the attachment.
TEST(EcsServiceBalancers, RefusedEntriesStoreNothingAndDeletionFreesTheGroup) {
    for (const bool with_alb : {false, true}) {
        World world(with_alb);
        world.ecs->clusters().create_cluster(world.region, "demo", {});
        // "a" serves the entry's port 8080 and "b" only 8081, so creating with "a" passes while
        // moving the service to "b" must be refused.
        world.ecs->definitions().register_task_definition(
            world.region, registration("a", {{8080, std::nullopt, "tcp"}}));
        world.ecs->definitions().register_task_definition(
            world.region, registration("b", {{8081, std::nullopt, "tcp"}}));
        models::ecs::NewService request;
        request.cluster = "demo";
        request.service_name = "web";
        request.task_definition = "a";
        request.desired_count = 1;
        request.load_balancers = world.service.load_balancers;
        const auto described = [&] {
            return world.ecs->services().describe_services(world.region, "demo", {"web"});
        };
        if (!with_alb) {
            EXPECT_EQ(
                refusal_of([&] { world.ecs->services().create_service(world.region, request); }),
                parameter("ELBv2 is not configured"));
            // A refused creation leaves no record behind: the service is reported as a "MISSING"
            // failure instead of being listed.
            EXPECT_TRUE(described().services.empty());
            EXPECT_EQ(described().failures.at(0).reason, "MISSING");
            continue;
        }
        const auto created = world.ecs->services().create_service(world.region, request);
        // The refusal to remove the group proves that create_service attached it.
        EXPECT_EQ(refusal_of([&] {
                      world.elbv2.elbv2->target_groups().remove(world.region, world.group);
                  }),
                  (Refusal{"ResourceInUse",
                           "Target group '" + world.group +
                               "' is currently in use by a listener, a rule or a service",
                           400}))
            << "attached";
        // No load balancers are set here, so the refusal shows that the service's existing entry
        // is checked against the new definition.
        models::ecs::ServiceUpdate update;
        update.cluster = "demo";
        update.service = "web";
        update.task_definition = "b";
        EXPECT_EQ(refusal_of([&] { world.ecs->services().update_service(world.region, update); }),
                  no_port);
        // The refused update must leave the stored service on the definition it was created with.
        EXPECT_EQ(described().services.at(0).service.task_definition,
                  created.service.task_definition);
        // Deletion has to release the group, so the removal that was refused above now goes
        // through.
        world.ecs->services().delete_service(world.region, "demo", "web", true);
        EXPECT_NO_THROW(world.elbv2.elbv2->target_groups().remove(world.region, world.group))
            << "detached";
    }
}

}  // namespace balancing_cases
}  // namespace
}  // namespace quoravin::services::ecs::service
