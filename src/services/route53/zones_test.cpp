/*
 * Runs hosted zones through creation, deletion, comments, tags and VPC associations, and checks
 * the returned records and the refusals. The fixture starts a new service for each test; make
 * creates a zone, and later calls address it by the id that came back. Refusals are compared as
 * code, message and status together, or by code alone. Where a test takes the number of recorded
 * changes before a run of calls and again after it, an equal count shows that those calls recorded
 * nothing.
 */
#include "services/route53/zones.hpp"

#include <gtest/gtest.h>

#include "services/route53/record_sets.hpp"
#include "services/route53/zone_operations.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::route53::zones {
namespace {

using models::route53::NewHostedZone;
using test_support::Refusal;
using test_support::refusal_of;

// Hosted zones on a store in memory and a change log in a temporary directory.
class ZoneOperations : public ::testing::Test {
  protected:
    // The service is started before a test makes its first call. Store and change log are both new
    // here, so caller references such as "r1" cannot collide with those of another test.
    void SetUp() override {
        zones = std::make_shared<HostedZones>(clock, ids, "123456789012/route53");
        zones->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                     std::make_shared<clients::catalog::ChangeLog>(
                         directory.path(), "route53", "123456789012/route53", nullptr,
                         clients::catalog::ChangeLog::Options{}));
    }
    // GoogleTest calls this before the fixture's members are destroyed, so the service stops while
    // the log's directory still exists.
    void TearDown() override { zones->stop(); }

    // Leaves is_private unset even when a VPC is given; the VPC test relies on the service
    // deriving it. The fixed comment lets the creation test tell the zone's comment from the
    // change's.
    models::route53::CreatedZone make(const std::string& name, const std::string& reference,
                                      std::optional<Vpc> vpc = std::nullopt) {
        NewHostedZone input;
        input.name = DnsName::parse(name);
        input.caller_reference = reference;
        input.comment = "zone comment";
        input.vpc = std::move(vpc);
        return zones->zones().create_zone(input);
    }
    // Takes a new view on each call, so two calls can be compared to see whether anything was
    // recorded between them.
    std::size_t changes() { return zones->view()->changes.size(); }

    // Declared first and therefore destroyed last, after the service whose change log was given
    // its path.
    test_support::TempDirectory directory;
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'714'564'800)));
    std::shared_ptr<ids::RandomIds> ids = std::make_shared<ids::RandomIds>();
    std::shared_ptr<HostedZones> zones;
};

TEST_F(ZoneOperations, CreationBuildsTheApexAndNameServers) {
    const auto created = make("Example.TEST", "r1");
    const auto& zone = created.zone;
    // An id has 18 characters, drawn from Z and the upper-case hexadecimal digits; npos means that
    // no other character occurs.
    EXPECT_EQ(zone.id.text().size(), 18u);
    EXPECT_EQ(zone.id.text().find_first_not_of("Z0123456789ABCDEF"), std::string::npos);
    EXPECT_FALSE(zone.is_private);
    EXPECT_EQ(zone.name_servers,
              (std::vector<std::string>{"ns-1.ns.quoravin.internal", "ns-2.ns.quoravin.internal",
                                        "ns-3.ns.quoravin.internal", "ns-4.ns.quoravin.internal"}));
    const auto stored = zones->zones().zone(zone.id);
    ASSERT_EQ(stored.records.size(), 2u);
    // Records are read by position, the NS set first. The server names inside the second set's
    // value end in a dot, unlike those in name_servers.
    EXPECT_EQ(stored.records[0].kind.text(), "NS");
    EXPECT_EQ(
        stored.records[1].values,
        (std::vector<std::string>{"ns-1.ns.quoravin.internal. hostmaster.ns.quoravin.internal."
                                  " 1 7200 900 1209600 86400"}));
    // The change of the creation has no comment, though the zone has one.
    EXPECT_EQ(created.change.comment, std::nullopt);
    EXPECT_EQ(zones->zones().change(created.change.id), created.change);

    // The name differs from the first zone's, so the repeated caller reference alone causes the
    // refusal.
    EXPECT_EQ(refusal_of([&] { make("other.test", "r1"); }),
              (Refusal{"HostedZoneAlreadyExists",
                       "A hosted zone has already been created with the specified caller "
                       "reference r1",
                       409}));
    // The same name under another reference is another zone; a reference is free again once
    // its zone is gone.
    const auto twin = make("example.test", "r2");
    zones->zones().delete_zone(twin.zone.id);
    EXPECT_NO_THROW(make("example.test", "r2"));

    // Built by hand because make cannot ask for a private zone without also giving a VPC.
    NewHostedZone without_vpc;
    without_vpc.name = DnsName::parse("p.test");
    without_vpc.caller_reference = "p";
    without_vpc.is_private = true;
    EXPECT_EQ(
        refusal_of([&] { zones->zones().create_zone(without_vpc); }),
        (Refusal{"InvalidInput", "Invalid request: a private hosted zone requires a VPC", 400}));
}

TEST_F(ZoneOperations, DeletionNeedsOnlyTheApexSets) {
    const auto zone = make("del.test", "d").zone;
    ChangeBatch batch;
    // The action keeps its default, with which the batch adds the set.
    models::route53::Change add;
    add.record.name = DnsName::parse("www.del.test");
    add.record.kind = models::route53::RecordType::parse("A");
    add.record.ttl = 60;
    add.record.values = {"127.0.0.2"};
    batch.changes = {add};
    zones->record_sets().change_records(zone.id, batch);
    const auto before = changes();
    EXPECT_EQ(refusal_of([&] { zones->zones().delete_zone(zone.id); }),
              (Refusal{"HostedZoneNotEmpty",
                       "The specified hosted zone contains non-required resource record sets and "
                       "so cannot be deleted.",
                       400}));
    // A refused deletion leaves the change count where it was.
    EXPECT_EQ(changes(), before);
    // Only the action is switched, so the deletion names the set with the same TTL and value it
    // was added with.
    batch.changes.front().action = models::route53::ChangeAction::Delete;
    zones->record_sets().change_records(zone.id, batch);
    const auto deleted = zones->zones().delete_zone(zone.id);
    // The deletion's own change can still be looked up after the zone is gone.
    EXPECT_EQ(zones->zones().change(deleted.id).id, deleted.id);
    EXPECT_EQ(refusal_of([&] { zones->zones().zone(zone.id); }).code, "NoSuchHostedZone");
    EXPECT_EQ(
        refusal_of([&] { zones->zones().delete_zone(zone.id); }),
        (Refusal{"NoSuchHostedZone", "No hosted zone found with ID: " + zone.id.text(), 404}));
}

TEST_F(ZoneOperations, CommentsAndTags) {
    const auto zone = make("tags.test", "t").zone;
    const auto before = changes();
    // An absent comment clears the "zone comment" that make stored.
    EXPECT_EQ(zones->zones().update_comment(zone.id, std::nullopt).comment, std::nullopt);
    EXPECT_EQ(zones->zones().update_comment(zone.id, "new").comment, "new");
    // Setting the same comment again is accepted, and the returned zone still carries its two apex
    // sets.
    EXPECT_EQ(zones->zones().update_comment(zone.id, "new").records.size(), 2u);

    EXPECT_EQ(zones->zones().change_tags(zone.id, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {}),
              (std::vector<Tag>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    // Setting an existing key moves it to the end: a, b, c becomes b, c, a with the new value.
    EXPECT_EQ(zones->zones().change_tags(zone.id, {{"a", "9"}}, {}),
              (std::vector<Tag>{{"b", "2"}, {"c", "3"}, {"a", "9"}}));
    // Additions and removals go in one call. From b, c, a, removing a and c leaves b with its new
    // value 5; the key that was not there is ignored.
    EXPECT_EQ(zones->zones().change_tags(zone.id, {{"b", "5"}}, {"a", "c", "unknown"}),
              (std::vector<Tag>{{"b", "5"}}));
    EXPECT_EQ(zones->zones().zone(zone.id).tags, (std::vector<Tag>{{"b", "5"}}));
    // Neither comments nor tags record a change.
    EXPECT_EQ(changes(), before);
}

TEST_F(ZoneOperations, VpcAssociations) {
    const Vpc first{"us-east-1", "vpc-1"};
    const Vpc second{"us-east-1", "vpc-2"};
    const auto zone = make("inside.test", "v", first).zone;
    EXPECT_TRUE(zone.is_private);
    const auto id = zone.id.text();
    // These calls run while first is the sole association. Disassociating second then gives
    // VPCAssociationNotFound and not LastVPCAssociation, so membership decides before the count
    // does.
    const struct {
        std::function<void()> call;
        Refusal refusal;
    } refused[] = {
        {[&] { zones->zones().associate_vpc(zone.id, first, std::nullopt); },
         {"InvalidVPCId", "The VPC vpc-1 in us-east-1 is already associated with hosted zone " + id,
          400}},
        {[&] { zones->zones().disassociate_vpc(zone.id, first, std::nullopt); },
         {"LastVPCAssociation",
          "The VPC that you're trying to disassociate from the private hosted zone is the last "
          "VPC that is associated with the hosted zone.",
          400}},
        {[&] { zones->zones().disassociate_vpc(zone.id, second, std::nullopt); },
         {"VPCAssociationNotFound",
          "The VPC vpc-2 in us-east-1 is not associated with hosted zone " + id, 404}},
    };
    for (const auto& row : refused) EXPECT_EQ(refusal_of(row.call), row.refusal);

    // The same VPC id in another region is another VPC.
    zones->zones().associate_vpc(zone.id, {"eu-west-1", "vpc-1"}, std::nullopt);
    // The third argument comes back as the comment of the change.
    const auto associated = zones->zones().associate_vpc(zone.id, second, "second");
    EXPECT_EQ(associated.comment, "second");
    // Two other associations remain, so first may go now; the rest keep the order in which they
    // were added.
    zones->zones().disassociate_vpc(zone.id, first, std::nullopt);
    EXPECT_EQ(zones->zones().zone(zone.id).vpcs, (std::vector<Vpc>{{"eu-west-1", "vpc-1"}, second}));

    // On a public zone associating has a refusal of its own, while disassociating reports a
    // missing association.
    const auto open = make("public.test", "pub").zone;
    EXPECT_EQ(refusal_of([&] { zones->zones().associate_vpc(open.id, first, std::nullopt); }).code,
              "PublicZoneVPCAssociation");
    EXPECT_EQ(refusal_of([&] { zones->zones().disassociate_vpc(open.id, first, std::nullopt); }).code,
              "VPCAssociationNotFound");
}

}  // namespace
}  // namespace quoravin::services::route53::zones
