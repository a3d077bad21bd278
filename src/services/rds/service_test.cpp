/*
 * Drives the Rds service against the doubles that the RdsWorld fixture supplies: clock, probe,
 * containers, notice recorder and background queue. Most cases call the service, check the reply,
 * then run the queued work by hand and check what became of the record, the container calls and
 * the notices. Two cases bring their own runner, one to watch the readiness poll on a real thread
 * and one to race sixteen creations for a port. recorder.take() hands over the notices gathered
 * since the last take, so where a test calls it decides which edits the next check covers.
 */
#include "services/rds/service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/rds_world.hpp"
#include "test_support/refusal.hpp"
#include "test_support/thread_background.hpp"

namespace quoravin::services::rds::service {
namespace {

using namespace std::chrono_literals;
using models::rds::DbEngine;
using models::rds::DbStatus;
using test_support::Refusal;
using Texts = std::vector<std::string>;

const Region region{"us-east-1"};
const std::string account = "000000000000";

std::string arn_of(const std::string& identifier) {
    return "arn:aws:rds:us-east-1:" + account + ":db:" + identifier;
}
// The recorder's rendering of one notice: region, ARN, an equals sign and the JSON detail, as in
// us-east-1 arn:aws:rds:us-east-1:000000000000:db:orders={"status":"creating"}. The region is
// fixed, so notices from other regions cannot match it.
std::string notice(const std::string& identifier, const std::string& status) {
    return "us-east-1 " + arn_of(identifier) + "={\"status\":\"" + status + "\"}";
}

// A creation that the default configuration admits as it stands. Port, database name, subnet group
// and engine version stay unset, so each test fills in just the part it is about.
NewDbInstance request(const std::string& identifier, const std::string& engine = "postgres") {
    NewDbInstance made;
    made.identifier = identifier;
    made.engine = engine;
    made.instance_class = "db.t3.micro";
    made.allocated_storage = 20;
    made.master_username = "admin1";
    made.master_password = "S3cret-pw";
    return made;
}

// Postgres alone has an image by default, which is why a request for mysql is refused unless a
// test passes its own map.
models::config::RdsConfig config(std::map<std::string, std::string> images = {
                                     {"postgres", "quoravin/rds-postgres:15"}}) {
    return models::config::RdsConfig{std::move(images), "127.0.0.1"};
}

class RdsTest : public ::testing::Test, protected test_support::RdsWorld {
  protected:
    // Without a runner the service's work lands in the fixture's `background`, where it waits
    // until a test calls run_all. The hexadecimal text is the owner that the leftover search
    // filters its labels by.
    std::unique_ptr<Rds> make(models::config::RdsConfig settings = config(),
                              background::BackgroundHandle runner = nullptr) {
        return RdsWorld::make(std::move(settings), "0123456789abcdef", std::move(runner));
    }
    // Plants a record without a creation: no port is claimed and no container work is queued. It
    // still goes through `with`, so the planted status is announced and a test must drain the
    // recorder before checking later notices.
    void put(const Rds& rds, DbInstance instance) {
        rds.state().with(region, [&](state::RegionState& state) {
            state.instances[instance.identifier] = instance;
        });
    }
};

TEST_F(RdsTest, CreationStoresTheInstanceAsCreatingAndStartsItsContainerInTheBackground) {
    auto rds = make();
    auto asked = request("Orders");
    asked.db_name = "shop";
    asked.tags = {{"team", "a"}, {"cost", "b"}};
    asked.vpc_security_group_ids = {"sg-2", "sg-1"};
    const auto created = rds->create_instance(region, asked);

    EXPECT_EQ(created.identifier, "orders");
    EXPECT_EQ(created.arn, arn_of("orders"));
    // The first identifier drawn from a fresh source; the volume name below is built from it,
    // while the container name uses region and instance identifier.
    EXPECT_EQ(created.resource_id, "db-00000000000000001");
    EXPECT_EQ(created.engine, DbEngine::postgres);
    EXPECT_EQ(created.engine_version, "15");
    EXPECT_EQ(created.image, "quoravin/rds-postgres:15");
    EXPECT_EQ(created.status, DbStatus::creating);
    // One expectation for every part that must still be unset: a single true flag or filled
    // optional makes the whole expression true.
    EXPECT_FALSE(created.container_up || created.endpoint || created.container_id ||
                 created.failure || created.port || created.subnet_group_name);
    EXPECT_EQ(created.container_name, "quoravin-rds-us-east-1-orders");
    EXPECT_EQ(created.volume_name, "quoravin-rds-db-00000000000000001");
    EXPECT_EQ(created.created, clock->now());
    EXPECT_EQ(created.db_name, std::optional<std::string>("shop"));
    EXPECT_EQ(created.tags, asked.tags);
    EXPECT_EQ(created.vpc_security_group_ids, (Texts{"sg-2", "sg-1"}));
    EXPECT_EQ(rds->instance(region, "orders"), created);
    EXPECT_EQ(recorder.take(), (Texts{notice("orders", "creating")}));
    // The reply does not wait for the container.
    EXPECT_TRUE(containers->calls().empty());
    ASSERT_EQ(background->pending(), 1U);

    // Has to come before run_all: the queued work polls the probe and turns the instance available
    // once it gets an answer.
    probe->answering = true;
    background->run_all();
    EXPECT_EQ(containers->calls(), (Texts{"run quoravin-rds-us-east-1-orders"}));
    const auto ready = rds->instance(region, "orders");
    EXPECT_EQ(ready.status, DbStatus::available);
    // The request named no port, so 40001 was assigned when the container ran.
    EXPECT_EQ(ready.endpoint, (models::rds::DbEndpoint{"127.0.0.1", 40001}));
    EXPECT_EQ(recorder.take(), (Texts{notice("orders", "available")}));
}

// The work runs on a real thread, and no describe is called, so the second notice can come from
// the readiness poll alone. The pace guard holds a null pointer, yet a shared_ptr given a deleter
// runs it at scope exit even then.
TEST_F(RdsTest, TheAvailableNoticeComesWithoutADescribe) {
    auto runner = std::make_shared<test_support::ThreadBackground>();
    auto rds = make(config(), runner);
    // Gone first: a poll that a failed expectation left waiting ends before the runner joins it.
    const std::shared_ptr<void> stop_pace(nullptr, [&](void*) { pace->stop(); });
    rds->create_instance(region, request("orders"));
    // Waits until the poll has found no answer and is pausing, so the check below sees the
    // creating notice and the probe is switched on between two polls.
    pace->await_waiting();
    EXPECT_EQ(recorder.take(), (Texts{notice("orders", "creating")}));
    probe->answering = true;
    // One interval is enough to end the pause and let the poll ask again.
    pace->advance(runtime::readiness_interval);
    // The join must precede the take, or the notice might not have been recorded yet.
    runner->join_all();
    EXPECT_EQ(recorder.take(), (Texts{notice("orders", "available")}));
}

TEST_F(RdsTest, AnIdentifierIsTakenWhateverItsCase) {
    auto rds = make();
    rds->create_instance(region, request("MyDB"));
    // The first creation was stored as mydb, and both spellings are lowered to that same key.
    for (const auto& again : {"mydb", "MYDB"}) {
        EXPECT_EQ(test_support::refusal_of([&] { rds->create_instance(region, request(again)); }),
                  (Refusal{"DBInstanceAlreadyExists", "DB instance already exists", 400}));
    }
    // One piece of work and one notice, both from the first creation, show that the refusals
    // queued and announced nothing.
    EXPECT_EQ(background->pending(), 1U);
    EXPECT_EQ(recorder.take().size(), 1U);
    // Another region has its own identifiers.
    EXPECT_EQ(rds->create_instance(Region("eu-west-1"), request("mydb")).arn,
              "arn:aws:rds:eu-west-1:000000000000:db:mydb");
}

TEST_F(RdsTest, RefusedCreationsStoreNothingAndIssueNoIdentifier) {
    auto rds = make();
    auto bad = request("1db");
    auto missing_group = request("orders");
    // Upper case on purpose: the refusal quotes the name in lower case, as 'x'.
    missing_group.subnet_group_name = "X";
    // The cases fail at different stages. The malformed identifier and the engine without an image
    // are turned down before an identifier is drawn; the missing subnet group is found at
    // admission, after db-00000000000000001 was taken, so the creation at the end gets number 2.
    const std::vector<std::pair<NewDbInstance, Refusal>> cases = {
        {bad,
         {"InvalidParameterValue",
          "The parameter DBInstanceIdentifier is not a valid identifier. Identifiers must "
          "begin with a letter; must contain only ASCII letters, digits, and hyphens; and "
          "must not end with a hyphen or contain two consecutive hyphens.",
          400}},
        {request("orders", "mysql"),
         {"InvalidParameterValue", "Invalid DB engine: mysql has no image configured", 400}},
        {missing_group, {"DBSubnetGroupNotFoundFault", "DB Subnet group 'x' not found.", 404}},
    };
    for (const auto& [asked, refusal] : cases) {
        EXPECT_EQ(test_support::refusal_of([&] { rds->create_instance(region, asked); }), refusal);
    }
    EXPECT_TRUE(rds->describe_instances(region, {}).empty());
    EXPECT_EQ(background->pending(), 0U);
    EXPECT_TRUE(recorder.take().empty());
    // Only the admission that failed took an identifier.
    EXPECT_EQ(rds->create_instance(region, request("orders")).resource_id, "db-00000000000000002");
}

NewDbInstance on_port(const std::string& identifier, std::int64_t port) {
    auto made = request(identifier);
    made.port = port;
    return made;
}

Refusal port_held(int port) {
    return {"InvalidParameterValue",
            "Invalid port number: " + std::to_string(port) +
                ". The port is held by another DB instance.",
            400};
}

// The hold follows the record and not the container: it outlasts a stop and ends with the
// deletion. Each step that finishes in the background is followed by run_all before its result is
// checked.
TEST_F(RdsTest, APortAnInstanceHoldsIsRefusedToAnyOtherUntilItsRecordGoes) {
    auto rds = make();
    probe->answering = true;
    // The first free port the kernel of these tests hands out.
    rds->create_instance(region, on_port("orders", 40001));
    background->run_all();
    rds->stop_instance(region, "orders");
    background->run_all();
    ASSERT_EQ(rds->instance(region, "orders").status, DbStatus::stopped);
    // Drained here so that the empty check further down speaks for the refused creations alone.
    recorder.take();

    EXPECT_TRUE(rds->held(40001));
    // Both regions are tried because instances of all regions publish their ports on the same
    // host.
    for (const auto& where : {region, Region("eu-west-1")}) {
        EXPECT_EQ(
            test_support::refusal_of([&] { rds->create_instance(where, on_port("other", 40001)); }),
            port_held(40001))
            << where.name();
    }
    // A creation refused for another reason holds nothing.
    EXPECT_EQ(test_support::refusal_of([&] {
                  // The identifier orders is taken, so this creation fails although port 15433 is
                  // free; the port must not stay claimed afterwards.
                  rds->create_instance(region, on_port("orders", 15433));
              }).code,
              "DBInstanceAlreadyExists");
    EXPECT_FALSE(rds->held(15433));
    EXPECT_EQ(background->pending(), 0U);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_TRUE(rds->describe_instances(Region("eu-west-1"), {}).empty());

    // Nothing listens on the stopped instance's port: a creation without a Port passes over it.
    rds->create_instance(region, request("free"));
    background->run_all();
    // 40001 would be next in line, but the stopped orders still holds it, so the search moves on
    // to 40002.
    EXPECT_EQ(rds->instance(region, "free").endpoint,
              (models::rds::DbEndpoint{"127.0.0.1", 40002}));

    rds->delete_instance(region, "orders", std::nullopt);
    background->run_all();
    EXPECT_FALSE(rds->held(40001));
    // The name other was refused with this port earlier; that it is admitted now shows the refusal
    // left neither a record nor a hold behind.
    EXPECT_EQ(rds->create_instance(region, on_port("other", 40001)).port,
              std::optional<std::uint16_t>(40001));
}

// Sixteen threads share four regions, four threads each: i = 0, 4, 8 and 12 go to us-east-1. The
// identifiers all differ, so the port is the one thing they can collide on, and the claim has to
// be atomic across regions for a single winner. Since the work is dropped, the winner keeps its
// hold to the end.
TEST_F(RdsTest, OfConcurrentCreationsOnOnePortExactlyOneIsAdmitted) {
    // Takes the submitted work from any thread and drops it.
    struct Dropping final : background::Background {
        void submit(background::Work) override {}
    };
    auto rds = make(config(), std::make_shared<Dropping>());
    const std::vector<Region> regions = {region, Region("eu-west-1"), Region("us-west-2"),
                                         Region("ap-south-1")};
    std::atomic<int> admitted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            try {
                rds->create_instance(regions[static_cast<std::size_t>(i) % regions.size()],
                                     on_port("db" + std::to_string(i), 15432));
                ++admitted;
            } catch (const AwsError& error) {
                // Compares the whole refusal. A creation refused for another reason is counted
                // nowhere, and the total of 15 then falls short.
                if (Refusal{error.code, error.message, error.status} == port_held(15432)) ++refused;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(admitted.load(), 1);
    EXPECT_EQ(refused.load(), 15);
}

TEST_F(RdsTest, ASubnetGroupIsNamedInLowerCase) {
    auto rds = make();
    rds->state().with(region, [](state::RegionState& state) {
        // Planted under the lower-case key, because the creation lowers MyGroup before it looks
        // the group up.
        state.subnet_groups["mygroup"] = models::rds::SubnetGroup{"mygroup", "arn", "d", {"s"}, {}};
    });
    auto asked = request("orders");
    asked.subnet_group_name = "MyGroup";
    EXPECT_EQ(rds->create_instance(region, asked).subnet_group_name,
              std::optional<std::string>("mygroup"));
}

// An asked version wins over the tag. Otherwise the tag is what follows a colon in the last path
// segment: localhost:5000/pg:15.2 gives 15.2, while in localhost:5000/quoravin/rds-postgres the
// colon belongs to the registry port, so the version is latest.
TEST_F(RdsTest, TheEngineVersionIsAskedForOrTheImagesTag) {
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"postgres:16", std::nullopt, "16"},
        {"localhost:5000/quoravin/rds-postgres", std::nullopt, "latest"},
        {"localhost:5000/pg:15.2", std::nullopt, "15.2"},
        {"quoravin/rds-postgres:15", "14.1", "14.1"},
    };
    for (const auto& [image, asked, version] : cases) {
        auto rds = make(config({{"postgres", image}}));
        auto creation = request("orders");
        creation.engine_version = asked;
        EXPECT_EQ(rds->create_instance(region, creation).engine_version, version) << image;
        // Each round builds its own service but shares the queue, so the work is dropped before
        // the service it belongs to is destroyed.
        background->discard_pending();
    }
}

TEST_F(RdsTest, AnInstanceIsFoundByIdentifierOrArnInAnyCase) {
    auto rds = make();
    rds->create_instance(region, request("mydb"));
    for (const auto& reference : {"mydb", "MyDb", "arn:aws:rds:us-east-1:000000000000:db:MyDb"}) {
        EXPECT_EQ(rds->instance(region, reference).identifier, "mydb") << reference;
    }
    EXPECT_EQ(test_support::refusal_of([&] { rds->instance(region, "Nope"); }),
              (Refusal{"DBInstanceNotFound", "DBInstance nope not found.", 404}));
    // The region argument decides where to look, so an instance of us-east-1 is not found from
    // eu-west-1.
    EXPECT_EQ(test_support::refusal_of([&] { rds->instance(Region("eu-west-1"), "mydb"); }).code,
              "DBInstanceNotFound");
}

// The parts of a filter are joined by and, the values inside one part by or, and an empty part
// lets everything pass. Identifiers are compared in lower case and an ARN counts by its last
// section alone, so arn:aws:rds:x:1:db:B selects b despite its region and account. Engine names
// must match exactly: Postgres selects nothing.
TEST(RdsMatches, EachFilterPartNarrowsTheSelection) {
    DbInstance a;
    a.identifier = "a";
    a.engine = DbEngine::postgres;
    DbInstance b;
    b.identifier = "b";
    b.engine = DbEngine::mysql;
    struct Case {
        const char* what;
        DbFilter filter;
        Texts selected;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {"a", "b"}},
        {"identifier", {"B", {}, {}}, {"b"}},
        {"identifier as an ARN", {"arn:aws:rds:us-east-1:000000000000:db:A", {}, {}}, {"a"}},
        {"ids", {std::nullopt, {"A", "b"}, {}}, {"a", "b"}},
        {"id as an ARN", {std::nullopt, {"arn:aws:rds:x:1:db:B"}, {}}, {"b"}},
        {"engine", {std::nullopt, {}, {"mysql"}}, {"b"}},
        {"engine case", {std::nullopt, {}, {"Postgres"}}, {}},
        {"all three", {"a", {"a", "b"}, {"postgres", "mysql"}}, {"a"}},
        {"disjoint", {std::nullopt, {"a"}, {"mysql"}}, {}},
    };
    for (const auto& row : cases) {
        Texts selected;
        for (const auto* instance : {&a, &b}) {
            if (matches(*instance, row.filter)) selected.push_back(instance->identifier);
        }
        EXPECT_EQ(selected, row.selected) << row.what;
    }
}

TEST_F(RdsTest, DescribeProbesTheInstancesInTransitionThenListsTheSelectionInOrder) {
    auto rds = make();
    // All records share one endpoint, so the probe log tells them apart by engine and not by
    // address.
    const auto record = [](const std::string& identifier, DbStatus status, bool up) {
        DbInstance made;
        made.identifier = identifier;
        made.arn = arn_of(identifier);
        made.status = status;
        made.container_up = up;
        made.endpoint = models::rds::DbEndpoint{"127.0.0.1", 40001};
        return made;
    };
    // Stays creating: its container is not up, so it is not probed even though the probe would
    // answer.
    put(*rds, record("c", DbStatus::creating, false));
    put(*rds, record("b", DbStatus::rebooting, true));
    // Already available, so describing it sends no probe.
    put(*rds, record("a", DbStatus::available, true));
    auto mysql = record("d", DbStatus::creating, true);
    mysql.engine = DbEngine::mysql;
    put(*rds, mysql);
    recorder.take();
    probe->answering = true;

    Texts listed;
    for (const auto& instance : rds->describe_instances(region, {})) {
        listed.push_back(instance.identifier + " " +
                         std::string(models::rds::status_text(instance.status)));
    }
    // Stored as c, b, a, d but listed by identifier, with the statuses that the probes have just
    // changed.
    EXPECT_EQ(listed, (Texts{"a available", "b available", "c creating", "d available"}));
    // Two probes for four records: b with the postgres exchange, then d, whose mysql probe sends
    // nothing and expects no particular reply.
    EXPECT_EQ(probe->probes(), (Texts{"127.0.0.1:40001 33 bytes, expecting R", "127.0.0.1:40001 0 bytes, expecting "}));
    EXPECT_EQ(recorder.take(), (Texts{notice("b", "available"), notice("d", "available")}));

    const auto engines = rds->describe_instances(region, {std::nullopt, {}, {"mysql"}});
    ASSERT_EQ(engines.size(), 1U);
    EXPECT_EQ(engines[0].identifier, "d");
    EXPECT_EQ(test_support::refusal_of([&] {
                  // Asking for one identifier that does not exist is an error, whereas an
                  // unfiltered listing of an empty region is simply empty.
                  rds->describe_instances(region, {"Gone", {}, {}});
              }),
              (Refusal{"DBInstanceNotFound", "DBInstance gone not found.", 404}));
    EXPECT_TRUE(rds->describe_instances(Region("eu-west-1"), {}).empty());
}

TEST_F(RdsTest, TheStartRemovesLeftoversBeforeAnyCreationMakesItsContainer) {
    containers->labelled_containers = {"old-container"};
    containers->labelled_volumes = {"old-volume"};
    auto rds = make();
    // Called before the creation so that the clean-up is ahead of the container work.
    rds->start();
    probe->answering = true;
    rds->create_instance(region, request("orders"));
    background->run_all();
    // The single call list proves the order. The old container goes before the old volume, since a
    // volume cannot be removed while a container uses it, and the new container is run last.
    EXPECT_EQ(containers->calls(),
              (Texts{"ps quoravin.rds.owner=0123456789abcdef",
                     "volume ls quoravin.rds.owner=0123456789abcdef", "rm old-container",
                     "volume rm old-volume", "run quoravin-rds-us-east-1-orders"}));
    EXPECT_EQ(rds->instance(region, "orders").status, DbStatus::available);
}

}  // namespace
}  // namespace quoravin::services::rds::service
