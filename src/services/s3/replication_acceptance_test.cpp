/*
 * Checks what happens when a replication configuration is handed to configure_delivery: which
 * bucket faults refuse it, which permissions are asked of the role and in what order, and that a
 * refused document is not stored. The fixture plants one bucket for each property that matters and
 * leaves the adapter unattached, so each test decides when to call with_delivery. The adapter's
 * take both returns and clears the questions asked so far, so the tests read it after each step.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "services/s3/delivery/adapter.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/s3_shared_test.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_asking_adapter.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_planted.hpp"

namespace quoravin::services::s3 {
namespace {

using models::error::AwsError;
using testing::outcome;

const std::string acceptance_role = "arn:aws:iam::000000000000:role/replicator";

using testing::AskingAdapter;

// inner lands between Status and Filter and carries extra elements such as the access points. An
// empty destination gives an ARN that ends in ":::", used below as a bucket that cannot be found.
std::string acceptance_rule(const std::string& destination, const std::string& inner = "") {
    return "<Rule><Status>Enabled</Status>" + inner +
           "<Filter><Prefix>docs/</Prefix></Filter><Destination><Bucket>arn:aws:s3:::" +
           destination + "</Bucket></Destination></Rule>";
}

// Takes ready-made Rule elements as text, so a test can also pass a rule that acceptance_rule does
// not build, such as a disabled one.
std::string acceptance_document(const std::string& rules) {
    return "<ReplicationConfiguration><Role>" + acceptance_role + "</Role>" + rules +
           "</ReplicationConfiguration>";
}

struct AcceptanceFixture {
    // "plain" never had versioning and "suspended" had it switched off; both must be refused as
    // destinations. The Outposts bucket is recognised by its settings, not by its name.
    AcceptanceFixture() {
        const testing::PlantedBucket planted[] = {
            {"src", {{"versioning", testing::versioning_enabled}}},
            {"dst", {{"versioning", testing::versioning_enabled}}},
            {"plain", {}},
            {"suspended",
             {{"versioning",
               "<VersioningConfiguration><Status>Suspended</Status></VersioningConfiguration>"}}},
            {"kms",
             {{"versioning", testing::versioning_enabled}, {"encryption", "<x>aws:kms</x>"}}},
            {"locked-src", {{"versioning", testing::versioning_enabled}, {"object-lock", "<x/>"}}},
            {"outposts-src",
             {{"versioning", testing::versioning_enabled},
              {"x-quoravin-outposts-arn",
               "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-1/bucket/outposts-src"},
              {"x-quoravin-outposts-capacity", "1000000000"}}},
        };
        testing::plant(*catalog, planted);
        s3 = testing::open_over(catalog);
    }
    std::shared_ptr<testing::MemoryCatalog> catalog = std::make_shared<testing::MemoryCatalog>();
    std::shared_ptr<AskingAdapter> adapter = std::make_shared<AskingAdapter>();
    std::shared_ptr<S3> s3;
};

TEST(ReplicationAcceptance, RefusesEachBucketFaultBeforeStoring) {
    AcceptanceFixture fixture;
    // This document is accepted once an adapter is attached, so the missing adapter is the only
    // reason for the 501.
    EXPECT_EQ(outcome([&] {
                  fixture.s3->deliveries().configure_delivery(
                      "src", "replication", acceptance_document(acceptance_rule("dst")));
              }),
              "NotImplemented 501 S3 notification/replication adapters not configured");
    fixture.s3->deliveries().with_delivery(fixture.adapter);
    struct Case {
        std::string source;
        std::string body;
        std::string outcome;
    };
    // Rows keep everything but one detail valid, so each message belongs to one fault. "kms"
    // appears as source and as destination because encryption is checked on both sides. The last
    // row uses an access point element that an ordinary bucket may not carry, though the next test
    // shows it accepted for an Outposts bucket.
    const Case cases[] = {
        {"plain", acceptance_document(acceptance_rule("dst")),
         "InvalidArgument 400 Source bucket versioning must be enabled"},
        {"kms", acceptance_document(acceptance_rule("dst")),
         "NotImplemented 501 KMS replication encryption adapter is unavailable"},
        {"src", acceptance_document(acceptance_rule("kms")),
         "NotImplemented 501 KMS replication encryption adapter is unavailable"},
        {"src", acceptance_document(acceptance_rule("src")),
         "InvalidArgument 400 Self replication is forbidden"},
        {"src", acceptance_document(acceptance_rule("")),
         "NoSuchBucket 404 The specified bucket does not exist"},
        {"src", acceptance_document(acceptance_rule("absent")),
         "NoSuchBucket 404 The specified bucket does not exist"},
        {"src", acceptance_document(acceptance_rule("plain")),
         "InvalidArgument 400 Destination bucket versioning must be enabled"},
        {"src", acceptance_document(acceptance_rule("suspended")),
         "InvalidArgument 400 Destination bucket versioning must be enabled"},
        {"locked-src", acceptance_document(acceptance_rule("dst")),
         "InvalidArgument 400 Destination must support source Object Lock"},
        {"src",
         acceptance_document(acceptance_rule("dst", "<LocalSourceAccessPoint>a"
                                                    "</LocalSourceAccessPoint>")),
         "InvalidArgument 400 Private replication metadata is not a public configuration"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] {
                      fixture.s3->deliveries().configure_delivery(c.source, "replication", c.body);
                  }),
                  c.outcome)
            << c.source << " " << c.body;
        // Checked after each row, since several rows share "src" and a document stored by one of
        // them would otherwise be blamed on a later one.
        EXPECT_FALSE(fixture.s3->bucket(c.source)->settings.contains("replication"));
    }
}

TEST(ReplicationAcceptance, AsksTheRoleForEachPermissionInOrder) {
    AcceptanceFixture fixture;
    fixture.s3->deliveries().with_delivery(fixture.adapter);
    const auto body = acceptance_document(acceptance_rule("dst"));
    fixture.s3->deliveries().configure_delivery("src", "replication", body);
    // The document is stored exactly as sent, not rebuilt from its parsed form.
    EXPECT_EQ(fixture.s3->bucket("src")->settings.at("replication"), body);
    EXPECT_EQ(fixture.adapter->take(),
              (std::vector<std::string>{
                  "s3:GetReplicationConfiguration arn:aws:s3:::src",
                  "s3:GetObjectVersionForReplication arn:aws:s3:::src/docs/*",
                  "s3:ReplicateObject arn:aws:s3:::dst/docs/*"}));

    // An Outposts bucket is not asked for its configuration but names access points.
    fixture.s3->deliveries().configure_delivery(
        "outposts-src", "replication",
        acceptance_document(
            acceptance_rule("dst",
                            "<LocalSourceAccessPoint>sap</LocalSourceAccessPoint>"
                            "<LocalTargetAccessPoint>tap</LocalTargetAccessPoint>")));
    // Both permissions are asked twice, first through the named access points and then on the
    // plain bucket ARNs, which gives four questions for one rule.
    EXPECT_EQ(fixture.adapter->take(),
              (std::vector<std::string>{
                  "s3:GetObjectVersionForReplication arn:aws:s3:::outposts-src/docs/* via sap",
                  "s3:ReplicateObject arn:aws:s3:::dst/docs/* via tap",
                  "s3:GetObjectVersionForReplication arn:aws:s3:::outposts-src/docs/*",
                  "s3:ReplicateObject arn:aws:s3:::dst/docs/*"}));

    // A role lacking ReplicateObject: the adapter's refusal, nothing stored.
    fixture.adapter->refused = {"s3:ReplicateObject"};
    // The first call of this test stored a document in "src". It has to go first, or the final
    // check would find that one and could not tell whether the refused call had stored anything.
    fixture.s3->state().update("src", [](Bucket& bucket) { bucket.settings.erase("replication"); });
    EXPECT_EQ(
        outcome([&] { fixture.s3->deliveries().configure_delivery("src", "replication", body); }),
        "AccessDenied 403 Service role permission denied");
    EXPECT_FALSE(fixture.s3->bucket("src")->settings.contains("replication"));
}

TEST(ReplicationAcceptance, AllRulesDisabledStillNeedsAVersionedSourceAndAnAdapter) {
    AcceptanceFixture fixture;
    // The destination does not exist. In an enabled rule that would give NoSuchBucket, as the
    // table above shows, but here the document passes, so a disabled rule's destination is not
    // looked up.
    const auto body = acceptance_document(
        "<Rule><Status>Disabled</Status><Destination><Bucket>arn:aws:s3:::absent</Bucket>"
        "</Destination></Rule>");
    // Having no enabled rule does not lift the need for an adapter.
    EXPECT_EQ(
        outcome([&] { fixture.s3->deliveries().configure_delivery("src", "replication", body); }),
        "NotImplemented 501 S3 notification/replication adapters not configured");
    fixture.s3->deliveries().with_delivery(fixture.adapter);
    EXPECT_EQ(
        outcome([&] { fixture.s3->deliveries().configure_delivery("src", "replication", body); }),
        "passed");
    // With no enabled rule there is nothing to ask the role, so the adapter is attached but never
    // consulted.
    EXPECT_TRUE(fixture.adapter->take().empty());
}

}  // namespace
}  // namespace quoravin::services::s3
