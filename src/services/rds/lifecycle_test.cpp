/*
 * Checks the instance operations from two sides: through Rds, with test objects for the
 * containers, the clock and the background, and, at the end, through retire alone on a plain
 * region state. A test typically stores the instance orders in a chosen status, calls an
 * operation, and compares the reply, the stored record, the announced statuses and the jobs. Jobs
 * wait until the test runs them, so the state between a reply and its container work can be
 * examined. Taking the recorder's notices also empties it, so each take covers only what happened
 * since the one before.
 */
#include "services/rds/lifecycle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/rds/service.hpp"
#include "test_support/captured_log.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/rds_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::rds::lifecycle {
namespace {

using namespace std::chrono_literals;
using models::rds::DbEngine;
using models::rds::DbModification;
using models::region::Region;
using service::Rds;
using test_support::Refusal;
using Texts = std::vector<std::string>;

const Region region{"us-east-1"};
const std::string account = "000000000000";
// orders() puts this name and the volume's into the record, and the expected container calls, such
// as "stop " + container, are built from the same constants.
const std::string container = "quoravin-rds-us-east-1-orders";
const std::string volume = "quoravin-rds-db-00000000000000007";

std::string arn_of(const std::string& identifier) {
    return "arn:aws:rds:us-east-1:" + account + ":db:" + identifier;
}
// The recorded text of one status change of orders: the region, a space, the instance ARN, then
// the status as JSON, as in ={"status":"stopping"}. Comparing lists of these checks the order of
// the changes as well as their number.
std::string notice(const std::string& status) {
    return "us-east-1 " + arn_of("orders") + "={\"status\":\"" + status + "\"}";
}
std::string text(DbStatus status) { return std::string(models::rds::status_text(status)); }

// The length of this list is what the transition table is checked against, so a new status needs
// an entry here and a row there.
const std::vector<DbStatus> every_status = {
    DbStatus::creating,
    DbStatus::available,
    DbStatus::stopping,
    DbStatus::stopped,
    DbStatus::starting,
    DbStatus::rebooting,
    DbStatus::resetting_master_credentials,
    DbStatus::deleting,
    DbStatus::failed,
};

// The instance orders as a running postgres server left it.
DbInstance orders(DbStatus status) {
    // Gives the fields distinct values, so that comparing whole records shows a field that an
    // operation lost or altered by mistake.
    DbInstance made;
    made.identifier = "orders";
    made.arn = arn_of("orders");
    made.resource_id = "db-00000000000000007";
    made.instance_class = "db.t3.micro";
    made.engine = DbEngine::postgres;
    made.engine_version = "15";
    made.image = "quoravin/rds-postgres:15";
    made.master_username = "admin1";
    made.master_password = "S3cret-pw";
    made.allocated_storage = 20;
    made.vpc_security_group_ids = {"sg-1", "sg-2"};
    made.tags = {{"team", "a"}};
    made.status = status;
    // True whatever the status, even for stopped, so that a start has something to clear and the
    // test can see it do so.
    made.container_up = true;
    made.endpoint = models::rds::DbEndpoint{"127.0.0.1", 40001};
    made.container_id = "id-" + container;
    made.host_port = 40001;
    made.container_name = container;
    made.volume_name = volume;
    made.created = clock::WallTime{std::chrono::seconds(1'600'000'000)};
    return made;
}

class RdsLifecycleTest : public ::testing::Test, protected test_support::RdsWorld {
  protected:
    // Jobs that a test left queued are dropped here, not run.
    void TearDown() override {
        pace->stop();
        background->discard_pending();
    }

    // With no runner given, jobs land in the fixture's background, which the tests step by hand.
    // Containers are taken from the fixture as well, so a test that replaces them does so before
    // calling this.
    std::unique_ptr<Rds> make(background::BackgroundHandle runner = nullptr) {
        return RdsWorld::make(
            models::config::RdsConfig{{{"postgres", "quoravin/rds-postgres:15"}}, "127.0.0.1"}, "",
            std::move(runner));
    }
    // Stores the instance, and forgets the notice of that.
    DbInstance put(const Rds& rds, DbInstance instance) {
        // Writes past the guarded transitions, so a test can begin in a status such as failed
        // without a way to reach it. An earlier record with the same identifier is overwritten,
        // which lets one test try several starting points on one service.
        rds.state().with(region, [&](state::RegionState& state) {
            state.instances[instance.identifier] = instance;
        });
        recorder.take();
        return instance;
    }
    // Empty once the instance is gone, which is how the tests see that a deletion finished.
    std::optional<DbInstance> stored(const Rds& rds) const {
        return rds.state().instance(region, "orders");
    }
    // The lambda returns the map by value, so the caller gets a copy made while the state is held
    // and can compare it at leisure.
    std::map<std::string, DbSnapshot> snapshots(const Rds& rds) const {
        return rds.state().with(region, [](state::RegionState& state) { return state.snapshots; });
    }
};

// Every operation on every status: the status it moves the instance to, or its refusal. A
// refusal changes nothing, announces nothing and starts no job; an acceptance stores and
// announces its status and starts one job.
TEST_F(RdsLifecycleTest, EachOperationMovesOnlyTheStatusesItStartsFrom) {
    struct Transition {
        const char* name;
        // The status that the refusal text names. For delete it is no starting point: deleting
        // there marks the one operation whose refusal has a wording of its own.
        DbStatus required;
        std::function<DbInstance(Rds&)> call;
    };
    // The modify column needs a password. Without one the instance would stay available and no job
    // would start, and the checks shared by the accepted cells would fail.
    DbModification with_password;
    with_password.identifier = "orders";
    with_password.master_password = "N3w-secret";
    const std::vector<Transition> operations = {
        {"stop", DbStatus::available, [](Rds& rds) { return rds.stop_instance(region, "orders"); }},
        {"start", DbStatus::stopped, [](Rds& rds) { return rds.start_instance(region, "orders"); }},
        {"reboot", DbStatus::available,
         [](Rds& rds) { return rds.reboot_instance(region, "orders"); }},
        {"modify", DbStatus::available,
         [&](Rds& rds) { return rds.modify_instance(region, with_password); }},
        {"delete", DbStatus::deleting,
         [](Rds& rds) { return rds.delete_instance(region, "orders", std::nullopt); }},
    };
    const auto refused = std::nullopt;
    using Cell = std::optional<DbStatus>;
    // One row per current status; the columns stop, start, reboot, modify, delete.
    const std::vector<std::pair<DbStatus, std::vector<Cell>>> table = {
        {DbStatus::creating, {refused, refused, refused, refused, DbStatus::deleting}},
        {DbStatus::available,
         {DbStatus::stopping, refused, DbStatus::rebooting, DbStatus::resetting_master_credentials,
          DbStatus::deleting}},
        {DbStatus::stopping, {refused, refused, refused, refused, DbStatus::deleting}},
        {DbStatus::stopped, {refused, DbStatus::starting, refused, refused, DbStatus::deleting}},
        {DbStatus::starting, {refused, refused, refused, refused, DbStatus::deleting}},
        {DbStatus::rebooting, {refused, refused, refused, refused, DbStatus::deleting}},
        {DbStatus::resetting_master_credentials,
         {refused, refused, refused, refused, DbStatus::deleting}},
        {DbStatus::deleting, {refused, refused, refused, refused, refused}},
        {DbStatus::failed, {refused, refused, refused, refused, DbStatus::deleting}},
    };
    // Stops the test at once if a status was added to the list but got no row here.
    ASSERT_EQ(table.size(), every_status.size());
    for (const auto& [current, cells] : table) {
        // Nine statuses by five operations make 45 cells, 12 accepted and 33 refused. Each cell
        // gets a new service and a new record, so a move made in one cannot affect the next.
        for (std::size_t column = 0; column < operations.size(); ++column) {
            const auto& operation = operations[column];
            const auto what = std::string(operation.name) + " of " + text(current);
            auto rds = make();
            const auto before = put(*rds, orders(current));
            // A cell with a status takes the accepted branch and an empty one the refused branch,
            // so the table alone decides what is expected.
            if (const auto moved = cells[column]) {
                const auto reply = operation.call(*rds);
                EXPECT_EQ(reply.status, *moved) << what;
                EXPECT_EQ(stored(*rds), reply) << what;
                EXPECT_EQ(recorder.take(), (Texts{notice(text(*moved))})) << what;
                EXPECT_EQ(background->pending(), 1U) << what;
            } else {
                // Stopping a stopped instance gives "Instance orders is not in available state; it
                // is stopped.", while deleting one that is already deleting takes the first form.
                const auto message =
                    current == DbStatus::deleting && operation.required == DbStatus::deleting
                        ? "Instance orders is already being deleted."
                        : "Instance orders is not in " + text(operation.required) +
                              " state; it is " + text(current) + ".";
                EXPECT_EQ(test_support::refusal_of([&] { operation.call(*rds); }),
                          (Refusal{"InvalidDBInstanceState", message, 400}))
                    << what;
                EXPECT_EQ(stored(*rds), before) << what;
                EXPECT_TRUE(recorder.take().empty()) << what;
                EXPECT_EQ(background->pending(), 0U) << what;
            }
            // Holds for accepted cells too, because the queued job has not run. Dropping it
            // afterwards lets the next cell count its pending jobs from zero.
            EXPECT_TRUE(containers->calls().empty()) << what << ": the reply waited for work";
            background->discard_pending();
        }
    }
}

// Compares whole replies, so a transition that touched some other field would show. The
// identifiers come as an ARN and in mixed case to check that these forms all reach the record
// stored as orders.
TEST_F(RdsLifecycleTest, TheChangesOfEachTransition) {
    auto rds = make();
    // Stop keeps container_up; start and reboot clear it; all else stays.
    auto expected = put(*rds, orders(DbStatus::available));
    expected.status = DbStatus::stopping;
    EXPECT_EQ(rds->stop_instance(region, arn_of("Orders")), expected);

    expected = put(*rds, orders(DbStatus::stopped));
    expected.status = DbStatus::starting;
    expected.container_up = false;
    EXPECT_EQ(rds->start_instance(region, "ORDERS"), expected);

    expected = put(*rds, orders(DbStatus::available));
    expected.status = DbStatus::rebooting;
    expected.container_up = false;
    EXPECT_EQ(rds->reboot_instance(region, "Orders"), expected);

    // None of these finds an instance. The last one asks for an identifier that does exist, but in
    // us-east-1: instances are kept per region, so eu-west-1 does not have it.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { rds->stop_instance(region, "nope"); },
             [&] { rds->start_instance(region, "nope"); },
             [&] { rds->reboot_instance(region, arn_of("Nope")); },
             [&] {
                 // The fields in order are identifier, class, storage, password and security
                 // groups; empty braces mean that the field is not asked for.
                 rds->modify_instance(region, DbModification{"Nope", {}, {}, {}, {}});
             },
             [&] { rds->delete_instance(region, "nope", std::nullopt); },
             [&] { rds->stop_instance(Region("eu-west-1"), "orders"); },
         }) {
        EXPECT_EQ(test_support::refusal_of(call).code, "DBInstanceNotFound");
    }
    // The message shows the lower-case key that was looked up, nope, not the Nope that was asked.
    EXPECT_EQ(test_support::refusal_of([&] { rds->stop_instance(region, "Nope"); }),
              (Refusal{"DBInstanceNotFound", "DBInstance nope not found.", 404}));
}

TEST_F(RdsLifecycleTest, JobsCarryOutTheContainerWork) {
    // Needed here alone: the other tests either run no job or have jobs that end before a
    // container is started.
    probe->answering = true;
    auto rds = make();
    put(*rds, orders(DbStatus::available));

    rds->stop_instance(region, "orders");
    background->run_all();
    EXPECT_EQ(stored(*rds)->status, DbStatus::stopped);
    // The stop request left this flag true, so it is the job that cleared it.
    EXPECT_FALSE(stored(*rds)->container_up);
    rds->start_instance(region, "orders");
    background->run_all();
    EXPECT_EQ(stored(*rds)->status, DbStatus::available);
    rds->reboot_instance(region, "orders");
    background->run_all();
    EXPECT_EQ(stored(*rds)->status, DbStatus::available);
    EXPECT_EQ(stored(*rds)->endpoint, (models::rds::DbEndpoint{"127.0.0.1", 40001}));
    EXPECT_EQ(recorder.take(),
              (Texts{notice("stopping"), notice("stopped"), notice("starting"), notice("available"),
                     notice("rebooting"), notice("available")}));
    // The stop makes one call, the start two and the reboot three, since a reboot is a stop
    // followed by the same start and inspect.
    EXPECT_EQ(containers->calls(),
              (Texts{"stop " + container, "start " + container, "inspect " + container,
                     "stop " + container, "start " + container, "inspect " + container}));

    // The new password is the record's once the database took it.
    rds->modify_instance(region, DbModification{"orders", {}, {}, "N3w'pass\\x", {}});
    // The request has been accepted, but its job has not run, so the record must still show the
    // password that the database knows.
    EXPECT_EQ(stored(*rds)->master_password, "S3cret-pw");
    background->run_all();
    EXPECT_EQ(stored(*rds)->status, DbStatus::available);
    EXPECT_EQ(stored(*rds)->master_password, "N3w'pass\\x");
    // The quote is doubled for the SQL literal, while the backslash, written twice only for C++,
    // goes through as one. At the panic level postgres does not log the text of a statement that
    // merely fails, so the SET line has to come before the ALTER.
    EXPECT_EQ(containers->inputs(),
              (Texts{"SET log_min_error_statement = panic;\n"
                     "ALTER USER \"admin1\" WITH PASSWORD 'N3w''pass\\x';\n"}));
}

// A reboot begins with a stop, so one failing call covers both operations: the job must end there,
// with no start among the calls.
TEST_F(RdsLifecycleTest, AFailingStopFailsTheInstanceAndARebootWithOneNeverStarts) {
    for (const bool reboot : {false, true}) {
        // A new set of containers for each round, so the second round's list of calls does not
        // include the first round's stop.
        containers = std::make_shared<test_support::RdsContainers>();
        containers->fail("stop", "cannot stop: engine gone");
        auto rds = make();
        put(*rds, orders(DbStatus::available));
        // Made before the job runs, as the warning is written by the job and not by the request.
        test_support::CapturedLog log;
        if (reboot) {
            rds->reboot_instance(region, "orders");
        } else {
            rds->stop_instance(region, "orders");
        }
        background->run_all();
        EXPECT_EQ(stored(*rds)->status, DbStatus::failed) << reboot;
        // The record keeps the container error word for word, and the log line carries the same
        // text.
        EXPECT_EQ(stored(*rds)->failure, std::optional<std::string>("cannot stop: engine gone"));
        EXPECT_EQ(containers->calls(), (Texts{"stop " + container})) << reboot;
        EXPECT_EQ(log.lines(),
                  (Texts{"warning rds instance orders failed: cannot stop: engine gone"}));
        EXPECT_EQ(recorder.take(),
                  (Texts{notice(reboot ? "rebooting" : "stopping"), notice("failed")}));
    }
}

// Two jobs are queued here, the stop and then the deletion, and the instance is already deleting
// when the stop finishes. The stop must not write stopped over that status, or the instance would
// seem to come back; the notices therefore go from stopping to deleting with no stopped between
// them.
TEST_F(RdsLifecycleTest, ADeleteAcceptedWhileAStopRunsKeepsDeletingUntilItsOwnJob) {
    auto rds = make();
    put(*rds, orders(DbStatus::available));
    rds->stop_instance(region, "orders");
    rds->delete_instance(region, "orders", std::nullopt);
    background->run_next();  // the stop
    EXPECT_EQ(stored(*rds)->status, DbStatus::deleting);
    background->run_next();  // the deletion
    EXPECT_FALSE(stored(*rds));
    // The stop still reaches the container although its result is no longer recorded. With no
    // final snapshot, the deletion removes the volume as well as the container.
    EXPECT_EQ(containers->calls(),
              (Texts{"stop " + container, "rm " + container, "volume rm " + volume}));
    EXPECT_EQ(recorder.take(), (Texts{notice("stopping"), notice("deleting"), notice("deleted")}));
}

// Keeps what threads submit until the test runs it: the jobs of concurrent requests wait until
// every request has been answered.
class HeldBackground final : public background::Background {
  public:
    // The lock is needed because requests on different threads may submit at the same moment.
    void submit(background::Work work) override {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(work));
    }
    std::size_t run_all() {
        std::vector<background::Work> held;
        {
            std::lock_guard lock(mutex_);
            // The jobs are taken out under the lock but run without it. A job that submits another
            // would otherwise lock a mutex its own thread already holds; such a new job waits for
            // the next run_all and is not in the returned count.
            held.swap(held_);
        }
        for (auto& work : held) work();
        return held.size();
    }

  private:
    std::mutex mutex_;
    std::vector<background::Work> held_;
};

TEST_F(RdsLifecycleTest, OfTwoStopsAtOnceExactlyOneIsAccepted) {
    // A single round could pass by luck if one call happened to finish before the other began, so
    // the race is repeated with a new service each time.
    for (int round = 0; round < 20; ++round) {
        auto runner = std::make_shared<HeldBackground>();
        containers = std::make_shared<test_support::RdsContainers>();
        auto rds = make(runner);
        put(*rds, orders(DbStatus::available));
        std::atomic<int> ready{0};
        // Each thread writes only its own element, and the vector is read after both have joined,
        // so it needs no lock.
        std::vector<std::string> outcomes(2);
        std::vector<std::thread> callers;
        for (std::size_t caller = 0; caller < 2; ++caller) {
            callers.emplace_back([&, caller] {
                // Each thread adds one and then waits for the count to reach two, so both calls
                // begin as close together as possible.
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
                try {
                    // The refusal has to be caught inside the thread, since an exception that
                    // leaves a thread's function ends the whole program.
                    outcomes[caller] = text(rds->stop_instance(region, "orders").status);
                } catch (const AwsError& error) {
                    outcomes[caller] = error.to_string();
                }
            });
        }
        for (auto& caller : callers) caller.join();
        std::sort(outcomes.begin(), outcomes.end());
        EXPECT_EQ(outcomes,
                  (Texts{"InvalidDBInstanceState: Instance orders is not in available state; it "
                         "is stopping.",
                         "stopping"}));
        // One job for two requests shows that the refused stop submitted nothing, and the single
        // container call below confirms it.
        EXPECT_EQ(runner->run_all(), 1U);
        EXPECT_EQ(containers->calls(), (Texts{"stop " + container}));
        EXPECT_EQ(stored(*rds)->status, DbStatus::stopped);
        EXPECT_EQ(recorder.take(), (Texts{notice("stopping"), notice("stopped")}));
    }
}

// The refused rows show which check comes first when a request breaks more than one rule, and the
// accepted rows show which fields change.
TEST_F(RdsLifecycleTest, ModifyChecksInOrderAndAppliesWhatItAccepts) {
    struct Case {
        const char* what;
        DbModification asked;
        std::optional<Refusal> refusal;
        std::function<void(DbInstance&)> change;  // of the stored record, when accepted
    };
    const auto storage_message = [](const std::string& value) {
        return Refusal{
            "InvalidParameterValue",
            "Invalid storage size for engine name postgres and storage type gp2: " + value, 400};
    };
    const Refusal short_password{"InvalidParameterValue",
                                 "The parameter MasterUserPassword is not a valid password "
                                 "because it is shorter than 8 characters or longer than 41 "
                                 "characters.",
                                 400};
    // The storage rows sit on both sides of each limit: for postgres 20 and 65536 are accepted, 19
    // and 65537 refused. The 65537 row also asks for a class and a group, to show that a refusal
    // applies no part of the request. An empty class is stored as asked, unlike an empty group
    // list.
    const std::vector<Case> cases = {
        {"an instance ARN names it", {arn_of("ORDERS"), {}, {}, {}, {}}, {}, [](DbInstance&) {}},
        {"class",
         {"orders", "db.m5.large", {}, {}, {}},
         {},
         [](DbInstance& i) { i.instance_class = "db.m5.large"; }},
        {"an empty class",
         {"orders", "", {}, {}, {}},
         {},
         [](DbInstance& i) { i.instance_class = ""; }},
        {"groups",
         {"orders", {}, {}, {}, {"sg-9"}},
         {},
         [](DbInstance& i) { i.vpc_security_group_ids = {"sg-9"}; }},
        {"nothing, and so an empty group list keeps the old one",
         {"orders", {}, {}, {}, {}},
         {},
         [](DbInstance&) {}},
        {"storage 20", {"orders", {}, 20, {}, {}}, {}, [](DbInstance&) {}},
        {"storage 65536",
         {"orders", {}, 65536, {}, {}},
         {},
         [](DbInstance& i) { i.allocated_storage = 65536; }},
        {"storage 19", {"orders", {}, 19, {}, {}}, storage_message("19"), {}},
        {"storage 65537", {"orders", "x", 65537, {}, {"sg-9"}}, storage_message("65537"), {}},
        {"the password before the storage", {"orders", {}, 19, "short", {}}, short_password, {}},
        {"the instance before the password",
         {"nope", {}, 19, "short", {}},
         Refusal{"DBInstanceNotFound", "DBInstance nope not found.", 404},
         {}},
    };
    for (const auto& row : cases) {
        auto rds = make();
        // Starts as the stored record and is altered only for an accepted row, so the comparison
        // after the branches also checks that a refusal left the record alone.
        auto expected = put(*rds, orders(DbStatus::available));
        if (row.refusal) {
            EXPECT_EQ(test_support::refusal_of([&] { rds->modify_instance(region, row.asked); }),
                      *row.refusal)
                << row.what;
        } else {
            row.change(expected);
            EXPECT_EQ(rds->modify_instance(region, row.asked), expected) << row.what;
        }
        EXPECT_EQ(stored(*rds), expected) << row.what;
        // Without a password nothing is announced and no job starts.
        EXPECT_TRUE(recorder.take().empty()) << row.what;
        EXPECT_EQ(background->pending(), 0U) << row.what;
    }

    // A password on a stopped instance is refused and starts nothing.
    auto rds = make();
    // The password is a valid one, so the refusal can come only from the status check, which runs
    // last.
    put(*rds, orders(DbStatus::stopped));
    EXPECT_EQ(test_support::refusal_of([&] {
                  rds->modify_instance(region, {"orders", {}, {}, "N3w-secret", {}});
              }),
              (Refusal{"InvalidDBInstanceState",
                       "Instance orders is not in available state; it is stopped.", 400}));
    EXPECT_EQ(background->pending(), 0U);
}

TEST_F(RdsLifecycleTest, ADeletionWithAFinalSnapshotRecordsItAndKeepsTheVolume) {
    auto rds = make();
    // Differs from the usual record in engine, version, port and storage, so a snapshot filled
    // from fixed values instead of this instance would not match.
    auto mysql = orders(DbStatus::stopped);
    mysql.engine = DbEngine::mysql;
    mysql.engine_version = "10.11";
    mysql.port = 15432;
    mysql.allocated_storage = 100;
    put(*rds, mysql);
    // Moves the time on, so that the snapshot's own creation time cannot be mistaken for a moment
    // before the call.
    clock->advance(90s);

    const auto reply = rds->delete_instance(region, arn_of("Orders"), "Final-1");
    EXPECT_EQ(reply.status, DbStatus::deleting);
    DbSnapshot expected;
    expected.identifier = "final-1";
    expected.arn = "arn:aws:rds:us-east-1:" + account + ":snapshot:final-1";
    expected.instance_identifier = "orders";
    expected.engine = DbEngine::mysql;
    expected.engine_version = "10.11";
    expected.master_username = "admin1";
    expected.allocated_storage = 100;
    expected.port = 3306;  // the engine's own, not the instance's
    expected.volume_name = volume;
    // Can be read after the call because the test's clock stands still between advances.
    expected.created = clock->now();
    expected.instance_created = mysql.created;
    EXPECT_EQ(snapshots(*rds), (std::map<std::string, DbSnapshot>{{"final-1", expected}}));
    // The deletion copies no tags, so the instance's team tag does not reach the snapshot.
    EXPECT_TRUE(expected.tags.empty());

    background->run_all();
    // There is no "volume rm" here, unlike a deletion without a snapshot, because the snapshot
    // refers to that volume.
    EXPECT_EQ(containers->calls(), (Texts{"rm " + container}));
    EXPECT_FALSE(stored(*rds));
    EXPECT_EQ(snapshots(*rds).size(), 1U);
    EXPECT_EQ(recorder.take(), (Texts{notice("deleting"), notice("deleted")}));
}

// The rows follow the order of the checks: the form of the snapshot identifier, then the instance,
// its status, and last whether the snapshot exists. In the second row both identifiers are wrong,
// and the answer is about the snapshot's.
TEST_F(RdsLifecycleTest, RefusedDeletionsRecordNothingAndStartNothing) {
    const std::string identifier_message =
        "The parameter FinalDBSnapshotIdentifier is not a valid identifier. Identifiers must "
        "begin with a letter; must contain only ASCII letters, digits, and hyphens; and must "
        "not end with a hyphen or contain two consecutive hyphens.";
    struct Case {
        const char* what;
        DbStatus status;
        std::string identifier;
        std::optional<std::string> snapshot;
        Refusal refusal;
    };
    const std::vector<Case> cases = {
        {"an empty snapshot identifier",
         DbStatus::available,
         "orders",
         "",
         {"InvalidParameterValue", identifier_message, 400}},
        {"the snapshot identifier before the instance",
         DbStatus::available,
         "nope",
         "final-",
         {"InvalidParameterValue", identifier_message, 400}},
        {"a snapshot that exists",
         DbStatus::available,
         "orders",
         "Kept",
         {"DBSnapshotAlreadyExists",
          "Cannot create the snapshot because a snapshot with the identifier kept already "
          "exists.",
          400}},
        {"a second deletion with a new snapshot",
         DbStatus::deleting,
         "orders",
         "fresh",
         {"InvalidDBInstanceState", "Instance orders is already being deleted.", 400}},
        {"a missing instance",
         DbStatus::available,
         "nope",
         "fresh",
         {"DBInstanceNotFound", "DBInstance nope not found.", 404}},
    };
    for (const auto& row : cases) {
        auto rds = make();
        const auto before = put(*rds, orders(row.status));
        // Gives the region one snapshot, which "Kept" collides with once it is in lower case. The
        // count of one checked below also shows that "fresh" was not stored by a refused deletion.
        rds->state().with(region, [](state::RegionState& state) {
            state.snapshots["kept"] = DbSnapshot{};
            state.snapshots["kept"].identifier = "kept";
        });
        EXPECT_EQ(test_support::refusal_of(
                      [&] { rds->delete_instance(region, row.identifier, row.snapshot); }),
                  row.refusal)
            << row.what;
        // Compares orders even in the rows that ask for nope, so a refusal for one instance must
        // not touch another.
        EXPECT_EQ(stored(*rds), before) << row.what;
        EXPECT_EQ(snapshots(*rds).size(), 1U) << row.what;
        EXPECT_TRUE(recorder.take().empty()) << row.what;
        EXPECT_EQ(background->pending(), 0U) << row.what;
    }
}

// Calls retire directly, with no service, lock or job, so what it does to the two maps can be
// checked alone.
TEST(RdsRetire, MarksDeletingAndStoresTheSnapshotOrChangesNothing) {
    DbSnapshot final_one;
    final_one.identifier = "final-1";
    DbSnapshot taken;
    taken.identifier = "taken";
    struct Case {
        const char* what;
        std::optional<DbStatus> status;  // none: no instance
        std::optional<DbSnapshot> snapshot;
        std::string outcome;  // the status, or the refusal's code
        std::vector<std::string> snapshots;
    };
    const std::vector<Case> cases = {
        {"without a snapshot", DbStatus::failed, std::nullopt, "deleting", {"taken"}},
        {"with one", DbStatus::creating, final_one, "deleting", {"final-1", "taken"}},
        {"missing", std::nullopt, final_one, "DBInstanceNotFound", {"taken"}},
        {"already deleting", DbStatus::deleting, final_one, "InvalidDBInstanceState", {"taken"}},
        {"a taken snapshot", DbStatus::available, taken, "DBSnapshotAlreadyExists", {"taken"}},
    };
    for (const auto& row : cases) {
        state::RegionState region_state;
        region_state.snapshots["taken"] = taken;
        // A row with no status leaves the map of instances empty, which is the missing instance.
        if (row.status) region_state.instances["orders"] = orders(*row.status);
        const auto before = region_state.instances;
        std::string outcome;
        try {
            const auto retired = retire(region_state, "orders", row.snapshot);
            outcome = text(retired.status);
            // The status is there to read, because without an instance retire would have thrown
            // before this point.
            auto expected = orders(*row.status);
            expected.status = DbStatus::deleting;
            EXPECT_EQ(retired, expected) << row.what;
            EXPECT_EQ(region_state.instances.at("orders"), expected) << row.what;
        } catch (const AwsError& error) {
            outcome = error.code;
            // The refused rows compare the whole map, and the list of names below shows that no
            // snapshot was added either.
            EXPECT_EQ(region_state.instances, before) << row.what;
        }
        EXPECT_EQ(outcome, row.outcome) << row.what;
        Texts kept;
        // A std::map is walked in key order, so the expected names are written sorted, with
        // "final-1" before "taken".
        for (const auto& [name, snapshot] : region_state.snapshots) kept.push_back(name);
        EXPECT_EQ(kept, row.snapshots) << row.what;
    }
}

}  // namespace
}  // namespace quoravin::services::rds::lifecycle
