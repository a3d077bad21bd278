/*
 * Checks the store on its own: which edits are announced and in what order, what a failing edit
 * leaves behind, and when `advance` applies. The fixture connects a recorder before each test, so
 * every edit made through the store is heard. Tests that plant records first call take() to drop
 * those notices and then look at the edit in question.
 */
#include "services/rds/state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/rds_doubles.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::rds::state {
namespace {

using test_support::NoticeRecorder;

const Region east{"us-east-1"};
const Region west{"us-west-2"};

std::string arn_of(const std::string& identifier) {
    return "arn:aws:rds:us-east-1:000000000000:db:" + identifier;
}

// Sets just the fields the store itself reads, with creating as the usual first status.
DbInstance instance(const std::string& identifier, DbStatus status = DbStatus::creating) {
    DbInstance made;
    made.identifier = identifier;
    made.arn = arn_of(identifier);
    made.status = status;
    return made;
}

// Fixed to us-east-1, so it fits edits made on `east`.
std::string notice(const std::string& identifier, const std::string& status) {
    return "us-east-1 " + arn_of(identifier) + "={\"status\":\"" + status + "\"}";
}

class RdsStateTest : public ::testing::Test {
  protected:
    void SetUp() override { store.observe(recorder.sink()); }

    void put(const DbInstance& record) {
        // Replaces the whole record under its identifier; a new one is announced, an equal status
        // is not.
        store.with(east, [&](RegionState& state) { state.instances[record.identifier] = record; });
    }

    RdsState store;
    NoticeRecorder recorder;
};

TEST_F(RdsStateTest, ANewInstanceIsAnnouncedOnceAsCreating) {
    put(instance("orders"));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{notice("orders", "creating")}));
}

// Statuses are compared before and after the whole edit, so what happens in between stays unseen.
// The edit in the west is the control: its one notice proves that the recorder was listening all
// along.
TEST_F(RdsStateTest, OnlyStatusChangesAreAnnounced) {
    put(instance("orders"));
    recorder.take();
    store.with(east, [](RegionState& state) {
        auto& stored = state.instances.at("orders");
        // Tags and endpoint change here without a status change, which must stay silent.
        stored.tags.push_back({"k", "v"});
        stored.endpoint = models::rds::DbEndpoint{"127.0.0.1", 5432};
        // Away and back within one edit.
        stored.status = DbStatus::available;
        stored.status = DbStatus::creating;
        // Added and removed within one edit.
        state.instances["brief"] = instance("brief");
        state.instances.erase("brief");
    });
    store.with(west, [](RegionState& state) { state.instances["other"] = instance("other"); });
    store.with(east, [](RegionState& state) {
        state.snapshots["s"] = models::rds::DbSnapshot{};
        state.subnet_groups["g"] = models::rds::SubnetGroup{};
    });
    const auto notices = recorder.take();
    ASSERT_EQ(notices.size(), 1U);  // the other region's own instance only
    // A prefix test on the leading region. The ARN inside the notice cannot serve, as arn_of
    // writes us-east-1 for every instance.
    EXPECT_EQ(notices[0].rfind("us-west-2 ", 0), 0U) << notices[0];
}

// Before the edit the region holds b and d, afterwards a, c and d. New and changed ARNs come
// first, as a, c, d; b follows as deleted although it sorts ahead of c.
TEST_F(RdsStateTest, OneEditAnnouncesChangesInArnOrderThenRemovals) {
    put(instance("b"));
    put(instance("d"));
    recorder.take();
    store.with(east, [](RegionState& state) {
        state.instances.erase("b");
        state.instances["c"] = instance("c");
        state.instances.at("d").status = DbStatus::available;
        state.instances["a"] = instance("a", DbStatus::failed);
    });
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{notice("a", "failed"), notice("c", "creating"),
                                        notice("d", "available"), notice("b", "deleted")}));
}

// There is no rollback: the instance written before the throw is still stored and its notice is
// still sent, while the caller gets the refusal.
TEST_F(RdsStateTest, AFailedEditKeepsWhatItChangedAndAnnouncesIt) {
    const auto refusal = test_support::refusal_of([&] {
        store.with(east, [](RegionState& state) {
            state.instances["orders"] = instance("orders");
            throw AwsError("DBInstanceAlreadyExists", "DB instance already exists", 400);
        });
    });
    EXPECT_EQ(refusal.code, "DBInstanceAlreadyExists");
    EXPECT_TRUE(store.instance(east, "orders"));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{notice("orders", "creating")}));
}

TEST_F(RdsStateTest, AnyOtherFailurePoisonsTheStore) {
    EXPECT_THROW(store.with(east, [](RegionState&) { throw std::logic_error("bug"); }),
                 std::logic_error);
    EXPECT_TRUE(store.poisoned());
    // Even a plain read is refused, because `instance` runs through the same path as an edit.
    EXPECT_EQ(test_support::refusal_of([&] { store.instance(east, "orders"); }),
              (test_support::Refusal{"InternalFailure", "rds state poisoned", 500}));
}

TEST_F(RdsStateTest, AdvanceChangesOnlyAnInstanceInTheExpectedStatus) {
    put(instance("orders"));
    recorder.take();
    const auto set_available = [](DbInstance& stored) { stored.status = DbStatus::available; };
    // Two separate reasons for none: here the status is not the expected one, and on the next line
    // the instance does not exist.
    EXPECT_FALSE(store.advance(east, "orders", DbStatus::starting, set_available));
    EXPECT_FALSE(store.advance(east, "absent", DbStatus::creating, set_available));
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(store.instance(east, "orders")->status, DbStatus::creating);

    const auto made = store.advance(east, "orders", DbStatus::creating, set_available);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, DbStatus::available);
    // The returned copy equals the stored record, so a caller can go on with it without reading
    // again.
    EXPECT_EQ(*store.instance(east, "orders"), *made);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{notice("orders", "available")}));
}

TEST(RdsStateUnobserved, BeforeObserveEditsSucceedAndAnnounceNothing) {
    RdsState store;
    NoticeRecorder recorder;
    // Reading a region nobody has used yet creates it empty and finds nothing.
    EXPECT_FALSE(store.instance(east, "orders"));
    store.with(east, [](RegionState& state) { state.instances["orders"] = instance("orders"); });
    // Observed later: only later edits are announced.
    store.observe(recorder.sink());
    // Observing does not replay the past: orders was stored before and stays unannounced.
    EXPECT_TRUE(recorder.take().empty());
    // `with` passes on the edit's return value. The western region is new, so the three sizes add
    // up to 0, which also shows that the eastern record is not visible from here.
    const auto regions = store.with(west, [](RegionState& state) {
        return state.instances.size() + state.snapshots.size() + state.subnet_groups.size();
    });
    EXPECT_EQ(regions, 0U);
    // A copy shares the store.
    const RdsState copy = store;
    EXPECT_TRUE(copy.instance(east, "orders"));
}

}  // namespace
}  // namespace quoravin::services::rds::state
