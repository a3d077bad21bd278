/*
 * Checks replica_table on two sources made from one fixture: a provisioned one with overrides for
 * read units and table class, and an on-demand one with a read limit override and a KMS key. The
 * fixture gives the source counts, history and protection that differ from the defaults, so a
 * field carried over by mistake shows up as a failed comparison. Both tests share one place, and
 * the second adds a key to its own copy.
 */
#include "services/dynamodb/replicas/replica_table.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::replicas {
namespace {

// The values that a replica must drop are non-zero or true here; with defaults, a wrongly copied
// field would pass unnoticed.
TableDescription replica_source() {
    auto source = test_support::ddb::music_table();
    source.region = Region("us-east-1");
    source.item_count = 7;
    source.size_bytes = 700;
    source.deletion_protection = true;
    source.provisioned_throughput.read_capacity_units = 10;
    source.provisioned_throughput.write_capacity_units = 4;
    source.provisioned_throughput.decreases_today = 2;
    source.table_class = TableClass::STANDARD;
    source.table_class_updated = models::date_time::Instant{std::chrono::seconds(5)};
    for (auto& index : source.indexes) {
        index.item_count = 3;
        // Gives the index a throughput whether or not the fixture had one, so the branch that
        // rebuilds index throughput runs.
        index.provisioned_throughput.emplace();
        index.provisioned_throughput->read_capacity_units = 2;
        index.provisioned_throughput->decreases_today = 1;
    }
    return source;
}

// The instant is 100 s while the source's table class time is 5 s, which tells a copied time from
// a new one.
const ReplicaTablePlace replica_place{Region("eu-west-1"), "123456789012", "new-id",
                                      models::date_time::Instant{std::chrono::seconds(100)},
                                      std::nullopt};

TEST(ReplicaTable, ProvisionedSourceWithOverrides) {
    ReplicaMember entry;
    entry.region = "eu-west-1";
    entry.provisioned_read_override = 25;
    entry.table_class_override = TableClass::STANDARD_INFREQUENT_ACCESS;
    const auto made = replica_table(replica_source(), entry, replica_place);
    EXPECT_EQ(made.arn, "arn:aws:dynamodb:eu-west-1:123456789012:table/Music");
    EXPECT_EQ(made.id, "new-id");
    EXPECT_EQ(made.region, Region("eu-west-1"));
    EXPECT_EQ(made.status, TableStatus::CREATING);
    EXPECT_EQ(made.created, replica_place.now);
    // Read units come from the override of 25, not from the source's 10, while the write units
    // keep the source's 4.
    EXPECT_EQ(made.provisioned_throughput.read_capacity_units, 25u);
    EXPECT_EQ(made.provisioned_throughput.write_capacity_units, 4u);
    EXPECT_EQ(made.provisioned_throughput.decreases_today, 0u);
    EXPECT_EQ(made.table_class, TableClass::STANDARD_INFREQUENT_ACCESS);
    // The class came from the override, so the source's time of 5 s must not come along with it.
    EXPECT_FALSE(made.table_class_updated);
    EXPECT_FALSE(made.deletion_protection);
    EXPECT_EQ(made.item_count, 0u);
    EXPECT_FALSE(made.last_update_to_pay_per_request);
    // Stops here on a mismatch, since the lines below index into the vector.
    ASSERT_EQ(made.indexes.size(), 2u);
    EXPECT_EQ(made.indexes[0].arn, made.arn + "/index/ByAlbum");
    EXPECT_EQ(made.indexes[0].status, TableStatus::CREATING);
    EXPECT_EQ(made.indexes[0].item_count, 0u);
    EXPECT_EQ(made.indexes[0].provisioned_throughput->read_capacity_units, 2u);
    EXPECT_EQ(made.indexes[0].provisioned_throughput->decreases_today, 0u);
    EXPECT_FALSE(made.replicas);
    EXPECT_FALSE(made.kms_key_arn);
}

// Despite the name, the write units kept are the on-demand write limit; the provisioned units
// become zero.
TEST(ReplicaTable, OnDemandSourceKeepsItsClassAndWriteUnits) {
    auto source = replica_source();
    source.billing_mode = BillingMode::PAY_PER_REQUEST;
    source.on_demand_throughput = models::dynamodb::throughput::OnDemandThroughput{100, 200};
    source.kms_key_arn = "arn:aws:kms:us-east-1:123456789012:key/a";
    ReplicaMember entry;
    entry.region = "eu-west-1";
    entry.on_demand_read_override = 50;
    auto place = replica_place;
    place.kms_key_arn = "arn:aws:kms:eu-west-1:123456789012:key/b";
    const auto made = replica_table(source, entry, place);
    EXPECT_EQ(made.provisioned_throughput.read_capacity_units, 0u);
    EXPECT_EQ(made.last_update_to_pay_per_request, place.now);
    // The override replaces the read limit of 100 and leaves the write limit of 200.
    EXPECT_EQ(made.on_demand_throughput,
              (models::dynamodb::throughput::OnDemandThroughput{50, 200}));
    EXPECT_EQ(made.table_class, TableClass::STANDARD);
    // Without a class override, the class and its time are copied together.
    EXPECT_EQ(made.table_class_updated, source.table_class_updated);
    EXPECT_EQ(made.kms_key_arn, place.kms_key_arn);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::replicas
