/*
 * Drives bucket-to-bucket replication of object versions, from the intents that a write queues in
 * the source's outbox to the replica in the destination. Tests write through the object
 * operations, capture the queued intents and hand them to replicate one by one; the last test lets
 * deliver_pending work through the outbox instead. The adapter stands for the permission side: it
 * records each question it is asked and refuses the actions put in its refused set. Expected
 * errors are compared as a single text of code, status and message.
 */
#include <gtest/gtest.h>

#include "models/s3/intent.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/s3_shared_test.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_asking_adapter.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_planted.hpp"

namespace quoravin::services::s3 {
namespace {

using models::s3::Intent;
using testing::outcome;

// Used twice: inside the planted rule and as the role argument of the direct replicate call.
const std::string kRole = "arn:aws:iam::000000000000:role/replicator";

// One enabled rule limited to the docs/ prefix, with delete marker replication switched on. The
// delete marker test depends on that switch to get its second intent.
std::string rule_document(const std::string& destination) {
    return "<ReplicationConfiguration><Role>" + kRole +
           "</Role><Rule><Status>Enabled</Status><Filter><Prefix>docs/</Prefix></Filter>"
           "<DeleteMarkerReplication><Status>Enabled</Status></DeleteMarkerReplication>"
           "<Destination><Bucket>arn:aws:s3:::" +
           destination + "</Bucket></Destination></Rule></ReplicationConfiguration>";
}

// "src" replicates docs/ into "dst"; "locked" has Object Lock, "flat" no versioning, "mixed" a
// version of its own.
struct ReplicaFixture {
    // The member initialisers below have already made the catalog, clock and adapter, but s3 is
    // still null. The buckets go into the catalog before the service is opened over it, and the
    // adapter can be attached only once s3 exists.
    ReplicaFixture() {
        const testing::PlantedBucket planted[] = {
            {"src",
             {{"versioning", testing::versioning_enabled}, {"replication", rule_document("dst")}}},
            {"dst", {{"versioning", testing::versioning_enabled}}},
            {"locked", {{"versioning", testing::versioning_enabled}, {"object-lock", "<x/>"}}},
            {"flat", {}},
        };
        testing::plant(*catalog, planted);
        s3 = testing::open_over(catalog, clock);
        s3->deliveries().with_delivery(adapter);
    }
    // The replication intents the source's outbox holds now, oldest first.
    std::vector<Intent> intents() const {
        // The outbox may hold intents for other kinds of target, so the variant is tested first.
        // Intents are copied out, which lets a test deliver them again later or derive altered
        // ones from them.
        std::vector<Intent> out;
        for (const auto& [position, intent] : s3->bucket("src")->intents) {
            if (std::holds_alternative<models::s3::target::Replication>(intent->target)) {
                out.push_back(*intent);
            }
        }
        return out;
    }
    // Bypasses the outbox pass, so a test decides the order, can repeat a delivery and can send an
    // altered intent. A normal return becomes "passed" and an error becomes text such as
    // "AccessDenied 403 Service role permission denied".
    std::string deliver(const Intent& intent, const std::string& destination = "dst") {
        return outcome(
            [&] { s3->deliveries().replicate("src", destination, kRole, intent, {}, {}); });
    }
    // An unknown key gives an empty list, so a test can expect size 0 without a null check. Index
    // 0 is the newest version; check the size before indexing.
    models::s3::VersionList versions(const std::string& bucket, const std::string& key) const {
        const auto* list = s3->bucket(bucket)->versions.find(key);
        return list ? *list : models::s3::VersionList{};
    }

    std::shared_ptr<testing::MemoryCatalog> catalog = std::make_shared<testing::MemoryCatalog>();
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
    std::shared_ptr<testing::AskingAdapter> adapter = std::make_shared<testing::AskingAdapter>();
    std::shared_ptr<S3> s3;
};

// An absent header reads as an empty string, so expecting "" below means that the header was not
// set.
std::string header(const models::s3::Object& record, const std::string& name) {
    const auto found = record.headers.find(name);
    return found == record.headers.end() ? "" : found->second;
}

TEST(Replicate, AVersionIsCopiedOnceWithItsIdentityAndABlobOfItsOwn) {
    ReplicaFixture fixture;
    const auto source = fixture.s3->objects().put_object("src", "docs/a", "alpha", {}, {});
    const auto intents = fixture.intents();
    // Fatal on purpose: intents[0] below would read past the end of an empty vector.
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(header(*fixture.s3->bucket("src")->objects.find("docs/a")->get(),
                     "x-amz-replication-status"),
              "PENDING");
    EXPECT_EQ(fixture.deliver(intents[0]), "passed");
    EXPECT_EQ(fixture.deliver(intents[0]), "passed");  // again: nothing more
    const auto replicas = fixture.versions("dst", "docs/a");
    ASSERT_EQ(replicas.size(), 1u);
    const auto& replica = *replicas[0];
    // Version id, etag and modification time carry over from the source, while the blob must
    // differ: the replica owns its bytes instead of pointing at the source's blob.
    EXPECT_EQ(replica.version_id, source->version_id);
    EXPECT_EQ(replica.etag, source->etag);
    EXPECT_EQ(replica.modified, source->modified);
    EXPECT_NE(replica.blob, source->blob);
    EXPECT_EQ(header(replica, "x-amz-replication-status"), "REPLICA");
    EXPECT_EQ(header(replica, "x-quoravin-replication-source"), "src");
    // The replica records the id of the intent applied last. The next test reads this header to
    // tell an applied change from a skipped one.
    EXPECT_EQ(header(replica, "x-quoravin-replication-id"), intents[0].id);
    EXPECT_EQ(header(replica, "x-quoravin-delivery-origin"), "replication");
    EXPECT_EQ(fixture.s3->objects().fetch_version("dst", "docs/a", source->version_id).body,
              "alpha");
    // The replica raised no intent of its own.
    EXPECT_TRUE(fixture.s3->bucket("dst")->intents.empty());
    // Two deliveries leave four questions. The repeat asks for read and write permission again,
    // although it adds no second version.
    EXPECT_EQ(fixture.adapter->take(),
              (std::vector<std::string>{"s3:GetObjectVersionForReplication arn:aws:s3:::src/docs/a",
                                        "s3:ReplicateObject arn:aws:s3:::dst/docs/a",
                                        "s3:GetObjectVersionForReplication arn:aws:s3:::src/docs/a",
                                        "s3:ReplicateObject arn:aws:s3:::dst/docs/a"}));
}

TEST(Replicate, MetadataChangesApplyInPlaceInSequencerOrder) {
    ReplicaFixture fixture;
    const auto source = fixture.s3->objects().put_object("src", "docs/a", "alpha", {}, {});
    // Tagging an existing version queues a second intent for the same version id, so the
    // destination must update its replica rather than add one.
    fixture.s3->objects().object_version_tags("src", "docs/a", source->version_id,
                                              std::vector<models::s3::Tag>{{"team", "blue"}});
    const auto intents = fixture.intents();
    ASSERT_EQ(intents.size(), 2u);
    EXPECT_EQ(fixture.deliver(intents[0]), "passed");
    const auto blob = fixture.versions("dst", "docs/a")[0]->blob;
    EXPECT_EQ(fixture.deliver(intents[1]), "passed");
    auto replicas = fixture.versions("dst", "docs/a");
    ASSERT_EQ(replicas.size(), 1u);
    EXPECT_EQ(replicas[0]->tags, (std::vector<models::s3::Tag>{{"team", "blue"}}));
    // The blob noted after the first delivery is still in place, so a change of tags alone does
    // not copy the bytes again.
    EXPECT_EQ(replicas[0]->blob, blob);
    // The older change delivered late (under another id) changes nothing.
    Intent late = intents[0];
    // A fresh id keeps this from being a plain repeat of a delivered intent. What marks it as old
    // is the sequencer it still carries from the first change.
    late.id = "late-0";
    EXPECT_EQ(fixture.deliver(late), "passed");
    replicas = fixture.versions("dst", "docs/a");
    EXPECT_EQ(replicas[0]->tags, (std::vector<models::s3::Tag>{{"team", "blue"}}));
    EXPECT_EQ(header(*replicas[0], "x-quoravin-replication-id"), intents[1].id);
}

TEST(Replicate, RetentionIsOnlyExtendedAndALegalHoldNeverCleared) {
    ReplicaFixture fixture;
    fixture.s3->objects().put_object("src", "docs/a", "alpha", {}, {});
    Intent first = fixture.intents()[0];
    // Both times count from the source's modification time: later is 48 hours on, earlier 24. The
    // smaller one arrives second, to try to shorten the retention.
    const auto later = first.object->modified + std::chrono::hours(48);
    const auto earlier = first.object->modified + std::chrono::hours(24);
    // Builds a variant of the first intent with its own id, sequencer and lock state. The
    // sequencer has to rise from "A1" to "A2", or the second change would count as late and the
    // retention rule would not be reached.
    const auto locked = [&](std::string id, std::string sequencer, models::date_time::Instant until,
                            bool hold) {
        Intent intent = first;
        intent.id = std::move(id);
        intent.event["s3"]["object"]["sequencer"] = std::move(sequencer);
        intent.object->retention_mode = "GOVERNANCE";
        intent.object->retain_until = until;
        intent.object->legal_hold = hold;
        return intent;
    };
    // "dst" has no Object Lock, so a version carrying retention is refused there. The same intent
    // passes against "locked" on the next line.
    EXPECT_EQ(fixture.deliver(locked("l1", "A1", later, true)),
              "InvalidArgument 400 Replication destination Object Lock missing");
    EXPECT_EQ(fixture.deliver(locked("l1", "A1", later, true), "locked"), "passed");
    EXPECT_EQ(fixture.deliver(locked("l2", "A2", earlier, false), "locked"), "passed");
    const auto replica = fixture.versions("locked", "docs/a")[0];
    // The second delivery asked for 24 hours and no hold, yet the replica keeps 48 hours and its
    // hold.
    EXPECT_EQ(replica->retain_until, later);
    EXPECT_TRUE(replica->legal_hold);
    // The header has moved on to "A2", so the second change was processed and its weaker lock
    // values were held back. A skipped change would have left "A1" here and made the two checks
    // above prove nothing.
    EXPECT_EQ(header(*replica, "x-quoravin-replication-sequencer"), "A2");
}

TEST(Replicate, DeleteMarkersRemoveTheCurrentObject) {
    ReplicaFixture fixture;
    fixture.s3->objects().put_object("src", "docs/a", "alpha", {}, {});
    // Without a version id the delete adds a marker on top of the stored version instead of
    // removing it, and that marker queues an intent of its own.
    fixture.s3->objects().delete_object("src", "docs/a", std::nullopt);
    const auto intents = fixture.intents();
    ASSERT_EQ(intents.size(), 2u);
    ASSERT_TRUE(intents[1].object->delete_marker);
    EXPECT_EQ(fixture.deliver(intents[0]), "passed");
    // Drops the questions of the first delivery, so the next take shows those of the marker alone:
    // ReplicateDelete in place of ReplicateObject.
    fixture.adapter->take();
    EXPECT_EQ(fixture.deliver(intents[1]), "passed");
    EXPECT_EQ(fixture.adapter->take(),
              (std::vector<std::string>{"s3:GetObjectVersionForReplication arn:aws:s3:::src/docs/a",
                                        "s3:ReplicateDelete arn:aws:s3:::dst/docs/a"}));
    const auto dst = fixture.s3->bucket("dst");
    // The key has no current object any more, while its version list still holds the marker and
    // the copied version beneath it.
    EXPECT_EQ(dst->objects.find("docs/a"), nullptr);
    const auto replicas = fixture.versions("dst", "docs/a");
    ASSERT_EQ(replicas.size(), 2u);
    EXPECT_TRUE(replicas[0]->delete_marker);
    EXPECT_EQ(replicas[0]->version_id, intents[1].object->version_id);
    // The marker must rank above the copied version by sequence as well as by its place in the
    // list.
    EXPECT_GT(replicas[0]->sequence, replicas[1]->sequence);
}

TEST(Replicate, RefusalsLeaveTheDestinationAsItWas) {
    ReplicaFixture fixture;
    fixture.s3->objects().put_object("src", "docs/a", "alpha", {}, {});
    const Intent intent = fixture.intents()[0];
    // The destination holds a version of that id of its own.
    fixture.s3->state().update("dst", [&](models::s3::Bucket& bucket) {
        // Same version id as the source's, but with the headers cleared nothing marks it as a
        // replica from "src". That makes the "collision" row a conflict instead of an update in
        // place.
        models::s3::Object own = *intent.object;
        own.headers.clear();
        // The version list and the current-object table are filled with the same sealed object, so
        // the destination looks like a bucket that took an ordinary write.
        bucket.versions.insert_or_assign("docs/a", models::s3::VersionList{models::s3::seal(own)});
        bucket.objects.insert_or_assign("docs/a", bucket.versions.find("docs/a")->front());
    });
    // Each altered intent differs from the good one in a single respect, so the expected error can
    // be traced to that change.
    Intent bare = intent;
    bare.object.reset();
    Intent sealed = intent;
    sealed.object->headers["x-amz-server-side-encryption"] = "aws:kms";
    Intent customer = intent;
    customer.object->headers["x-amz-server-side-encryption-customer-algorithm"] = "AES256";
    // Rows hold references to the intents, so those must stay alive for as long as the table is
    // used.
    const struct {
        const char* name;
        const Intent& intent;
        std::string destination;
        std::string expected;
    } rows[] = {
        {"no snapshot", bare, "dst", "InternalFailure 500 Missing replication object"},
        {"KMS", sealed, "dst",
         "NotImplemented 501 Replication of customer/KMS encrypted objects requires a "
         "role-authorized encryption adapter"},
        {"customer key", customer, "dst",
         "NotImplemented 501 Replication of customer/KMS encrypted objects requires a "
         "role-authorized encryption adapter"},
        {"unversioned", intent, "flat",
         "InvalidArgument 400 Replication destination versioning disabled"},
        {"collision", intent, "dst", "OperationAborted 409 Destination version ID collision"},
    };
    // Taken after the destination's own version is planted and before the first refusal. One
    // comparison by value after the loop then covers the rows aimed at "dst"; "flat" is checked
    // apart.
    const auto before = fixture.s3->bucket("dst");
    for (const auto& row : rows) {
        EXPECT_EQ(fixture.deliver(row.intent, row.destination), row.expected) << row.name;
    }
    EXPECT_EQ(*fixture.s3->bucket("dst"), *before);
    EXPECT_TRUE(fixture.s3->bucket("flat")->versions.empty());
    // A refused permission stops before anything is written.
    fixture.adapter->refused.insert("s3:ReplicateObject");
    // "locked" is versioned and has no version of this key, so neither the versioning nor the
    // collision refusal can apply and the permission alone decides.
    EXPECT_EQ(fixture.deliver(intent, "locked"), "AccessDenied 403 Service role permission denied");
    EXPECT_TRUE(fixture.versions("locked", "docs/a").empty());
}

TEST(Replicate, RulesChooseTheChangesThatQueueAReplication) {
    ReplicaFixture fixture;
    // docs/ with tag team=blue, delete markers not replicated.
    fixture.s3->state().update("src", [](models::s3::Bucket& bucket) {
        // Replaces the planted rule directly in the bucket's settings, without going through
        // configure_delivery. The And element makes prefix and tag both necessary, and there is no
        // DeleteMarkerReplication element.
        bucket.settings["replication"] =
            "<ReplicationConfiguration><Role>" + kRole +
            "</Role><Rule><Status>Enabled</Status><Filter><And><Prefix>docs/</Prefix><Tag>"
            "<Key>team</Key><Value>blue</Value></Tag></And></Filter><Destination><Bucket>"
            "arn:aws:s3:::dst</Bucket></Destination></Rule></ReplicationConfiguration>";
    });
    const std::vector<models::s3::Tag> blue{{"team", "blue"}};
    // Of the five changes from here on, only this one queues an intent. docs/b lacks the tag,
    // other/c lies outside the prefix, the marker is not covered by the rule, and removing a
    // single version is not replicated.
    const auto tagged = fixture.s3->objects().put_object("src", "docs/a", "a", {}, blue);
    fixture.s3->objects().put_object("src", "docs/b", "b", {}, {});
    fixture.s3->objects().put_object("src", "other/c", "c", {}, blue);
    fixture.s3->objects().delete_object("src", "docs/a", std::nullopt);        // a delete marker
    fixture.s3->objects().delete_object("src", "docs/a", tagged->version_id);  // a version removed
    const auto intents = fixture.intents();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].key, "docs/a");
    EXPECT_EQ(intents[0].object->version_id, tagged->version_id);
    EXPECT_FALSE(intents[0].object->delete_marker);
    // A write that no rule selects gets no replication status at all, not even "PENDING".
    EXPECT_EQ(
        header(**fixture.s3->bucket("src")->objects.find("docs/b"), "x-amz-replication-status"),
        "");
}

TEST(Replicate, APassReplicatesAndRecordsTheStatusOfTheSourceVersion) {
    ReplicaFixture fixture;
    const auto first = fixture.s3->objects().put_object("src", "docs/a", "alpha", {}, {});
    fixture.s3->objects().put_object("src", "other/b", "beta", {}, {});
    fixture.adapter->refused.insert("s3:ReplicateObject");
    fixture.s3->deliveries().deliver_pending();
    // Looks the object up afresh on each call, because the status header changes with each pass.
    const auto status = [&](const std::string& key) {
        return header(*fixture.s3->bucket("src")->objects.find(key)->get(),
                      "x-amz-replication-status");
    };
    EXPECT_EQ(status("docs/a"), "FAILED");
    // A failed delivery keeps its intent in the outbox, which is what allows the retry below.
    EXPECT_EQ(fixture.intents().size(), 1u);
    // The retry after its backoff succeeds.
    fixture.adapter->refused.clear();
    // The service was opened over this manual clock, so time moves only here. Without the step the
    // retry would not be due and the status would stay "FAILED".
    fixture.clock->advance(std::chrono::seconds(3));
    fixture.s3->deliveries().deliver_pending();
    EXPECT_EQ(status("docs/a"), "COMPLETED");
    // other/b lies outside docs/, so neither pass gives it a status or a copy.
    EXPECT_EQ(status("other/b"), "");
    EXPECT_TRUE(fixture.intents().empty());
    // Two passes, one refused and one successful, leave a single version in the destination.
    EXPECT_EQ(fixture.versions("dst", "docs/a").size(), 1u);
    EXPECT_EQ(fixture.s3->bucket("dst")->objects.find("other/b"), nullptr);
    EXPECT_EQ(fixture.versions("dst", "docs/a")[0]->version_id, first->version_id);
}

}  // namespace
}  // namespace quoravin::services::s3
