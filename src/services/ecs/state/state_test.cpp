/*
 * Checks the ECS state store through its public calls: which events an edit publishes and in what
 * order, how failures and retention act, and whether the task indexes stay in step with the maps.
 * Most tests attach a Recorder, run edits through with, and compare the "ARN=status" strings that
 * take returns. Attaching it after the setup edits keeps their events out of the result. The last
 * test replays random edits and compares the events with a plain diff of full snapshots.
 */
#include "services/ecs/state/state.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <thread>

#include "services/ids/id_source.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/observability.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ecs::state {
namespace {
namespace state_cases {

using models::ecs::Instant;
using test_support::Refusal;
using test_support::refusal_of;
using namespace std::chrono_literals;

// The one region the recording tests edit; the Recorder's sink fails the test when an event names
// another.
const Region region{"us-east-1"};
const std::string cluster_arn = "arn:aws:ecs:us-east-1:000000000000:cluster/demo";

// One published event: "ARN=status".
struct Recorder {
    // Held by shared pointer so that the sink, which the state stores and copies, writes to the
    // same list that take reads.
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();

    EventSink sink() const {
        auto out = events;
        // The list has no lock of its own. The threaded test relies on the state delivering one
        // edit's events at a time.
        return [out](const Region& where, std::vector<std::string> arns, nlohmann::json detail) {
            EXPECT_EQ(where, region);
            // Checks the shape of each event: a single ARN, and a detail holding nothing but the
            // status.
            EXPECT_EQ(arns.size(), 1U);
            EXPECT_EQ(detail.size(), 1U);
            out->push_back(arns.at(0) + "=" + detail.at("status").get<std::string>());
        };
    }
    std::vector<std::string> take() const {
        // Empties the list as it reads it, so each check sees only the events since the previous
        // take.
        auto taken = *events;
        events->clear();
        return taken;
    }
};

// The cluster name is part of the path, so the same id in "demo" and "other" gives two different
// tasks.
std::string arn_of_task(const std::string& id, const std::string& cluster = "demo") {
    return "arn:aws:ecs:us-east-1:000000000000:task/" + cluster + "/" + id;
}

// Builds a task in the demo cluster. A test that wants another cluster must replace both task_arn
// and cluster_arn, because the indexes go by cluster_arn and not by the path in the ARN.
Task task(const std::string& id, const std::string& last_status = "PROVISIONING") {
    Task made;
    made.task_id = id;
    made.task_arn = arn_of_task(id);
    made.cluster_arn = cluster_arn;
    made.last_status = last_status;
    models::ecs::TaskContainer app;
    app.name = "app";
    app.runtime_name = "quoravin-ecs-" + id + "-app";
    made.containers.push_back(app);
    return made;
}

// The status is left at the record's default, which the expected events below take to be ACTIVE.
Service service(const std::string& name) {
    Service made;
    made.service_name = name;
    made.service_arn = "arn:aws:ecs:us-east-1:000000000000:service/demo/" + name;
    made.cluster_arn = cluster_arn;
    made.deployment_id = "d" + name;
    return made;
}

Cluster demo() { return {"demo", cluster_arn, {}}; }

// Each row gets a fresh state. Its setup runs before the Recorder is attached, so only the events
// of the row's edit are compared.
TEST(EcsStateEvents, AnnounceStatusChangesInTheirOrder) {
    const struct {
        const char* name;
        std::function<void(RegionState&)> setup;
        std::function<void(RegionState&)> edit;
        std::vector<std::string> events;
    } cases[] = {
        {"a new task announces PROVISIONING",
         {},
         [](RegionState& s) { s.put_task(task("a1")); },
         {arn_of_task("a1") + "=PROVISIONING"}},
        {"a change of the desired status alone is silent",
         [](RegionState& s) { s.put_task(task("a1")); },
         [](RegionState& s) {
             // last_status is PROVISIONING before and after, and it is the only task field that
             // events compare.
             s.update_task(arn_of_task("a1"), [](Task& t) {
                 t.desired_status = "STOPPED";
                 t.stop_code = "UserInitiated";
             });
         },
         {}},
        {"a recorded stop announces STOPPED once",
         [](RegionState& s) { s.put_task(task("a1", "RUNNING")); },
         [](RegionState& s) {
             // Two updates in one edit: the first notes RUNNING as the earlier status, the second
             // adds nothing, and the single comparison at the end gives one STOPPED event.
             s.update_task(arn_of_task("a1"), [](Task& t) { t.last_status = "STOPPED"; });
             s.update_task(arn_of_task("a1"), [](Task& t) { t.desired_status = "STOPPED"; });
         },
         {arn_of_task("a1") + "=STOPPED"}},
        {"a status changed and changed back is silent",
         [](RegionState& s) { s.put_task(task("a1", "RUNNING")); },
         [](RegionState& s) {
             // Comparing only the ends of the edit hides the STOPPED in between.
             s.update_task(arn_of_task("a1"), [](Task& t) { t.last_status = "STOPPED"; });
             s.update_task(arn_of_task("a1"), [](Task& t) { t.last_status = "RUNNING"; });
         },
         {}},
        {"a deleted cluster's stopped tasks are deleted in ARN order",
         [](RegionState& s) {
             s.put_cluster(demo());
             // Inserted out of order, so that the expected a1, b2, c3 can only come from sorting
             // by ARN.
             for (const char* id : {"c3", "a1", "b2"}) s.put_task(task(id, "STOPPED"));
         },
         [](RegionState& s) { s.erase_cluster("demo"); },
         {arn_of_task("a1") + "=deleted", arn_of_task("b2") + "=deleted",
          arn_of_task("c3") + "=deleted"}},
        {"services come before tasks, changes before deletions",
         [](RegionState& s) { s.put_task(task("old", "STOPPED")); },
         [](RegionState& s) {
             // The deletion comes first in the edit but last in the events. Among the changes,
             // "service/" sorts before "task/", which puts web ahead of new.
             s.erase_task(arn_of_task("old"));
             s.put_task(task("new"));
             s.put_service(service("web"));
         },
         {service("web").service_arn + "=ACTIVE", arn_of_task("new") + "=PROVISIONING",
          arn_of_task("old") + "=deleted"}},
        {"a deleted service is announced deleted though it is kept",
         [](RegionState& s) { s.put_service(service("web")); },
         [](RegionState& s) {
             // A copy, because erase_service destroys the record that the returned pointer refers
             // to.
             auto moved = *s.service(service("web").service_arn);
             s.erase_service(moved.service_arn);
             moved.status = "DRAINING";
             s.put_deleted_service(moved);
             s.update_deleted_service(moved.service_arn,
                                      [](Service& kept) { kept.status = "INACTIVE"; });
         },
         {service("web").service_arn + "=deleted"}},
        {"a task made and removed in one edit is silent",
         {},
         [](RegionState& s) {
             // There is no status before the edit and none after it, so the two compare equal.
             s.put_task(task("brief"));
             s.erase_task(arn_of_task("brief"));
         },
         {}},
    };
    for (const auto& c : cases) {
        EcsState state;
        Recorder recorder;
        // A row with {} as setup holds an empty std::function, and calling that would throw.
        if (c.setup) state.with(region, c.setup);
        state.observe(recorder.sink());
        state.with(region, c.edit);
        EXPECT_EQ(recorder.take(), c.events) << c.name;
        // Silent rows are checked as well, since an edit can move a task between indexes without
        // publishing anything.
        EXPECT_TRUE(state.read(region, [](const RegionState& s) {
            return s.indexes().holds(s.tasks());
        })) << c.name;
    }
}

TEST(EcsStateEvents, NoObserverAndLookupsPublishNothing) {
    EcsState state;
    // Made before any observer is attached; the later take shows that the event is not delivered
    // afterwards.
    state.with(region, [](RegionState& s) { s.put_task(task("a1")); });
    Recorder recorder;
    state.observe(recorder.sink());
    EXPECT_EQ(state.task(region, arn_of_task("a1"))->last_status, "PROVISIONING");
    // A region that was never edited reads as empty and gives no error.
    EXPECT_FALSE(state.task(Region{"eu-west-1"}, arn_of_task("a1")).has_value());
    // edit_task returning the task unchanged stores it again, silently.
    EXPECT_TRUE(state.edit_task(region, arn_of_task("a1"), [](Task t) { return t; }));
    // With no such task the function is not run and the result is empty.
    EXPECT_FALSE(state.edit_task(region, arn_of_task("none"), [](Task t) { return t; }));
    EXPECT_EQ(recorder.take(), std::vector<std::string>{});

    // A copy of the handle shares the regions and the observer.
    EcsState copy = state;
    // The observer was attached through the first handle, yet an edit through the copy reaches it.
    copy.edit_task(region, arn_of_task("a1"), [](Task t) {
        t.last_status = "RUNNING";
        return t;
    });
    EXPECT_EQ(recorder.take(), std::vector<std::string>{arn_of_task("a1") + "=RUNNING"});
}

TEST(EcsStateEvents, ReachTheHubAsTaskStateChanges) {
    auto journal = observability::journal::Journal::memory("000000000000", 1'000'000);
    auto hub = observability::Observability::create(
        {}, "000000000000", models::region::RegionCatalog({region}),
        std::make_shared<clock::ManualClock>(), std::make_shared<ids::SequentialIds>(), journal);
    EcsState state;
    state.observe(hub);
    state.with(region, [](RegionState& s) { s.put_task(task("a1")); });
    std::vector<nlohmann::json> events;
    for (const auto& record : journal->reads().records()) {
        // Only records of kind "resource" are collected, so records of other kinds would not upset
        // the count below.
        if (record->kind == "resource") events.push_back(record->payload);
    }
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["source"], "quoravin.ecs");
    EXPECT_EQ(events[0]["detail-type"], "Task State Change");
    EXPECT_EQ(events[0]["resources"], nlohmann::json::array({arn_of_task("a1")}));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(events[0]["detail"], (nlohmann::json{{"status", "PROVISIONING"}}));
    EXPECT_EQ(events[0]["region"], "us-east-1");
}

// Four threads make 200 edits each, and every edit adds two tasks with ids of its own, so 1600
// events are expected. Edits from different threads may come in any order, but the two events of
// one edit must stand side by side.
TEST(EcsStateEvents, OneEditsEventsAreNeverInterleaved) {
    EcsState state;
    Recorder recorder;
    state.observe(recorder.sink());
    constexpr int threads = 4;
    constexpr int edits = 200;
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back([&state, w] {
            for (int e = 0; e < edits; ++e) {
                const std::string id = std::to_string(w) + "-" + std::to_string(e);
                state.with(region, [&](RegionState& s) {
                    s.put_task(task(id + "-a"));
                    s.put_task(task(id + "-b"));
                });
            }
        });
    }
    // All workers must be done before the unlocked list is read.
    for (auto& worker : workers) worker.join();
    const auto events = recorder.take();
    // An ASSERT, because the loop reads events in pairs and an odd count would take it past the
    // end.
    ASSERT_EQ(events.size(), 2U * threads * edits);
    for (std::size_t i = 0; i < events.size(); i += 2) {
        // For "…/2-17-a=PROVISIONING" this keeps "…/2-17", so the next event has to be
        // "…/2-17-b=PROVISIONING".
        const std::string first = events[i].substr(0, events[i].find("-a="));
        EXPECT_EQ(events[i + 1], first + "-b=PROVISIONING") << i;
    }
}

// Runs both kinds of failure against one state: the AwsError first, as the store must still work
// after it, then the fault that closes it for good.
TEST(EcsStateFailures, AnErrorPublishesAndAnyOtherFaultPoisons) {
    EcsState state;
    Recorder recorder;
    state.observe(recorder.sink());
    EXPECT_EQ(refusal_of([&] {
                  state.with(region, [](RegionState& s) {
                      s.put_task(task("a1"));
                      throw AwsError("ClientException", "refused", 400);
                  });
              }),
              (Refusal{"ClientException", "refused", 400}));
    // The task put before the throw is announced and stays stored, so a refused edit is not rolled
    // back.
    EXPECT_EQ(recorder.take(), std::vector<std::string>{arn_of_task("a1") + "=PROVISIONING"});
    EXPECT_FALSE(state.poisoned());
    EXPECT_TRUE(state.task(region, arn_of_task("a1")).has_value());

    // The caller of the faulty edit gets the original exception type. Only later calls see the
    // "ecs state poisoned" error.
    EXPECT_THROW(state.with(region,
                            [](RegionState& s) {
                                s.put_task(task("b2"));
                                throw std::runtime_error("fault");
                            }),
                 std::runtime_error);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{});
    EXPECT_TRUE(state.poisoned());
    const Refusal poisoned{"InternalFailure", "ecs state poisoned", 500};
    // Even an edit that does nothing is refused, and so is a plain lookup.
    EXPECT_EQ(refusal_of([&] { state.with(region, [](RegionState&) {}); }), poisoned);
    EXPECT_EQ(refusal_of([&] { state.task(region, arn_of_task("a1")); }), poisoned);
}

TEST(EcsStateReplace, SwapsOnlyAnUnchangedTask) {
    EcsState state;
    Task stored = task("a1");
    // Set so that the comparison has to look inside the containers and the JSON overrides, not
    // just at the top-level fields.
    stored.containers[0].runtime_id = "c0ffee";
    stored.overrides = nlohmann::json::parse(R"({"cpu":1})");
    state.with(region, [&](RegionState& s) { s.put_task(stored); });
    Recorder recorder;
    state.observe(recorder.sink());

    Task replacement = stored;
    replacement.last_status = "RUNNING";

    Task other_runtime = stored;
    other_runtime.containers[0].runtime_id = "beef";
    Task other_number = stored;
    // nlohmann::json itself treats 1 and 1.0 as equal, so this case passes only if Task's
    // comparison tells the two number types apart.
    other_number.overrides = nlohmann::json::parse(R"({"cpu":1.0})");
    Task absent = task("zz");
    // A different container, a different number type and an ARN that is not stored must each be
    // refused without changing or announcing anything.
    for (const Task* expected : {&other_runtime, &other_number, &absent}) {
        EXPECT_FALSE(state.replace_if_unchanged(region, *expected, replacement));
    }
    EXPECT_EQ(*state.task(region, stored.task_arn), stored);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{});

    EXPECT_TRUE(state.replace_if_unchanged(region, stored, replacement));
    EXPECT_EQ(*state.task(region, stored.task_arn), replacement);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{stored.task_arn + "=RUNNING"});
}

// Follows two stopped tasks across the one-hour limit with a clock that moves only when told to.
TEST(EcsStateRetention, DropsTasksStoppedOverAnHourAgoOnTheNextWriteEdit) {
    auto clock = std::make_shared<clock::ManualClock>(Instant{} + 1'000'000s);
    EcsState state(clock);
    state.with(region, [&](RegionState& s) {
        Task recent = task("recent", "STOPPED");
        // The clock stands at 1,000,000 s, so recent stopped at 996,401 s and old at 996,399 s,
        // one second either side of the 996,400 s cutoff.
        recent.stopped_at = clock->now() - 3599s;
        Task old = task("old", "STOPPED");
        old.stopped_at = clock->now() - 3601s;
        // Put straight in without an edit's drop: the drop ran before the edit.
        s.put_task(recent);
        s.put_task(old);
        s.put_task(task("running", "RUNNING"));
    });
    Recorder recorder;
    state.observe(recorder.sink());
    EXPECT_TRUE(state.task(region, arn_of_task("old")).has_value()) << "a lookup drops nothing";

    // An edit with an empty body is enough to trigger the drop, and the dropped task is announced
    // like any other deletion.
    state.with(region, [](RegionState&) {});
    EXPECT_EQ(recorder.take(), std::vector<std::string>{arn_of_task("old") + "=deleted"});
    EXPECT_FALSE(state.task(region, arn_of_task("old")).has_value());
    EXPECT_TRUE(state.task(region, arn_of_task("recent")).has_value());

    // Two seconds move the cutoff to 996,402 s, past the 996,401 s at which recent stopped. The
    // running task has no stop time and stays.
    clock->advance(2s);
    state.with(region, [](RegionState&) {});
    EXPECT_EQ(recorder.take(), std::vector<std::string>{arn_of_task("recent") + "=deleted"});
    EXPECT_TRUE(state.task(region, arn_of_task("running")).has_value());
    EXPECT_TRUE(
        state.read(region, [](const RegionState& s) { return s.indexes().holds(s.tasks()); }));
}

TEST(EcsStateIndexes, FindTasksByIdAndStarter) {
    EcsState state;
    state.with(region, [](RegionState& s) {
        Task a = task("a1");
        a.started_by = "ecs-svc/d1";
        // Has the same id as the first task but another ARN and cluster, so a lookup by id must
        // return both.
        Task b = task("a1", "RUNNING");
        b.task_arn = arn_of_task("a1", "other");
        b.cluster_arn = "arn:aws:ecs:us-east-1:000000000000:cluster/other";
        Task c = task("c3");
        c.started_by = "ecs-svc/d1";
        for (const auto& t : {a, b, c}) s.put_task(t);
        // Changes the starter after the task was indexed, so it must leave the set of "ecs-svc/d1"
        // and enter that of "me".
        s.update_task(c.task_arn, [](Task& t) {
            t.started_by = "me";
            t.last_status = "RUNNING";
        });
    });
    state.read(region, [](const RegionState& s) {
        EXPECT_EQ(s.indexes().tasks_with_id("a1"),
                  (std::set<std::string>{arn_of_task("a1"), arn_of_task("a1", "other")}));
        EXPECT_EQ(s.indexes().tasks_started_by("ecs-svc/d1"),
                  std::set<std::string>{arn_of_task("a1")});
        EXPECT_EQ(s.indexes().tasks_started_by("me"), std::set<std::string>{arn_of_task("c3")});
        EXPECT_TRUE(s.indexes().tasks_with_id("zz").empty());
        EXPECT_EQ(s.indexes().tasks_in_cluster(cluster_arn),
                  (std::set<std::string>{arn_of_task("a1"), arn_of_task("c3")}));
        // The one RUNNING task in demo is c3. The second a1 is running too, but counts for the
        // other cluster.
        EXPECT_EQ(s.indexes().count_in_cluster(cluster_arn, "RUNNING"), 1U);
        EXPECT_EQ(s.indexes().count_in_cluster(cluster_arn, "PROVISIONING"), 1U);
        EXPECT_EQ(s.indexes().count_in_cluster(cluster_arn, "STOPPED"), 0U);
        EXPECT_EQ(s.indexes().count_in_cluster("arn:aws:ecs:us-east-1:000000000000:cluster/other",
                                               "RUNNING"),
                  1U);
        EXPECT_TRUE(s.indexes().holds(s.tasks()));
    });
}

// Uses a RegionState directly, without EcsState, so nothing is recorded and only the maps and
// indexes are checked.
TEST(EcsRegionState, ClusterDeletionAndRevisions) {
    RegionState s;
    const std::string other_arn = "arn:aws:ecs:us-east-1:000000000000:cluster/other";
    s.put_cluster(demo());
    s.put_cluster({"other", other_arn, {}});
    s.put_task(task("a1", "STOPPED"));
    // A task and a deleted service in the other cluster show that the deletion picks records by
    // cluster ARN.
    Task elsewhere = task("b2");
    elsewhere.task_arn = arn_of_task("b2", "other");
    elsewhere.cluster_arn = other_arn;
    s.put_task(elsewhere);
    Service drained = service("old");
    drained.status = "INACTIVE";
    s.put_deleted_service(drained);
    Service drained_elsewhere = service("old2");
    drained_elsewhere.cluster_arn = other_arn;
    s.put_deleted_service(drained_elsewhere);
    // An active service of the deleted cluster, which erase_cluster leaves in place.
    s.put_service(service("live"));

    s.erase_cluster("demo");
    EXPECT_EQ(s.cluster("demo"), nullptr);
    EXPECT_NE(s.cluster("other"), nullptr);
    EXPECT_EQ(s.task(arn_of_task("a1")), nullptr);
    EXPECT_NE(s.task(elsewhere.task_arn), nullptr);
    EXPECT_EQ(s.deleted_service(drained.service_arn), nullptr);
    EXPECT_NE(s.deleted_service(drained_elsewhere.service_arn), nullptr);
    EXPECT_NE(s.service(service("live").service_arn), nullptr);
    EXPECT_TRUE(s.indexes().holds(s.tasks()));

    for (std::uint32_t n = 1; n <= 3; ++n) {
        models::ecs::NewTaskDefinition body;
        body.family = "web";
        s.add_revision({"arn:web:" + std::to_string(n), n,
                        std::make_shared<const models::ecs::NewTaskDefinition>(body), "ACTIVE",
                        Instant{}, std::nullopt});
        // Revisions 1 and 2 are deregistered and 3 stays active, so a slip by one position would
        // show in the checks below.
        if (n < 3) {
            EXPECT_TRUE(s.deregister("web", n, Instant{} + 5s));
        }
    }
    // One past the last revision and an unknown family both give false.
    EXPECT_FALSE(s.deregister("web", 4, Instant{}));
    EXPECT_FALSE(s.deregister("api", 1, Instant{}));
    ASSERT_EQ(s.task_definitions().at("web").size(), 3U);
    EXPECT_EQ(s.revision("web", 1)->status, "INACTIVE");
    EXPECT_EQ(s.revision("web", 1)->deregistered_at, Instant{} + 5s);
    EXPECT_EQ(s.revision("web", 3)->status, "ACTIVE");
    // Both ends of the valid range 1 to 3 are tested from outside.
    EXPECT_EQ(s.revision("web", 0), nullptr);
    EXPECT_EQ(s.revision("web", 4), nullptr);
}

// The events of an edit, computed the long way: the full snapshots before and after.
std::map<std::string, std::string> snapshot(const RegionState& s) {
    std::map<std::string, std::string> out;
    // Deleted services are left out on purpose: a service moved there must look as if it had
    // vanished.
    for (const auto& [arn, t] : s.tasks()) out[arn] = t.last_status;
    for (const auto& [arn, v] : s.services()) out[arn] = v.status;
    return out;
}

std::vector<std::string> diff(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
    std::vector<std::string> out;
    // Walks the later snapshot first and the earlier one second. Both are ordered maps, which
    // gives changes before deletions and ARN order within each group.
    for (const auto& [arn, status] : after) {
        auto was = before.find(arn);
        if (was == before.end() || was->second != status) out.push_back(arn + "=" + status);
    }
    for (const auto& [arn, status] : before) {
        if (after.count(arn) == 0) out.push_back(arn + "=deleted");
    }
    return out;
}

// Serves as a cross-check: random edits run through the store, and its events must equal those
// worked out from two full snapshots.
TEST(EcsStateEvents, TouchedArnsGiveTheFullSnapshotDiff) {
    EcsState state;
    Recorder recorder;
    state.observe(recorder.sink());
    // The fixed seed repeats the same generator output on each run, so a failing round can be
    // replayed.
    std::mt19937 random(20240101);
    auto pick = [&](std::size_t n) {
        // The distribution includes both bounds, so pick(4) gives 0 to 3.
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::vector<std::string> statuses = {"PROVISIONING", "RUNNING", "STOPPED"};
    for (int round = 0; round < 300; ++round) {
        const auto before = state.read(region, snapshot);
        state.with(region, [&](RegionState& s) {
            // One to four steps share an edit, so that changes which cancel or overwrite each
            // other occur too.
            const std::size_t steps = 1 + pick(4);
            for (std::size_t step = 0; step < steps; ++step) {
                // Only eight task ids and three service names, so steps often hit a record that
                // already exists. The state is kept from round to round.
                const std::string id = "t" + std::to_string(pick(8));
                const std::string name = "s" + std::to_string(pick(3));
                switch (pick(8)) {
                    case 0: {
                        Task made = task(id, statuses[pick(3)]);
                        if (pick(2) == 0) {  // the same id in a second cluster
                            made.task_arn = arn_of_task(id, "other");
                            made.cluster_arn = "arn:aws:ecs:us-east-1:000000000000:cluster/other";
                        }
                        s.put_task(made);
                        break;
                    }
                    case 1:
                        // Touches only the demo task of that id. When it is absent the call
                        // returns false and nothing must be announced.
                        s.update_task(arn_of_task(id),
                                      [&](Task& t) { t.last_status = statuses[pick(3)]; });
                        break;
                    case 2:
                        // Changes indexed fields but no status, so it should give no event while
                        // the indexes still have to follow.
                        s.update_task(arn_of_task(id), [&](Task& t) {
                            t.desired_status = "STOPPED";
                            t.started_by = "ecs-svc/" + name;
                        });
                        break;
                    case 3:
                        s.erase_task(arn_of_task(id));
                        break;
                    case 4:
                        s.put_service(service(name));
                        break;
                    case 5:
                        s.update_service(service(name).service_arn, [&](Service& v) {
                            v.status = pick(2) ? "ACTIVE" : "DRAINING";
                        });
                        break;
                    case 6:
                        s.erase_service(service(name).service_arn);
                        break;
                    default:
                        // Reached for 7 only, and then acts one time in four, so about one step in
                        // 32 wipes the cluster and the other steps have time to build up tasks.
                        if (pick(4) == 0) {
                            // The cluster has to exist first, because erase_cluster does nothing
                            // for an unknown name. Erasing it takes the demo tasks along and
                            // leaves those of the other cluster.
                            s.put_cluster(demo());
                            s.erase_cluster("demo");
                        }
                        break;
                }
            }
        });
        const auto after = state.read(region, snapshot);
        // Stops at the first mismatch, since later rounds build on the same state.
        ASSERT_EQ(recorder.take(), diff(before, after)) << "round " << round;
        ASSERT_TRUE(
            state.read(region, [](const RegionState& s) { return s.indexes().holds(s.tasks()); }));
    }
}

}  // namespace state_cases
}  // namespace
}  // namespace quoravin::services::ecs::state
