#include "routes/rds/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "routes/rds/operations.hpp"
#include "test_support/error_of.hpp"
#include "test_support/form_calls.hpp"

namespace quoravin::routes::rds::actions {
namespace {
namespace action_cases {

constexpr const char* account = "123456789012";

AwsRequest call(std::string body, models::request::Pairs query = {}) {
    auto out = test_support::form_call(std::move(body), std::move(query));
    out.region = models::region::Region("eu-west-1");
    return out;
}

std::string arn(const std::string& rest) {
    return "arn:aws:rds:eu-west-1:" + std::string(account) + ":" + rest;
}

TEST(RdsActionRows, TargetsByResourceKind) {
    const struct {
        const char* body;
        Targets expected;
    } cases[] = {
        {"Action=DescribeDBInstances", {{"rds:DescribeDBInstances", "*"}}},
        // The instance the service would find: after the last ":db:", lower-cased.
        {"Action=StopDBInstance&DBInstanceIdentifier=Orders",
         {{"rds:StopDBInstance", arn("db:orders")}}},
        {"Action=DescribeDBInstances&DBInstanceIdentifier="
         "arn%3Aaws%3Ards%3Aeu-west-1%3A123456789012%3Adb%3AMyDb",
         {{"rds:DescribeDBInstances", arn("db:mydb")}}},
        {"Action=ModifyDBInstance&DBInstanceIdentifier=%C3%84rger",
         {{"rds:ModifyDBInstance", arn("db:\xC3\xA4rger")}}},
        // The first value of a name counts.
        {"Action=RebootDBInstance&DBInstanceIdentifier=a&DBInstanceIdentifier=b",
         {{"rds:RebootDBInstance", arn("db:a")}}},
        {"Action=CreateDBInstance&DBInstanceIdentifier=Orders&DBSubnetGroupName=MyGroup",
         {{"rds:CreateDBInstance", arn("db:orders")},
          {"rds:CreateDBInstance", arn("subgrp:mygroup")}}},
        {"Action=DeleteDBInstance&DBInstanceIdentifier=orders&FinalDBSnapshotIdentifier=Final-1",
         {{"rds:DeleteDBInstance", arn("db:orders")},
          {"rds:CreateDBSnapshot", arn("snapshot:final-1")}}},
        {"Action=DeleteDBInstance&DBInstanceIdentifier=orders&SkipFinalSnapshot=true",
         {{"rds:DeleteDBInstance", arn("db:orders")}}},
        {"Action=StartDBInstance", {{"rds:StartDBInstance", "*"}}},
        {"Action=DescribeDBSnapshots&DBInstanceIdentifier=orders",
         {{"rds:DescribeDBSnapshots", "*"}}},
        {"Action=DeleteDBSnapshot&DBSnapshotIdentifier=Final-1",
         {{"rds:DeleteDBSnapshot", arn("snapshot:final-1")}}},
        {"Action=CreateDBSubnetGroup&DBSubnetGroupName=My+Group",
         {{"rds:CreateDBSubnetGroup", arn("subgrp:my group")}}},
        {"Action=DeleteDBSubnetGroup&DBSubnetGroupName=g",
         {{"rds:DeleteDBSubnetGroup", arn("subgrp:g")}}},
        {"Action=DescribeDBSubnetGroups", {{"rds:DescribeDBSubnetGroups", "*"}}},
        // The tag actions act on the ARN as sent.
        {"Action=AddTagsToResource&ResourceName=arn%3Aaws%3Ards%3Ax%3Ay%3Adb%3AOrders",
         {{"rds:AddTagsToResource", "arn:aws:rds:x:y:db:Orders"}}},
        {"Action=RemoveTagsFromResource&ResourceName=r", {{"rds:RemoveTagsFromResource", "r"}}},
        {"Action=ListTagsForResource&ResourceName=", {{"rds:ListTagsForResource", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(targets(call(c.body), account), std::optional<Targets>(c.expected));
    }
    // The query string comes before the body.
    EXPECT_EQ(targets(call("Action=DescribeDBInstances&DBInstanceIdentifier=body",
                           {{"Action", "StopDBInstance"}, {"DBInstanceIdentifier", "Query"}}),
                      account),
              std::optional<Targets>({{"rds:StopDBInstance", arn("db:query")}}));
}

TEST(RdsActionRows, EveryServedActionIsListedAndOthersAreNot) {
    for (const auto action : operations::names) {
        auto body = "Action=" + std::string(action) + "&ResourceName=r";
        const auto found = targets(call(body), account);
        ASSERT_TRUE(found.has_value()) << action;
        EXPECT_EQ(found->front().action, "rds:" + std::string(action));
    }
    for (const char* other : {"CreateDBSnapshot", "describeDBInstances", "", "RestoreDBInstance"}) {
        EXPECT_EQ(targets(call(std::string("Action=") + other), account), std::nullopt) << other;
    }
}

TEST(RdsActionRows, MissingParametersAreRefused) {
    for (const char* body : {"DBInstanceIdentifier=a", "Action=AddTagsToResource",
                             "Action=ListTagsForResource&Tags.member.1.Key=k"}) {
        const auto error = test_support::error_of([&] { targets(call(body), account); });
        EXPECT_EQ(error.code, "MissingParameter") << body;
        EXPECT_EQ(error.status, 400);
    }
}

}  // namespace action_cases
}  // namespace
}  // namespace quoravin::routes::rds::actions
