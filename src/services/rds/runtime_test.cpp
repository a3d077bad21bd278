/*
 * Drives the container side of a DB instance's life (creation, stop, start, reboot, password
 * change, deletion, cleanup) against doubles for the container engine, the readiness probe, the
 * host ports and time. A test writes a record into the store, calls one step of the runtime on it,
 * then compares the stored record, the status notices, the log and the ordered list of engine
 * calls. The store is the shared state: a step reads and writes the record there, so tests also
 * change it mid-step to imitate a competing request. A step that would wait on time runs on a
 * spawned thread while the test body advances the manual pace.
 */
#include "services/rds/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "test_support/captured_log.hpp"
#include "test_support/rds_doubles.hpp"

namespace quoravin::services::rds::runtime {
namespace {

using namespace std::chrono_literals;
using models::rds::DbEndpoint;
using models::rds::DbEngine;
using Calls = std::vector<std::string>;

const Region region{"us-east-1"};
// Both names follow the scheme of create_instance: the container is named by region and
// identifier, the volume by the issued id. The expected engine calls below are built from them, so
// a change of the scheme has to be made here too.
const std::string container = "quoravin-rds-us-east-1-orders";
const std::string volume = "quoravin-rds-db-0123456789abcdef0";

// The text the recorder yields for one status change: region, ARN, then the detail as JSON. For
// "available" it ends in orders={"status":"available"}.
std::string notice(const std::string& status) {
    return "us-east-1 arn:aws:rds:us-east-1:000000000000:db:orders={\"status\":\"" + status + "\"}";
}

// A record as it stands before any container work: names, image and credentials are set, while
// port, endpoint and container id are still absent. Tests that need a later stage change the copy
// they get back.
DbInstance creating() {
    DbInstance made;
    made.identifier = "orders";
    made.arn = "arn:aws:rds:us-east-1:000000000000:db:orders";
    made.engine = DbEngine::postgres;
    made.image = "quoravin/rds-postgres:15";
    made.master_username = "admin1";
    made.master_password = "S3cret-pw";
    made.status = DbStatus::creating;
    made.container_name = container;
    made.volume_name = volume;
    return made;
}

// Holds one store and one set of doubles per test. Member order matters: the store and the doubles
// are declared before the runtime, because the constructor hands them to it. Tests may replace a
// double's pointer, but the runtime already built keeps the old double, so such tests build a
// second runtime over the same store.
class DbRuntimeTest : public ::testing::Test {
  protected:
    DbRuntimeTest()
        : runtime(RuntimeParts{containers, probe, ports, pace, "localhost", "0123456789abcdef"},
                  store) {
        store.observe(recorder.sink());
    }

    void TearDown() override {
        // The pace has to stop first: a thread still waiting in a readiness poll would never
        // return by itself, and the join would hang the whole test run.
        pace->stop();
        join();
    }
    // Runs `work` on a thread of its own, joined by `join` or at the test's end (after the pace
    // stopped, so that a poll a failed expectation left waiting ends too).
    void spawn(std::function<void()> work) { threads_.emplace_back(std::move(work)); }
    void join() {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

    // Stores the instance as it is, and forgets the notice of that.
    DbInstance put(DbInstance instance) {
        store.with(region, [&](state::RegionState& state) {
            state.instances[instance.identifier] = instance;
        });
        // Storing a record can itself raise a status notice. Dropping it here means that the next
        // take returns just what the step under test caused.
        recorder.take();
        return instance;
    }
    // The instance after creation: its container up on port 40001, not yet answering.
    DbInstance up(DbStatus status = DbStatus::creating) {
        // The record is filled in by hand, with no call to the containers double, so a test's call
        // list starts at the step it runs. The port and the endpoint have to name the same number,
        // 40001, which is what the probe and the port checks are then compared with.
        auto instance = creating();
        instance.status = status;
        instance.container_up = true;
        instance.host_port = 40001;
        instance.endpoint = DbEndpoint{"localhost", 40001};
        instance.container_id = "id-" + container;
        return put(instance);
    }
    // Dereferences without a check, so the record must exist; a test that expects it gone uses
    // present instead.
    DbInstance stored() const { return *store.instance(region, "orders"); }
    std::optional<DbInstance> present() const { return store.instance(region, "orders"); }

    state::RdsState store;
    test_support::NoticeRecorder recorder;
    std::shared_ptr<test_support::RdsContainers> containers =
        std::make_shared<test_support::RdsContainers>();
    std::shared_ptr<test_support::RdsProbe> probe = std::make_shared<test_support::RdsProbe>();
    std::shared_ptr<test_support::RdsPorts> ports = std::make_shared<test_support::RdsPorts>();
    std::shared_ptr<loops::ManualPace> pace = std::make_shared<loops::ManualPace>();
    DbRuntime runtime;

  private:
    std::vector<std::thread> threads_;
};

TEST_F(DbRuntimeTest, ANewContainerRecordsItsEndpointAndBecomesAvailableWhenItsPortAnswers) {
    const auto instance = put(creating());
    // With a silent probe provision blocks in its poll, so it cannot run on the test's thread,
    // which has to advance the pace. The record is captured by value, because the thread may still
    // run when the test body has returned.
    spawn([&, instance] { runtime.provision(region, instance); });
    // The first probe came right after the start, and the poll waits a second for the next.
    EXPECT_EQ(pace->await_waiting(), pace->now() + readiness_interval);
    auto after_start = stored();
    EXPECT_EQ(after_start.status, DbStatus::creating);
    EXPECT_TRUE(after_start.container_up);
    EXPECT_EQ(after_start.endpoint, (DbEndpoint{"localhost", 40001}));
    EXPECT_EQ(after_start.host_port, std::optional<std::uint16_t>(40001));
    EXPECT_EQ(after_start.container_id, std::optional<std::string>("id-" + container));
    EXPECT_TRUE(recorder.take().empty());  // the endpoint is no status

    pace->advance(readiness_interval);
    EXPECT_EQ(pace->await_waiting(), pace->now() + readiness_interval);  // still silent
    probe->answering = true;
    pace->advance(readiness_interval);
    join();
    EXPECT_EQ(stored().status, DbStatus::available);
    EXPECT_EQ(recorder.take(), (Calls{notice("available")}));
    const std::string asked = "localhost:40001 39 bytes, expecting R";
    // Three probes: one right after the start, one after the first interval (still silent) and one
    // after the second, which is answered.
    EXPECT_EQ(probe->probes(), (Calls{asked, asked, asked}));
    EXPECT_EQ(containers->calls(), (Calls{"run " + container}));
    // The server is told to listen on the very port that the endpoint names, so the number picked
    // on the host and the one inside the command must stay equal.
    EXPECT_EQ(containers->runs().at(0).command,
              (Calls{"-c", "listen_addresses=127.0.0.1", "-c", "port=40001"}));
}

TEST_F(DbRuntimeTest, TheReadinessPollEndsAfterItsLimitOrAtTheStop) {
    // The stop comes last because both rounds share one pace, and the first round needs it to
    // advance still.
    for (const bool stop : {false, true}) {
        store.with(region, [](state::RegionState& state) { state.instances.clear(); });
        const auto instance = put(creating());
        spawn([&, instance] { runtime.provision(region, instance); });
        pace->await_waiting();
        if (stop) {
            pace->stop();
        } else {
            // One jump over the whole limit wakes the poll a single time; it probes once more and
            // then gives up.
            pace->advance(readiness_limit);
        }
        join();
        // Giving up is not a failure: the instance stays in creation, and a later check can still
        // find it answering.
        EXPECT_EQ(stored().status, DbStatus::creating) << stop;
        // The probe double is shared by both rounds, so the count adds up. The first round makes
        // two probes, after the start and after the jump; the second makes one and is stopped in
        // its wait, which gives 2 + 1 = 3.
        EXPECT_EQ(probe->probes().size(), stop ? 3U : 2U) << stop;
    }
}

TEST_F(DbRuntimeTest, AFixedPortIsTheServersAndAPortInUseFailsTheInstance) {
    probe->answering = true;
    auto fixed = creating();
    fixed.port = 15432;
    // The probe answers at once, so provision returns without waiting and can run on the test's
    // own thread.
    runtime.provision(region, put(fixed));
    EXPECT_EQ(stored().endpoint, (DbEndpoint{"localhost", 15432}));
    EXPECT_EQ(stored().status, DbStatus::available);
    EXPECT_EQ(containers->runs().at(0).command,
              (Calls{"-c", "listen_addresses=127.0.0.1", "-c", "port=15432"}));

    test_support::CapturedLog log;
    // From here another process seems to have bound the port. The port is looked at before the
    // engine is asked, so the second attempt fails with the single run of the first still the only
    // engine call.
    ports->take(15432);
    runtime.provision(region, put(fixed));
    EXPECT_EQ(stored().status, DbStatus::failed);
    EXPECT_EQ(stored().failure, std::optional<std::string>("host port 15432 is in use"));
    EXPECT_EQ(containers->calls().size(), 1U);  // no second run
    EXPECT_EQ(log.lines(),
              (Calls{"warning rds instance orders failed: host port 15432 is in use"}));
}

// Nothing listens on a stopped instance's port, so the kernel may hand it out as free; and a
// port may be bound between the pick and the claim.
TEST_F(DbRuntimeTest, AFreePortIsClaimedPassingOverOnesHeldOrBoundBeforeTheClaim) {
    probe->answering = true;
    const auto& holds = store.ports();
    // Sets up two different obstacles: 40001 is held by another instance though nothing listens on
    // it, and 40002 is held by no instance but is bound on the host. The picks go 40001, 40002,
    // 40003, and the third is the first to pass both tests.
    holds.claim(40001, region, "stopped");
    ports->take(40002);
    runtime.provision(region, put(creating()));
    EXPECT_EQ(stored().endpoint, (DbEndpoint{"localhost", 40003}));
    EXPECT_EQ(stored().status, DbStatus::available);
    EXPECT_EQ(containers->runs().at(0).command,
              (Calls{"-c", "listen_addresses=127.0.0.1", "-c", "port=40003"}));
    EXPECT_TRUE(holds.held(40001));
    // A port that turned out to be bound must not stay held, or each such pick would take a port
    // away from later instances.
    EXPECT_FALSE(holds.held(40002));
    EXPECT_TRUE(holds.held(40003));
    // A second holder is refused while the first record lives, which shows that the hold belongs
    // to one instance and is not merely a flag on the port.
    EXPECT_FALSE(holds.claim(40003, region, "stopped"));

    // Destroying the instance gives back its own port and leaves the other instance's hold alone.
    runtime.destroy(region, stored(), false);
    EXPECT_FALSE(holds.held(40003));
    EXPECT_TRUE(holds.held(40001));
}

TEST_F(DbRuntimeTest, ACreationClaimsNoPortForAGoneRecordAndFailsWhenEveryPickIsTaken) {
    // Deleted before its turn: no port is held for it, and nothing is made.
    runtime.provision(region, creating());
    EXPECT_TRUE(containers->calls().empty());
    EXPECT_FALSE(present());
    EXPECT_FALSE(store.ports().held(40001));

    probe->answering = true;
    // The attempt above used up the pick of 40001, so the next ones start at 40002. The loop
    // claims exactly port_picks ports, 40002 up to 40001 + port_picks, so that no pick can
    // succeed.
    for (int pick = 2; pick <= port_picks + 1; ++pick) {
        store.ports().claim(static_cast<std::uint16_t>(40000 + pick), region, "other");
    }
    test_support::CapturedLog log;
    runtime.provision(region, put(creating()));
    const std::string failure = "no free port on 127.0.0.1 that no other instance holds";
    EXPECT_EQ(stored().status, DbStatus::failed);
    EXPECT_EQ(stored().failure, std::optional<std::string>(failure));
    // The search for a port comes before the run, so a failure here leaves no container behind.
    EXPECT_TRUE(containers->calls().empty());
    EXPECT_EQ(log.lines(), (Calls{"warning rds instance orders failed: " + failure}));
}

TEST_F(DbRuntimeTest, FailuresOfTheContainerStepsFailTheInstance) {
    struct Case {
        const char* what;
        std::function<void()> script;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"run fails", [&] { containers->fail("run", "docker run failed: no such image"); },
         "docker run failed: no such image"},
        // Not a failure of the engine's: the work ends as failed all the same.
        {"anything else throws",
         [&] { containers->on_run = [] { throw std::runtime_error("out of memory"); }; },
         "out of memory"},
    };
    for (const auto& row : cases) {
        // The double is replaced before the script runs, since the scripts reach it through the
        // fixture, and before the runtime is built, since that keeps the pointer it is given. In
        // another order the failure would be set on a double that the runtime does not use.
        containers = std::make_shared<test_support::RdsContainers>();
        row.script();
        DbRuntime fresh(RuntimeParts{containers, probe, ports, pace, "localhost", ""}, store);
        test_support::CapturedLog log;
        fresh.provision(region, put(creating()));
        EXPECT_EQ(stored().status, DbStatus::failed) << row.what;
        EXPECT_EQ(stored().failure, std::optional<std::string>(row.failure)) << row.what;
        EXPECT_FALSE(stored().container_up) << row.what;
        // One notice and no more: the failure is reported once, and no "available" comes before
        // it.
        EXPECT_EQ(recorder.take(), (Calls{notice("failed")})) << row.what;
        EXPECT_EQ(log.lines(), (Calls{"warning rds instance orders failed: " + row.failure}))
            << row.what;
    }
}

TEST_F(DbRuntimeTest, AnInstanceDeletedWhileItsContainerStartedLosesContainerAndVolume) {
    struct Case {
        const char* what;
        bool snapshot;
        Calls calls;
    };
    const std::vector<Case> cases = {
        {"no snapshot", false, {"run " + container, "rm " + container, "volume rm " + volume}},
        {"a final snapshot keeps the volume", true, {"run " + container, "rm " + container}},
    };
    for (const auto& row : cases) {
        containers = std::make_shared<test_support::RdsContainers>();
        // Imitates a delete request that lands while the engine is still starting the container.
        // When run returns, provision has to notice that its record is gone and clear away what it
        // has just made, since no record points to it any more.
        containers->on_run = [&] {
            store.with(region, [&](state::RegionState& state) {
                state.instances.erase("orders");
                if (row.snapshot) {
                    models::rds::DbSnapshot snapshot;
                    snapshot.identifier = "last";
                    // The snapshot names the same volume, and that is what keeps the data: with it
                    // in the store the expected calls end at the container's removal.
                    snapshot.volume_name = volume;
                    state.snapshots["last"] = snapshot;
                }
            });
        };
        DbRuntime fresh(RuntimeParts{containers, probe, ports, pace, "localhost", ""}, store);
        fresh.provision(region, put(creating()));
        EXPECT_FALSE(present()) << row.what;
        EXPECT_EQ(containers->calls(), row.calls) << row.what;
        // Both rows share the store, so a snapshot left in it could spare the volume of another
        // row.
        store.with(region, [](state::RegionState& state) { state.snapshots.clear(); });
    }
}

TEST_F(DbRuntimeTest, AnInstanceThatMovedOnKeepsItsContainerAndItsStatus) {
    // Here the record still exists when the run ends but has left creation. The late result must
    // not overwrite the newer status, and the container is not removed at this point because a
    // record still accounts for it.
    containers->on_run = [&] {
        store.with(region, [](state::RegionState& state) {
            state.instances.at("orders").status = DbStatus::deleting;
        });
    };
    runtime.provision(region, put(creating()));
    EXPECT_EQ(stored().status, DbStatus::deleting);
    EXPECT_FALSE(stored().container_up);
    EXPECT_EQ(containers->calls(), (Calls{"run " + container}));
}

TEST_F(DbRuntimeTest, OnlyAnInstanceInTransitionWithItsContainerUpIsProbed) {
    probe->answering = true;
    for (const auto status : {DbStatus::available, DbStatus::stopped, DbStatus::failed,
                              DbStatus::stopping, DbStatus::deleting}) {
        // The container is marked as up in each of these rounds, so the status alone has to
        // prevent the probe.
        up(status);
        runtime.check(region, "orders");
    }
    // The opposite case: the status is a transition and an endpoint is known, but the container is
    // not up, so there is nothing to ask yet.
    auto down = creating();
    down.endpoint = DbEndpoint{"localhost", 40001};
    put(down);
    runtime.check(region, "orders");
    // An unknown identifier is passed over without an error, which lets a caller check names it
    // collected earlier even if an instance has gone since.
    runtime.check(region, "absent");
    EXPECT_TRUE(probe->probes().empty());

    for (const auto status : {DbStatus::creating, DbStatus::starting, DbStatus::rebooting}) {
        up(status);
        runtime.check(region, "orders");
        EXPECT_EQ(stored().status, DbStatus::available);
    }
    // One probe per status in transition, 3 in all, because the rounds before them made none.
    EXPECT_EQ(probe->probes().size(), 3U);
}

TEST_F(DbRuntimeTest, StopStartAndReboot) {
    probe->answering = true;
    const auto instance = up(DbStatus::stopping);
    runtime.halt(region, instance);
    EXPECT_EQ(stored().status, DbStatus::stopped);
    EXPECT_FALSE(stored().container_up);
    EXPECT_EQ(stored().endpoint, (DbEndpoint{"localhost", 40001}));  // the last one stays

    // The stopped record still carries port 40001 and its endpoint, and the start goes on from
    // there: clients keep their address across a stop.
    auto starting = stored();
    starting.status = DbStatus::starting;
    runtime.resume(region, put(starting));
    EXPECT_EQ(stored().status, DbStatus::available);
    EXPECT_TRUE(stored().container_up);

    auto rebooting = stored();
    rebooting.status = DbStatus::rebooting;
    rebooting.container_up = false;
    runtime.restart(region, put(rebooting));
    EXPECT_EQ(stored().status, DbStatus::available);
    // A reboot is a stop followed by the same two calls as a start. No second run appears, so the
    // container is reused.
    EXPECT_EQ(containers->calls(),
              (Calls{"stop " + container, "start " + container, "inspect " + container,
                     "stop " + container, "start " + container, "inspect " + container}));
}

TEST_F(DbRuntimeTest, AStartedOrRebootedServerIsPolledOnItsPortUntilItAnswers) {
    for (const auto status : {DbStatus::starting, DbStatus::rebooting}) {
        auto again = up(status);
        // The record is stored again with the container down, so that the later check for
        // container_up proves that the step itself set it.
        again.container_up = false;
        const auto instance = put(again);
        // The probe double counts over both rounds, so the count is taken beforehand and compared
        // as a difference: one probe after the start, one after the interval.
        const auto probes = probe->probes().size();
        spawn([&, status, instance] {
            if (status == DbStatus::starting) {
                runtime.resume(region, instance);
            } else {
                runtime.restart(region, instance);
            }
        });
        EXPECT_EQ(pace->await_waiting(), pace->now() + readiness_interval);
        EXPECT_EQ(stored().status, status);
        EXPECT_TRUE(stored().container_up);
        probe->answering = true;
        pace->advance(readiness_interval);
        join();
        // Silenced again for the next round, which has to find a server that does not answer yet.
        // The thread has been joined, so nothing reads the flag meanwhile.
        probe->answering = false;
        EXPECT_EQ(stored().status, DbStatus::available);
        EXPECT_EQ(stored().endpoint, (DbEndpoint{"localhost", 40001}));
        EXPECT_EQ(probe->probes().size(), probes + 2);
        EXPECT_EQ(recorder.take(), (Calls{notice("available")}));
    }
}

TEST_F(DbRuntimeTest, FailedStopsAndStartsFailTheInstance) {
    struct Case {
        const char* what;
        std::string verb;
        DbStatus status;
        Calls calls;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"stop of a stop", "stop", DbStatus::stopping, {"stop " + container}, "stop failed"},
        {"stop of a reboot", "stop", DbStatus::rebooting, {"stop " + container}, "stop failed"},
        {"start of a start", "start", DbStatus::starting, {"start " + container}, "start failed"},
        {"inspect of a start",
         "inspect",
         DbStatus::starting,
         {"start " + container, "inspect " + container},
         "inspect failed"},
        {"port of a start taken", "", DbStatus::starting, {}, "host port 40001 is in use"},
    };
    // The steps run on the test's own thread with a silent probe, so each row must fail before the
    // readiness poll; one that reached it would wait for a pace that nobody advances.
    for (const auto& row : cases) {
        containers = std::make_shared<test_support::RdsContainers>();
        auto taken = std::make_shared<test_support::RdsPorts>();
        if (row.verb.empty()) {
            // This row scripts no engine failure: the port is taken instead, and the error text is
            // the runtime's own. Its empty call list shows that the port is checked before the
            // engine is asked to start.
            taken->take(40001);
        } else {
            containers->fail(row.verb, row.failure);
        }
        DbRuntime fresh(RuntimeParts{containers, probe, taken, pace, "localhost", ""}, store);
        const auto instance = up(row.status);
        if (row.status == DbStatus::stopping) fresh.halt(region, instance);
        if (row.status == DbStatus::starting) fresh.resume(region, instance);
        if (row.status == DbStatus::rebooting) fresh.restart(region, instance);
        EXPECT_EQ(stored().status, DbStatus::failed) << row.what;
        EXPECT_EQ(stored().failure, std::optional<std::string>(row.failure)) << row.what;
        // A failed stop ends a reboot at once: the list holds the stop and no start after it.
        EXPECT_EQ(containers->calls(), row.calls) << row.what;
    }
}

TEST_F(DbRuntimeTest, DestroyRemovesWhatItCanAndThenTheRecord) {
    struct Case {
        const char* what;
        bool keep_volume;
        std::string failing;
        Calls calls;
        Calls log;
    };
    const std::vector<Case> cases = {
        {"all", false, "", {"rm " + container, "volume rm " + volume}, {}},
        {"keeping the volume", true, "", {"rm " + container}, {}},
        {"a failed removal",
         false,
         "rm",
         {"rm " + container, "volume rm " + volume},
         {"warning cannot remove " + container + ": gone wrong"}},
    };
    for (const auto& row : cases) {
        containers = std::make_shared<test_support::RdsContainers>();
        // The failure is set for the container's removal alone. The volume's removal is still
        // tried after it, and the record still goes, so an engine error costs a warning and cannot
        // keep an instance in deletion for good.
        if (!row.failing.empty()) containers->fail(row.failing, "gone wrong");
        DbRuntime fresh(RuntimeParts{containers, probe, ports, pace, "localhost", ""}, store);
        auto deleting = up(DbStatus::deleting);
        test_support::CapturedLog log;
        fresh.destroy(region, deleting, row.keep_volume);
        EXPECT_FALSE(present()) << row.what;
        EXPECT_EQ(containers->calls(), row.calls) << row.what;
        EXPECT_EQ(log.lines(), row.log) << row.what;
        EXPECT_EQ(recorder.take(), (Calls{notice("deleted")})) << row.what;
    }
}

TEST_F(DbRuntimeTest, APasswordChangeEndsAvailableWhateverItsOutcome) {
    const auto resetting = up(DbStatus::resetting_master_credentials);
    runtime.reset_password(region, resetting, "n3w-secret");
    EXPECT_EQ(stored().status, DbStatus::available);
    EXPECT_EQ(stored().master_password, "n3w-secret");
    EXPECT_FALSE(stored().failure);
    // psql goes on after a failed statement unless ON_ERROR_STOP is set, and could then end with
    // success; with it a refused change comes back as a failed exec.
    EXPECT_EQ(containers->calls(),
              (Calls{"exec " + container + " psql -v ON_ERROR_STOP=1 -U admin1 -d postgres"}));
    // The statement travels on standard input, so the new password is not part of the command
    // line. The setting before it matters when the change fails: PostgreSQL writes the text of a
    // failing statement to its log, and raising the threshold to panic keeps the password out of
    // that log.
    EXPECT_EQ(containers->inputs(), (Calls{"SET log_min_error_statement = panic;\nALTER USER "
                                           "\"admin1\" WITH PASSWORD 'n3w-secret';\n"}));

    containers->fail("exec", "docker exec failed: ERROR: role does not exist");
    test_support::CapturedLog log;
    // Storing a fresh record puts the first password back. The failed change must leave it there,
    // since the database still accepts that one, and the instance returns to available with the
    // reason recorded.
    runtime.reset_password(region, up(DbStatus::resetting_master_credentials), "other-secret");
    EXPECT_EQ(stored().status, DbStatus::available);
    EXPECT_EQ(stored().master_password, "S3cret-pw");
    EXPECT_EQ(stored().failure,
              std::optional<std::string>("docker exec failed: ERROR: role does not exist"));
    EXPECT_EQ(log.lines(), (Calls{"warning rds instance orders password change failed: docker "
                                  "exec failed: ERROR: role does not exist"}));
}

TEST_F(DbRuntimeTest, LeftoversAreTheOwnersContainersAndVolumesRemovedContainersFirst) {
    containers->labelled_containers = {"c1", "c2"};
    containers->labelled_volumes = {"v1"};
    const auto found = runtime.leftovers();
    EXPECT_EQ(found.containers, (Calls{"c1", "c2"}));
    EXPECT_EQ(found.volumes, (Calls{"v1"}));
    runtime.remove(found);
    // Both listings come before the first removal. Containers go before volumes because Docker
    // refuses to remove a volume that a container still uses.
    EXPECT_EQ(containers->calls(), (Calls{"ps quoravin.rds.owner=0123456789abcdef",
                                          "volume ls quoravin.rds.owner=0123456789abcdef", "rm c1",
                                          "rm c2", "volume rm v1"}));

    DbRuntime ownerless(RuntimeParts{containers, probe, ports, pace, "localhost", ""}, store);
    EXPECT_TRUE(ownerless.leftovers().containers.empty());
}

TEST_F(DbRuntimeTest, HeldStartsWaitAndTheStopEndsThemAndRemovesOurs) {
    runtime.hold_starts();
    const auto instance = put(creating());
    spawn([&, instance] { runtime.provision(region, instance); });
    containers->labelled_containers = {"c1"};
    containers->labelled_volumes = {"v1"};
    // The stop may come before or after the spawned thread reaches its wait. Both orders must end
    // the same way, with no run, which is why the calls are counted and not compared as one list.
    runtime.stop(5s);
    join();
    const auto calls = containers->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "run " + container), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rm c1"), 1);
    EXPECT_EQ(calls.back(), "volume rm v1");  // after its container
    // A creation ended by the stop is not a failed one, so its status stays as it was.
    EXPECT_EQ(stored().status, DbStatus::creating);
}

TEST_F(DbRuntimeTest, ReleasedStartsGoOn) {
    runtime.hold_starts();
    const auto instance = put(creating());
    probe->answering = true;
    spawn([&, instance] { runtime.provision(region, instance); });
    // Whether the thread is already waiting or arrives after the release, it must go on. The probe
    // answers from the beginning, so no advance of the pace is needed.
    runtime.release_starts(true);
    join();
    EXPECT_EQ(stored().status, DbStatus::available);
}

TEST_F(DbRuntimeTest, TheStopAsksTheEngineUnlessTheStartClearedTheHostAndNothingWasMadeSince) {
    struct Case {
        const char* name;
        bool leftover_stays;  // its removal at the start fails
        bool creates;
        bool lists;
    };
    // Traced by row: the first start removes c1 and makes nothing, so the stop lists nothing; the
    // second makes a container afterwards, so it lists once; in the third the removal fails, the
    // host does not count as cleared, and it lists once too.
    for (const Case& each : {Case{"cleared, nothing made", false, false, false},
                             Case{"cleared, then a creation", false, true, true},
                             Case{"an earlier container stays", true, false, true}}) {
        auto engine = std::make_shared<test_support::RdsContainers>();
        DbRuntime started(RuntimeParts{engine, probe, ports, pace, "localhost", "0123456789abcdef"},
                          store);
        started.hold_starts();
        engine->labelled_containers = {"c1"};
        if (each.leftover_stays) engine->fail("rm", "docker rm failed");
        const auto found = started.leftovers();
        started.release_starts(found.complete && started.remove(found));
        if (each.creates) {
            probe->answering = true;
            started.provision(region, put(creating()));
        }
        // The start's own search has already made the same listing call, so only the calls after
        // this mark may be counted.
        const auto before = engine->calls().size();
        started.stop(5s);
        const auto calls = engine->calls();
        EXPECT_EQ(std::count(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                             "ps quoravin.rds.owner=0123456789abcdef"),
                  each.lists ? 1 : 0)
            << each.name;
    }
}

}  // namespace
}  // namespace quoravin::services::rds::runtime
