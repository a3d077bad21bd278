/*
 * Tests the cluster, task definition and service operations through the Ecs object, without
 * running containers. Tests that need a service build their own World, so records, clock and
 * events do not leak between them. Records that the tests cannot easily reach through the API,
 * such as tasks in a chosen status, are written straight into the state, and the operations are
 * then judged by their answers, their refusals and the events recorded. A last definition test
 * registers from several threads at once to check the numbering.
 */
#include "services/ecs/service/ecs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "services/ecs/catalog/catalog.hpp"
#include "services/ecs/catalog/component.hpp"
#include "services/ecs/clusters/component.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/tasks/component.hpp"
#include "test_support/ecs_world.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/quiet_containers.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ecs::service {
namespace {
namespace ecs_cases {

using clusters::cluster_name;
using models::ecs::ContainerDefinition;
using models::ecs::Service;
using models::ecs::Task;
using test_support::Refusal;
using test_support::refusal_of;

const Region region{"us-east-1"};
const std::string account = "000000000000";

// Builds the ARN from the same region and account as the constants above, so that expected values
// match what the service derives for itself.
std::string arn_of(const std::string& name) {
    return "arn:aws:ecs:us-east-1:000000000000:cluster/" + name;
}

// Tasks put here have no containers on the host; the halts a refresh starts stay queued.
struct World : test_support::EcsWorld<test_support::QuietContainers> {
    // Recording starts with the World, so events also holds what a test's own setup publishes; a
    // test that compares events exactly clears them first.
    World() : EcsWorld(account, nullptr) { record_events(); }

    // Writes the record directly into the state instead of launching, which lets a test choose any
    // status. The cluster need not exist, as the tasks of \"other\" and \"demo-x\" in the count
    // test show.
    void put_task(const std::string& cluster, const std::string& id, const std::string& status) {
        Task task;
        task.task_id = id;
        task.task_arn = "arn:aws:ecs:us-east-1:000000000000:task/" + cluster + "/" + id;
        task.cluster_arn = arn_of(cluster);
        task.last_status = status;
        ecs->state().with(region, [&](state::RegionState& r) { r.put_task(task); });
    }

    void put_service(const std::string& cluster, const std::string& name, bool deleted) {
        Service service;
        service.service_name = name;
        service.service_arn = "arn:aws:ecs:us-east-1:000000000000:service/" + cluster + "/" + name;
        service.cluster_arn = arn_of(cluster);
        service.status = deleted ? "DRAINING" : "ACTIVE";
        ecs->state().with(region, [&](state::RegionState& r) {
            // Deleted services sit in a collection apart from the live ones, so the flag decides
            // both the status and where the record goes.
            deleted ? r.put_deleted_service(service) : r.put_service(service);
        });
    }
};

// Only a reference that begins with lower-case \"arn:\" and contains a slash is shortened, to what
// follows its last slash. So \"a/b\" stays whole for want of the prefix, \"arn:x\" for want of a
// slash, and \"arn:a/b/\" gives an empty name.
TEST(EcsClusterReferences, GiveTheClusterName) {
    const struct {
        std::string reference, name;
    } cases[] = {
        {"demo", "demo"},   {"arn:aws:ecs:eu-west-1:111122223333:cluster/demo", "demo"},
        {"arn:x", "arn:x"}, {"arn:", "arn:"},
        {"a/b", "a/b"},     {"ARN:aws:ecs:r:a:cluster/demo", "ARN:aws:ecs:r:a:cluster/demo"},
        {"arn:a/b/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cluster_name(c.reference), c.name) << c.reference;
    }
}

TEST(EcsClusters, CreateIsIdempotentByNameAndKeepsTheFirstTags) {
    World w;
    const auto created = w.ecs->clusters().create_cluster(region, "demo", {{"k", "1"}});
    EXPECT_EQ(created.cluster.cluster_arn, arn_of("demo"));
    EXPECT_EQ(created.status, "ACTIVE");
    EXPECT_EQ(
        created.running_tasks_count + created.pending_tasks_count + created.active_services_count,
        0u);
    // A second create with other tags succeeds and answers with the stored cluster: the tag is
    // still k=1, and a=b is dropped.
    const auto again = w.ecs->clusters().create_cluster(region, "demo", {{"a", "b"}});
    EXPECT_EQ(again.cluster.tags, (std::vector<Tag>{{"k", "1"}}));
    // An absent name means \"default\". An empty one is a bad name instead, as the next test
    // shows.
    EXPECT_EQ(w.ecs->clusters().create_cluster(region, std::nullopt, {}).cluster.cluster_name,
              "default");
    EXPECT_TRUE(w.events.empty());
}

TEST(EcsClusters, CreateRefusesBadNamesBeforeTouchingTheState) {
    World w;
    const Refusal refused{"InvalidParameterException",
                          "Cluster name must be 1-255 letters, numbers, hyphens and underscores.",
                          400};
    // The 256-character name, one over the limit, pairs with the 255-character name accepted below
    // to pin the boundary. The escaped bytes are an accented letter in UTF-8, which shows that
    // only ASCII letters count.
    for (const std::string& name : {std::string(), std::string(256, 'a'), std::string("bad.name"),
                                    std::string("caf\xc3\xa9"), std::string("a/b")}) {
        EXPECT_EQ(refusal_of([&] { w.ecs->clusters().create_cluster(region, name, {}); }), refused)
            << name;
    }
    // An empty listing proves that the refused creates stored nothing.
    EXPECT_TRUE(w.ecs->clusters().list_clusters(region).empty());
    EXPECT_EQ(w.ecs->clusters()
                  .create_cluster(region, std::string(255, 'a'), {})
                  .cluster.cluster_name.size(),
              255u);
}

TEST(EcsClusters, DescribeAnswersFoundClustersAndMissingEntries) {
    World w;
    w.ecs->clusters().create_cluster(region, "demo", {});
    // Three of the six references find the cluster: \"demo\" twice, since duplicates are answered
    // again, and the ARN of another region and account, since only its name is used. \"a/demo\" is
    // no ARN, so the whole text is taken as the name and is missing.
    const auto described = w.ecs->clusters().describe_clusters(
        region, {"demo", "nope", "arn:aws:ecs:eu-west-1:111122223333:cluster/demo", "arn:x",
                 "a/demo", "demo"});
    ASSERT_EQ(described.clusters.size(), 3u);
    for (const auto& found : described.clusters) {
        EXPECT_EQ(found.cluster.cluster_name, "demo");
    }
    // Failures keep the order of the request. A bare name is reported as an ARN in the asked
    // region, while a reference that already starts as an ARN comes back unchanged.
    const std::vector<Failure> failures{
        {arn_of("nope"), "MISSING"}, {"arn:x", "MISSING"}, {arn_of("a/demo"), "MISSING"}};
    EXPECT_EQ(described.failures, failures);

    World fresh;
    // An empty list asks for the default cluster. When it does not exist, describe reports a
    // failure entry, whereas cluster() throws for the same name.
    const auto defaulted = fresh.ecs->clusters().describe_clusters(region, {});
    EXPECT_TRUE(defaulted.clusters.empty());
    EXPECT_EQ(defaulted.failures, (std::vector<Failure>{{arn_of("default"), "MISSING"}}));
    EXPECT_EQ(refusal_of([&] { fresh.ecs->clusters().cluster(region, "default"); }),
              (Refusal{"ClusterNotFoundException", "Cluster not found.", 400}));
}

TEST(EcsClusters, ListIsInByteOrderOfTheName) {
    World w;
    EXPECT_TRUE(w.ecs->clusters().list_clusters(region).empty());
    // The names separate byte order from alphabetical order: B is 0x42, _ is 0x5f and a is 0x61,
    // and \"a\" precedes \"a-1\" because it is its prefix.
    for (const char* name : {"a", "B", "a-1", "_"}) {
        w.ecs->clusters().create_cluster(region, std::string(name), {});
    }
    EXPECT_EQ(w.ecs->clusters().list_clusters(region),
              (std::vector<std::string>{arn_of("B"), arn_of("_"), arn_of("a"), arn_of("a-1")}));
    // Clusters belong to one region, so another region lists none of them.
    EXPECT_TRUE(w.ecs->clusters().list_clusters(Region{"eu-west-1"}).empty());
}

TEST(EcsClusters, ViewCountsTheClustersTasksAndActiveServices) {
    World w;
    w.ecs->clusters().create_cluster(region, "demo", {});
    // For demo, t1 counts as running, t2 and t3 as pending, and the stopped t4 as neither. The
    // records of demo-x are there to catch a match by name prefix, which would raise the running
    // and service counts to 2.
    w.put_task("demo", "t1", "RUNNING");
    w.put_task("demo", "t2", "PROVISIONING");
    w.put_task("demo", "t3", "PENDING");
    w.put_task("demo", "t4", "STOPPED");
    w.put_task("other", "t5", "RUNNING");
    w.put_task("demo-x", "t6", "RUNNING");
    w.put_service("demo-x", "s3", false);
    w.put_service("demo", "s1", false);
    // Stored as deleted, so it stays out of the active count and leaves s1 as the only one.
    w.put_service("demo", "s2", true);
    const auto v = w.ecs->clusters().describe_clusters(region, {"demo"}).clusters.at(0);
    EXPECT_EQ(v.running_tasks_count, 1u);
    EXPECT_EQ(v.pending_tasks_count, 2u);
    EXPECT_EQ(v.active_services_count, 1u);
}

TEST(EcsClusters, DeleteRefusesWhileServicesOrTasksAreActive) {
    const Refusal services{"ClusterContainsServicesException",
                           "The Cluster cannot be deleted while Services are active.", 400};
    const Refusal tasks{"ClusterContainsTasksException",
                        "The Cluster cannot be deleted while Tasks are active.", 400};
    const struct {
        const char* label;
        std::function<void(World&)> fill;
        Refusal refusal;
    } cases[] = {
        {"active service", [](World& w) { w.put_service("demo", "s", false); }, services},
        {"services before tasks",
         [](World& w) {
             // Both obstacles are present here, and the expected refusal names the services: they
             // are checked before the tasks.
             w.put_task("demo", "t", "RUNNING");
             w.put_service("demo", "s", false);
         },
         services},
        {"running task", [](World& w) { w.put_task("demo", "t", "RUNNING"); }, tasks},
        {"provisioning task", [](World& w) { w.put_task("demo", "t", "PROVISIONING"); }, tasks},
    };
    for (const auto& c : cases) {
        World w;
        w.ecs->clusters().create_cluster(region, "demo", {});
        c.fill(w);
        EXPECT_EQ(refusal_of([&] { w.ecs->clusters().delete_cluster(region, "demo"); }), c.refusal)
            << c.label;
        // The refused delete must leave the cluster in place.
        EXPECT_EQ(w.ecs->clusters().list_clusters(region).size(), 1u) << c.label;
    }
    World w;
    EXPECT_EQ(refusal_of([&] { w.ecs->clusters().delete_cluster(region, "nope"); }),
              (Refusal{"ClusterNotFoundException", "Cluster not found.", 400}));
}

TEST(EcsClusters, DeleteRemovesStoppedTasksAndDeletedServicesAnnouncingTheTasks) {
    World w;
    w.ecs->clusters().create_cluster(region, "demo", {{"k", "v"}});
    w.ecs->clusters().create_cluster(region, "other", {});
    // Put out of order on purpose: the deletion events are expected as a, b, c, whatever the order
    // of insertion.
    w.put_task("demo", "c", "STOPPED");
    w.put_task("demo", "a", "STOPPED");
    w.put_task("demo", "b", "STOPPED");
    w.put_task("other", "d", "RUNNING");
    w.put_service("demo", "gone", true);
    // Drops what the setup recorded, so that the comparison below sees only the events of the
    // deletion.
    w.events.clear();

    // The answer is a last view of the cluster: it is INACTIVE, still carries its tags and counts
    // nothing, though stopped tasks were held until now.
    const auto removed = w.ecs->clusters().delete_cluster(region, arn_of("demo"));
    EXPECT_EQ(removed.status, "INACTIVE");
    EXPECT_EQ(removed.cluster.tags, (std::vector<Tag>{{"k", "v"}}));
    EXPECT_EQ(
        removed.running_tasks_count + removed.pending_tasks_count + removed.active_services_count,
        0u);
    const std::string tasks = "arn:aws:ecs:us-east-1:000000000000:task/demo/";
    EXPECT_EQ(w.events,
              (std::vector<std::pair<std::string, std::string>>{
                  {tasks + "a", "deleted"}, {tasks + "b", "deleted"}, {tasks + "c", "deleted"}}));
    // The one task left is the running one of \"other\"; the deleted service of demo has gone with
    // its cluster.
    w.ecs->state().read(region, [](const state::RegionState& r) {
        EXPECT_EQ(r.tasks().size(), 1u);
        EXPECT_TRUE(r.deleted_services().empty());
    });
    EXPECT_EQ(w.ecs->clusters().describe_clusters(region, {"demo"}).failures,
              (std::vector<Failure>{{arn_of("demo"), "MISSING"}}));
    // Creating the name again starts a new record, so the old tags do not return.
    EXPECT_TRUE(w.ecs->clusters().create_cluster(region, "demo", {}).cluster.tags.empty());
}

// A container that registration accepts. The memory is needed: the refusal test resets it and the
// definition is turned down.
ContainerDefinition app() {
    ContainerDefinition c;
    c.name = "app";
    c.image = "quoravin-test/http";
    c.memory = 64;
    return c;
}

NewTaskDefinition family(const std::string& name) {
    NewTaskDefinition d;
    d.family = name;
    d.container_definitions = {app()};
    d.tags = {{"team", "a"}};
    return d;
}

std::string definition_arn(const std::string& family, int revision) {
    return "arn:aws:ecs:us-east-1:000000000000:task-definition/" + family + ":" +
           std::to_string(revision);
}

TEST(EcsTaskDefinitions, RegistrationNumbersRevisionsDenselyAndDeregistrationMarksThem) {
    World w;
    const auto first = w.ecs->definitions().register_task_definition(region, family("web"));
    EXPECT_EQ(first.revision, 1u);
    EXPECT_EQ(first.task_definition_arn, definition_arn("web", 1));
    EXPECT_EQ(first.status, "ACTIVE");
    EXPECT_EQ(first.registered_at, w.clock->now());
    EXPECT_EQ(first.definition->tags, (std::vector<Tag>{{"team", "a"}}));
    w.ecs->definitions().register_task_definition(region, family("web"));
    w.ecs->definitions().register_task_definition(region, family("web"));

    // Moves the clock so that the deregistration time differs from the registration time and the
    // check below can tell them apart.
    w.clock->advance(std::chrono::milliseconds{1500});
    const auto gone = w.ecs->definitions().deregister_task_definition(region, "web:2");
    EXPECT_EQ(gone.status, "INACTIVE");
    EXPECT_EQ(gone.deregistered_at, w.clock->now());
    // Revision 2 is inactive but its number stays taken, so after 1, 2 and 3 the next is 4.
    EXPECT_EQ(w.ecs->definitions().register_task_definition(region, family("web")).revision, 4u);
    // A full ARN without a revision deregisters the highest active one.
    EXPECT_EQ(w.ecs->definitions()
                  .deregister_task_definition(
                      region, "arn:aws:ecs:us-east-1:000000000000:task-definition/web")
                  .revision,
              4u);
    // A bare family resolves to its highest active revision: 4 has just been deregistered, which
    // leaves 3.
    EXPECT_EQ(w.ecs->definitions().describe_task_definition(region, "web").revision, 3u);
    EXPECT_EQ(w.ecs->definitions().describe_task_definition(region, "web:2").status, "INACTIVE");
    // Describe still answers for an inactive revision, as above, but active_definition refuses it,
    // and with a different message from that for an unknown family.
    EXPECT_EQ(refusal_of([&] { w.ecs->definitions().active_definition(region, "web:2"); }),
              (Refusal{"ClientException", "TaskDefinition is inactive.", 400}));
    EXPECT_EQ(refusal_of([&] { w.ecs->definitions().active_definition(region, "api"); }),
              (Refusal{"ClientException", "TaskDefinition not found.", 400}));
    EXPECT_EQ(w.ecs->definitions().active_definition(region, "web").revision, 3u);
    EXPECT_TRUE(w.events.empty());
}

TEST(EcsTaskDefinitions, RefusalsLeaveNothingStored) {
    World w;
    auto invalid = family("web");
    invalid.container_definitions[0].memory.reset();
    EXPECT_EQ(
        refusal_of([&] { w.ecs->definitions().register_task_definition(region, invalid); }).code,
        "ClientException");
    EXPECT_EQ(refusal_of([&] {
                  w.ecs->definitions().register_task_definition(region,
                                                                family(std::string(256, 'f')));
              }).code,
              "ClientException");
    // Asking with \"ALL\" would also show a family that has only inactive revisions, so an empty
    // answer means nothing was stored.
    EXPECT_TRUE(
        w.ecs->definitions().list_task_definition_families(region, "ALL", std::nullopt).empty());

    w.ecs->definitions().register_task_definition(region, family("web"));
    // A bare family is refused here, although a full ARN without a revision is accepted in the
    // test above. The message differs from that for a well-formed revision that does not exist,
    // checked next.
    EXPECT_EQ(refusal_of([&] { w.ecs->definitions().deregister_task_definition(region, "web"); }),
              (Refusal{"InvalidParameterException",
                       "TaskDefinition must be a family:revision or a full ARN.", 400}));
    EXPECT_EQ(refusal_of([&] { w.ecs->definitions().deregister_task_definition(region, "web:2"); }),
              (Refusal{"ClientException", "Unable to describe task definition.", 400}));
    EXPECT_EQ(w.ecs->definitions().describe_task_definition(region, "web:1").status, "ACTIVE");
}

TEST(EcsTaskDefinitions, TheRevisionsHeldStayWithinTheBound) {
    World w;
    const auto weight = catalog::held_bytes(family("web"));
    // The bound is three and a half times the weight of one definition: three registrations fit,
    // and a fourth would need four weights. The extra half shows that the refusal comes from the
    // sum and not from reaching the bound exactly.
    w.ecs->definitions().bound_held_bytes(3 * weight + weight / 2);
    for (int n = 0; n < 3; ++n)
        w.ecs->definitions().register_task_definition(region, family("web"));
    EXPECT_EQ(w.ecs->definitions().held_bytes(), 3 * weight);
    const auto limit = std::to_string(3 * weight + weight / 2);
    EXPECT_EQ(
        refusal_of([&] { w.ecs->definitions().register_task_definition(region, family("web")); }),
        (Refusal{"ClientException",
                 "The task definitions held exceed the limit of " + limit + " bytes.", 400}));
    // A refusal takes nothing, nor does a registration the rules refuse.
    auto invalid = family("api");
    invalid.container_definitions.clear();
    EXPECT_EQ(
        refusal_of([&] { w.ecs->definitions().register_task_definition(region, invalid); }).code,
        "ClientException");
    // Still three weights after both refusals, so neither of them left its bytes counted.
    EXPECT_EQ(w.ecs->definitions().held_bytes(), 3 * weight);
    EXPECT_EQ(
        w.ecs->definitions().list_task_definitions(region, "ACTIVE", false, std::nullopt).size(),
        3u);
}

TEST(EcsTaskDefinitions, ListingsFilterByStatusPrefixAndOrder) {
    World w;
    for (const char* name : {"web", "b", "web", "Web", "api", "web-x"}) {
        w.ecs->definitions().register_task_definition(region, family(name));
    }
    // After these two calls the active revisions are Web:1, b:1, web:2 and web-x:1. The family web
    // now has revisions of both statuses, while api has only an inactive one.
    w.ecs->definitions().deregister_task_definition(region, "web:1");
    w.ecs->definitions().deregister_task_definition(region, "api:1");
    using Arns = std::vector<std::string>;
    // Statuses match exactly: \"ALL\" and lower-case \"active\" list no revisions. An empty prefix
    // filters nothing, the same as none. Families sort in byte order, so \"Web\" comes before
    // \"b\", and descending reverses the whole list.
    const struct {
        std::string status;
        bool descending;
        std::optional<std::string> prefix;
        Arns arns;
    } definitions[] = {
        {"ACTIVE",
         false,
         std::nullopt,
         {definition_arn("Web", 1), definition_arn("b", 1), definition_arn("web", 2),
          definition_arn("web-x", 1)}},
        {"ACTIVE",
         true,
         std::nullopt,
         {definition_arn("web-x", 1), definition_arn("web", 2), definition_arn("b", 1),
          definition_arn("Web", 1)}},
        {"INACTIVE", false, std::nullopt, {definition_arn("api", 1), definition_arn("web", 1)}},
        {"ACTIVE", false, "web", {definition_arn("web", 2), definition_arn("web-x", 1)}},
        {"ACTIVE",
         false,
         "",
         {definition_arn("Web", 1), definition_arn("b", 1), definition_arn("web", 2),
          definition_arn("web-x", 1)}},
        {"ALL", false, std::nullopt, {}},
        {"active", false, std::nullopt, {}},
    };
    for (const auto& c : definitions) {
        EXPECT_EQ(
            w.ecs->definitions().list_task_definitions(region, c.status, c.descending, c.prefix),
            c.arns)
            << c.status << " " << c.descending << " " << c.prefix.value_or("-");
    }
    // For families, \"ALL\" does have a meaning, unlike for revisions. A family counts as inactive
    // only when it has no active revision, so web is left out of \"INACTIVE\" despite web:1. An
    // unknown status such as \"other\" gives the same answer as \"INACTIVE\".
    const struct {
        std::string status;
        std::optional<std::string> prefix;
        Arns families;
    } families[] = {
        {"ACTIVE", std::nullopt, {"Web", "b", "web", "web-x"}},
        {"ALL", std::nullopt, {"Web", "api", "b", "web", "web-x"}},
        {"INACTIVE", std::nullopt, {"api"}},
        {"other", std::nullopt, {"api"}},
        {"ALL", "w", {"web", "web-x"}},
    };
    for (const auto& c : families) {
        EXPECT_EQ(w.ecs->definitions().list_task_definition_families(region, c.status, c.prefix),
                  c.families)
            << c.status << " " << c.prefix.value_or("-");
    }
}

TEST(EcsTaskDefinitions, ConcurrentRegistrationsGetDistinctConsecutiveRevisions) {
    World w;
    constexpr int threads = 4;
    constexpr int each = 50;
    // Sized before the threads start, so each thread appends to its own inner vector and the test
    // needs no lock.
    std::vector<std::vector<std::uint32_t>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                got[t].push_back(
                    w.ecs->definitions().register_task_definition(region, family("web")).revision);
            }
        });
    }
    // The results may be read only after every worker has been joined.
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::uint32_t> all;
    for (const auto& revisions : got) {
        all.insert(revisions.begin(), revisions.end());
    }
    // Four threads of 50 make 200 registrations. With 200 distinct numbers, the lowest 1 and the
    // highest 200, there can be neither a duplicate nor a gap.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * each));
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), static_cast<std::uint32_t>(threads * each));
}

TEST(EcsServices, OfAnUnknownClusterAreRefused) {
    World w;
    // The default cluster gets no special treatment here: until it is created, listing its
    // services is refused and not answered with an empty list.
    EXPECT_EQ(refusal_of([&] { w.ecs->services().list_services(region, "default"); }),
              (Refusal{"ClusterNotFoundException", "Cluster not found.", 400}));
}

}  // namespace ecs_cases
}  // namespace
}  // namespace quoravin::services::ecs::service
