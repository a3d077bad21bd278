/*
 * Drives the replication step through a SecretsManager whose region link is scripted, and calls
 * two of the pure functions, changed and replica, directly. A test sets the link's answer, changes
 * a secret in the primary region, then reads the value held in the replica region and the status
 * the primary records for it. Work the link holds stays in a queue until the test calls it, so the
 * test chooses when it runs and in which order. The link outlives a reopened service, so its
 * answer must be set before the reopening that should meet it.
 */
#include "services/secretsmanager/replication.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>

#include "clients/catalog/protection.hpp"
#include "routes/secretsmanager/requests.hpp"
#include "services/partitions/link.hpp"
#include "services/secretsmanager/secrets_manager.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/secrets_storage.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::secretsmanager::replication_tests {
namespace {

using nlohmann::json;
namespace decoded = routes::secretsmanager::requests;
using partitions::link::Passage;

constexpr const char* account = "123456789012";
constexpr const char* primary = "us-east-1";
constexpr const char* replica_region = "eu-west-1";

// A link whose answer per (source, target) the test sets (open by default); held work waits in
// `held` until the test runs it, open work runs at once.
class ScriptedLink final : public partitions::link::RegionLink {
  public:
    Passage admits(const Region& source, const Region& target) const override {
        // Each direction is looked up on its own, so a link closed from A to B can still be open
        // from B to A.
        const auto found = answers.find({source.name(), target.name()});
        return found == answers.end() ? Passage::Open : found->second;
    }
    Passage carry(const Region& source, const Region& target, background::Work work) override {
        const auto answer = admits(source, target);
        // The refusal is thrown before the work is queued, so the work is lost and held keeps its
        // size. A full link that answers Open or Dropped does not throw.
        if (answer == Passage::Held && full) {
            throw AwsError("PartitionBacklogFull", "the partition holds too much", 503);
        }
        // Open work runs inside this call, which is why a test can read the replica right after a
        // put without waiting.
        if (answer == Passage::Open) work();
        if (answer == Passage::Held) held.push_back(std::move(work));
        return answer;
    }
    void drop_noted(const Region&, const Region&) override {}
    // Both directions between the two regions.
    void set(Passage answer) {
        // Only the answers change here: work already in held is not run when the link opens, the
        // test has to call it.
        answers[{primary, replica_region}] = answer;
        answers[{replica_region, primary}] = answer;
    }

    std::map<std::pair<std::string, std::string>, Passage> answers;
    // Tests call entries by index and leave them in place, so the size counts what was ever held
    // unless the test clears it.
    std::deque<background::Work> held;
    bool full = false;  // a held partition refuses more work
};

models::secretsmanager::CreateSecret named(std::string name, std::string value) {
    models::secretsmanager::CreateSecret create;
    create.name = std::move(name);
    create.write.secret_string = std::move(value);
    return create;
}

class ReplicationTest : public ::testing::Test, protected test_support::SecretsStorage {
  protected:
    ReplicationTest() { open(); }

    void open() {
        // The old service is stopped and released before another one opens on the same storage, so
        // two never work on it at once. On the first call there is none to stop.
        if (service) service->stop();
        service.reset();
        service = opened(account, [&](SecretsManager& made) { made.with_region_link(link); });
    }
    // Creates the secret with one replica region. The link must be open at this point if the test
    // expects the first copy to be in place on return.
    void replicated(const std::string& name, const std::string& value) {
        service->create(primary, named(name, value), std::nullopt, {},
                        decoded::create_secret_replicas(
                            {{"AddReplicaRegions", {{{"Region", replica_region}}}}}));
    }
    void put(const std::string& name, const std::string& value) {
        models::secretsmanager::SecretWrite write;
        write.secret_string = value;
        service->put(primary, name, write);
    }
    std::string value_in(const std::string& region, const std::string& name) {
        return service->get(region, name, std::nullopt, std::nullopt)["SecretString"];
    }
    // The primary's status of the replica region, or "none".
    std::string status(const std::string& name) {
        // Element 0 is enough because the fixture gives a secret a single replica region.
        const auto described = service->describe(primary, name);
        if (!described.contains("ReplicationStatus")) return "none";
        return described["ReplicationStatus"][0]["Status"];
    }

    std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
    std::shared_ptr<SecretsManager> service;
};

// The put of v2 queues held[0] and the put of v3 queues held[1]. Running held[1] first installs v3
// and brings the replica in sync; held[0] then carries an older generation and must change neither
// the value nor the status.
TEST_F(ReplicationTest, HeldCopiesRunInReverseOrderAndTheOlderIsIgnored) {
    replicated("s", "v1");
    EXPECT_EQ(value_in(replica_region, "s"), "v1");
    link->set(Passage::Held);
    put("s", "v2");
    put("s", "v3");
    ASSERT_EQ(link->held.size(), 2u);
    EXPECT_EQ(status("s"), "InProgress");
    EXPECT_EQ(value_in(replica_region, "s"), "v1");
    link->set(Passage::Open);
    link->held[1]();
    EXPECT_EQ(value_in(replica_region, "s"), "v3");
    EXPECT_EQ(status("s"), "InSync");
    link->held[0]();
    EXPECT_EQ(value_in(replica_region, "s"), "v3");
    EXPECT_EQ(status("s"), "InSync");
}

// A dropped copy is not queued for later, so the replica stays at v1 with status Failed. The next
// put carries the whole record, so the replica goes from v1 to v3 without ever holding v2.
TEST_F(ReplicationTest, ADroppedCopyFailsUntilTheNextChangeThatPasses) {
    replicated("s", "v1");
    link->set(Passage::Dropped);
    put("s", "v2");
    EXPECT_TRUE(link->held.empty());
    EXPECT_EQ(status("s"), "Failed");
    EXPECT_EQ(value_in(replica_region, "s"), "v1");
    link->set(Passage::Open);
    put("s", "v3");
    EXPECT_EQ(status("s"), "InSync");
    EXPECT_EQ(value_in(replica_region, "s"), "v3");
}

// Here carry throws instead of answering. The put must still succeed in the primary, and the error
// shows only as the replica's Failed status.
TEST_F(ReplicationTest, APartitionWhoseBacklogIsFullDropsTheCopyNotTheChange) {
    replicated("s", "v1");
    link->set(Passage::Held);
    link->full = true;
    put("s", "v2");
    EXPECT_EQ(value_in(primary, "s"), "v2");
    EXPECT_EQ(status("s"), "Failed");
    EXPECT_EQ(value_in(replica_region, "s"), "v1");
}

// A read may move the last-access time, which does not count as a change to replicate. With the
// link held, a copy started by mistake would show up in the queue.
TEST_F(ReplicationTest, AReadStartsNoReplication) {
    replicated("s", "v1");
    link->set(Passage::Held);
    value_in(primary, "s");
    EXPECT_TRUE(link->held.empty());
    EXPECT_EQ(status("s"), "InSync");
}

TEST_F(ReplicationTest, APromotionUnderAHeldLinkIsStoredDoneAndDetachesAtTheHeal) {
    replicated("s", "v1");
    link->set(Passage::Held);
    service->replication().stop(replica_region,
                                decoded::stop_replication_to_replica({{"SecretId", "s"}}));
    // The one held job is the detachment of the promoted replica from its primary.
    ASSERT_EQ(link->held.size(), 1u);
    // The live primary still lists it; a change of the primary does not overwrite it.
    EXPECT_EQ(status("s"), "InSync");
    put("s", "v2");
    EXPECT_EQ(value_in(replica_region, "s"), "v1");
    // The stored catalog shows the detachment done: a restart loads and has forgotten it.
    open();
    // The link is still held and the queued job was never called, so the membership can only have
    // gone through what the restart loaded.
    EXPECT_EQ(status("s"), "none");
    EXPECT_FALSE(service->describe(replica_region, "s").contains("PrimaryRegion"));
}

TEST_F(ReplicationTest, AfterACrashThePendingPromotionLoadsFromTheLogAsDone) {
    replicated("s", "v1");
    link->set(Passage::Held);
    service->replication().stop(replica_region,
                                decoded::stop_replication_to_replica({{"SecretId", "s"}}));
    // Without a saved snapshot the promotion can reach the reloaded service only through the
    // change log.
    ASSERT_EQ(store->saves(), 0u);
    // What a crash leaves: the log and the stored document as they are now.
    test_support::TempDirectory crashed;
    // The files are copied while the first service is still running, so nothing that a regular
    // stop would write is in the copy.
    std::filesystem::copy(directory.path(), crashed.path(),
                          std::filesystem::copy_options::recursive);
    auto stored = std::make_shared<clients::catalog::MemorySnapshotStore>();
    if (const auto document = store->load()) stored->save(*document);
    SecretsManager reloaded(account, ids, clock, std::string(account) + "/secretsmanager");
    reloaded.start(stored, std::make_shared<clients::catalog::ChangeLog>(
                               crashed.path(), "secretsmanager",
                               std::string(account) + "/secretsmanager", protector,
                               clients::catalog::ChangeLog::Options{}));
    EXPECT_FALSE(reloaded.describe(primary, "s").contains("ReplicationStatus"));
    EXPECT_EQ(reloaded.get(replica_region, "s", std::nullopt, std::nullopt)["SecretString"], "v1");
}

// Running the queued job without a restart takes the region out of the primary's membership.
TEST_F(ReplicationTest, TheHeldDetachmentRunsAtTheHeal) {
    replicated("s", "v1");
    link->set(Passage::Held);
    service->replication().stop(replica_region,
                                decoded::stop_replication_to_replica({{"SecretId", "s"}}));
    ASSERT_EQ(link->held.size(), 1u);
    link->set(Passage::Open);
    link->held[0]();
    EXPECT_EQ(status("s"), "none");
}

// The held job is never run here: the change that removes the promoted secret has to finish the
// detachment itself, or the primary would go on listing a region that holds nothing.
TEST_F(ReplicationTest, RemovingAPromotionWithAPendingDetachmentCompletesIt) {
    replicated("s", "v1");
    link->set(Passage::Held);
    service->replication().stop(replica_region,
                                decoded::stop_replication_to_replica({{"SecretId", "s"}}));
    service->delete_secret(replica_region, "s", true, std::nullopt);
    EXPECT_EQ(status("s"), "none");
}

// Once promoted, the secret is independent, so removing its region from the primary must end the
// membership without deleting the record there.
TEST_F(ReplicationTest, RemovingTheRegionOfAPendingPromotionKeepsThePromotedSecret) {
    replicated("s", "v1");
    link->set(Passage::Held);
    service->replication().stop(replica_region,
                                decoded::stop_replication_to_replica({{"SecretId", "s"}}));
    service->replication().remove(
        primary, decoded::remove_regions_from_replication(
                     {{"SecretId", "s"}, {"RemoveReplicaRegions", {replica_region}}}));
    EXPECT_EQ(status("s"), "none");
    EXPECT_EQ(value_in(replica_region, "s"), "v1");
    link->set(Passage::Open);
    // The detachment now arrives late, after the membership is gone, and must leave the promoted
    // secret as it is.
    link->held[0]();
    EXPECT_EQ(value_in(replica_region, "s"), "v1");
}

TEST_F(ReplicationTest, ARestartCarriesTheCopiesNotInSyncAgain) {
    replicated("s", "v1");
    link->set(Passage::Held);
    put("s", "v2");
    link->held.clear();  // held work lives in memory only
    // Opened before the restart, so the copy handed to the link again runs at once and v2 arrives.
    link->set(Passage::Open);
    open();
    EXPECT_EQ(status("s"), "InSync");
    EXPECT_EQ(value_in(replica_region, "s"), "v2");
}

// Sets the three ignored fields together and expects no change, then alters one ordinary field to
// show that the comparison still sees it. A null old record counts as changed.
TEST_F(ReplicationTest, ChangeTestIgnoresReadsStatusesAndGeneration) {
    Secret before;
    before.name = "s";
    auto after = before;
    after.accessed = std::make_shared<ReadTime>(5.0);
    after.replica_status["eu-west-1"] = replication::ReplicaStatus::Failed;
    after.replication_generation = 9;
    EXPECT_FALSE(replication::changed(&before, after));
    after.description = "d";
    EXPECT_TRUE(replication::changed(&before, after));
    EXPECT_TRUE(replication::changed(nullptr, before));
}

TEST_F(ReplicationTest, AReplicaRecordTakesItsRegionsArnAndKeepsItsOwnReads) {
    Secret source;
    source.name = "s";
    source.arn = "arn:aws:secretsmanager:us-east-1:123456789012:secret:s-abcdef";
    source.replica_regions = {"eu-west-1"};
    source.replica_status["eu-west-1"] = replication::ReplicaStatus::InProgress;
    // Set so that the test can see the copy drop it: rotation belongs to the primary alone.
    source.rotation = Rotation{};
    Secret existing;
    existing.accessed = std::make_shared<ReadTime>(3.0);
    const auto copy = replication::replica(source, "us-east-1", "eu-west-1", &existing);
    EXPECT_EQ(copy->arn, "arn:aws:secretsmanager:eu-west-1:123456789012:secret:s-abcdef");
    EXPECT_EQ(copy->primary_region, "us-east-1");
    EXPECT_TRUE(copy->replica_regions.empty());
    EXPECT_TRUE(copy->replica_status.empty());
    EXPECT_FALSE(copy->rotation);
    // Compares pointers: the copy shares the read time object of the record it replaces.
    EXPECT_EQ(copy->accessed, existing.accessed);
    // With no record there before, the copy must not take over the primary's read time object, or
    // reads in one region would count in the other.
    EXPECT_NE(replication::replica(source, "us-east-1", "eu-west-1", nullptr)->accessed,
              source.accessed);
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::replication_tests
