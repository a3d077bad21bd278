#include "routes/dynamodb/encode/replicas.hpp"

#include <gtest/gtest.h>

#include "routes/protocol/reply.hpp"

namespace quoravin::routes::dynamodb::encode::replicas {
namespace {

using models::dynamodb::global_tables::ReplicaAutoScaling;
using models::dynamodb::global_tables::TableAutoScaling;
using models::dynamodb::table::TableStatus;
using protocol::reply::json_text;

TEST(ReplicaAutoScalingEncoding, FixedSettingsFollowTheReplicaReadUnits) {
    struct Case {
        const char* what;
        ReplicaAutoScaling replica;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"provisioned",
         {5,
          7,
          Region("eu-west-1"),
          {{"ByYear", 2, 3, TableStatus::CREATING}},
          TableStatus::ACTIVE},
         R"({"GlobalSecondaryIndexes":[{"IndexName":"ByYear","IndexStatus":"CREATING",)"
         R"("ProvisionedReadCapacityAutoScalingSettings":{"AutoScalingDisabled":true,)"
         R"("MaximumUnits":2,"MinimumUnits":2},"ProvisionedWriteCapacityAutoScalingSettings":)"
         R"({"AutoScalingDisabled":true,"MaximumUnits":3,"MinimumUnits":3}}],)"
         R"("RegionName":"eu-west-1","ReplicaProvisionedReadCapacityAutoScalingSettings":)"
         R"({"AutoScalingDisabled":true,"MaximumUnits":5,"MinimumUnits":5},)"
         R"("ReplicaProvisionedWriteCapacityAutoScalingSettings":{"AutoScalingDisabled":true,)"
         R"("MaximumUnits":7,"MinimumUnits":7},"ReplicaStatus":"ACTIVE"})"},
        {"on demand",
         {std::nullopt,
          std::nullopt,
          Region("us-east-1"),
          {{"ByYear", 0, 0, TableStatus::ACTIVE}},
          TableStatus::CREATING},
         R"({"GlobalSecondaryIndexes":[{"IndexName":"ByYear","IndexStatus":"ACTIVE",)"
         R"("ProvisionedReadCapacityAutoScalingSettings":null,)"
         R"("ProvisionedWriteCapacityAutoScalingSettings":null}],"RegionName":"us-east-1",)"
         R"("ReplicaProvisionedReadCapacityAutoScalingSettings":null,)"
         R"("ReplicaProvisionedWriteCapacityAutoScalingSettings":null,"ReplicaStatus":"CREATING"})"},
        {"read units without write units",
         {4,
          std::nullopt,
          Region("us-west-2"),
          {{"ByYear", 1, 0, TableStatus::ACTIVE}},
          TableStatus::UPDATING},
         R"({"GlobalSecondaryIndexes":[{"IndexName":"ByYear","IndexStatus":"ACTIVE",)"
         R"("ProvisionedReadCapacityAutoScalingSettings":{"AutoScalingDisabled":true,)"
         R"("MaximumUnits":1,"MinimumUnits":1},"ProvisionedWriteCapacityAutoScalingSettings":)"
         R"({"AutoScalingDisabled":true,"MaximumUnits":0,"MinimumUnits":0}}],)"
         R"("RegionName":"us-west-2","ReplicaProvisionedReadCapacityAutoScalingSettings":)"
         R"({"AutoScalingDisabled":true,"MaximumUnits":4,"MinimumUnits":4},)"
         R"("ReplicaProvisionedWriteCapacityAutoScalingSettings":null,"ReplicaStatus":"UPDATING"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_text(replica_scaling(c.replica)), c.text) << c.what;
}

TEST(ReplicaAutoScalingEncoding, ReplyBodyWrapsTheTable) {
    TableAutoScaling table{"Music", {}, TableStatus::UPDATING};
    EXPECT_EQ(json_text(auto_scaling(table)),
              R"({"TableAutoScalingDescription":{"Replicas":[],"TableName":"Music",)"
              R"("TableStatus":"UPDATING"}})");
    table.replicas = {{std::nullopt, std::nullopt, Region("us-east-1"), {}, TableStatus::ACTIVE}};
    EXPECT_EQ(json_text(auto_scaling(table)),
              R"({"TableAutoScalingDescription":{"Replicas":[{"GlobalSecondaryIndexes":[],)"
              R"("RegionName":"us-east-1","ReplicaProvisionedReadCapacityAutoScalingSettings":)"
              R"(null,"ReplicaProvisionedWriteCapacityAutoScalingSettings":null,)"
              R"("ReplicaStatus":"ACTIVE"}],"TableName":"Music","TableStatus":"UPDATING"}})");
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::encode::replicas
