#include "routes/rds/decode.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::rds {
namespace {
namespace decode_cases {

using models::query::QueryParams;
using models::tag::Tag;

QueryParams form(std::string_view text) { return QueryParams(models::query::decode_form(text)); }

// The refusal `step` throws, as "Code: message"; "" when it passes.
template <class Step>
std::string refusal(Step&& step) {
    return test_support::outcome_line(std::forward<Step>(step), {.status = 400});
}

TEST(RdsDecode, NewInstanceChecksInOrder) {
    const struct {
        const char* form;
        const char* refusal;
    } cases[] = {
        {"Engine=x&Port=no",
         "MissingParameter: The request must contain the parameter "
         "DBInstanceIdentifier"},
        {"DBInstanceIdentifier=a&Port=no",
         "MissingParameter: The request must contain the parameter Engine"},
        {"DBInstanceIdentifier=a&Engine=x&Port=5432.0&AllocatedStorage=x",
         "InvalidParameterValue: Invalid value for parameter Port: 5432.0"},
        {"DBInstanceIdentifier=a&Engine=x&AllocatedStorage=",
         "InvalidParameterValue: Invalid value for parameter AllocatedStorage: "},
        {"DBInstanceIdentifier=a&Engine=x&Port=%2B",
         "InvalidParameterValue: Invalid value for parameter Port: +"},
        {"DBInstanceIdentifier=a&Engine=x&Port=+1",
         "InvalidParameterValue: Invalid value for parameter Port:  1"},
        {"DBInstanceIdentifier=a&Engine=x&AllocatedStorage=9223372036854775808",
         "InvalidParameterValue: Invalid value for parameter AllocatedStorage: "
         "9223372036854775808"},
        // Ranges are the service's.
        {"DBInstanceIdentifier=a&Engine=x&AllocatedStorage=-1&Port=-9223372036854775808", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(refusal([&] { decode::new_instance(form(c.form)); }), c.refusal);
    }
}

TEST(RdsDecode, NewInstanceTakesEveryFieldAsSent) {
    const auto request = decode::new_instance(
        form("DBInstanceIdentifier=Orders&DBInstanceIdentifier=second&Engine=MySQL&EngineVersion=&"
             "MasterUsername=admin1&MasterUserPassword=%20pw%20&DBName=shop&Port=%2B5432&"
             "DBInstanceClass=db.t3.micro&AllocatedStorage=007&DBSubnetGroupName=MyGroup&"
             "Tags.Tag.1.Key=k&Tags.Tag.1.Value=v&VpcSecurityGroupIds.VpcSecurityGroupId.1=sg-1"));
    models::rds::NewDbInstance expected;
    expected.identifier = "Orders";
    expected.engine = "MySQL";
    expected.engine_version = "";
    expected.master_username = "admin1";
    expected.master_password = " pw ";
    expected.db_name = "shop";
    expected.port = 5432;
    expected.instance_class = "db.t3.micro";
    expected.allocated_storage = 7;
    expected.subnet_group_name = "MyGroup";
    expected.tags = {{"k", "v"}};
    expected.vpc_security_group_ids = {"sg-1"};
    EXPECT_EQ(request, expected);

    const auto bare = decode::new_instance(form("DBInstanceIdentifier=a&Engine=postgres"));
    EXPECT_FALSE(bare.port || bare.allocated_storage || bare.engine_version ||
                 bare.master_username || bare.master_password || bare.db_name ||
                 bare.instance_class || bare.subnet_group_name);
    EXPECT_TRUE(bare.tags.empty() && bare.vpc_security_group_ids.empty());
}

TEST(RdsDecode, Tags) {
    const struct {
        const char* form;
        std::vector<Tag> tags;
    } cases[] = {
        {"Tags.Tag.1.Value=v", {}},
        {"Tags.member.1.Key=k", {{"k", ""}}},
        {"Tags.member.1.Key=second&Tags.Tag.2.Key=first&Tags.Tag.2.Value=1",
         {{"first", "1"}, {"second", ""}}},
        // Ascending numbers, whatever the order sent; the first Key of a group.
        {"Tags.3.Key=c&Tags.1.Key=a&Tags.1.Key=again&Tags.10.Key=j",
         {{"a", ""}, {"c", ""}, {"j", ""}}},
        // Duplicates stay, nothing is checked.
        {"Tags.Tag.1.Key=k&Tags.Tag.1.Value=1&Tags.Tag.2.Key=k&Tags.Tag.2.Value=2&Tags.1.Key=",
         {{"k", "1"}, {"k", "2"}, {"", ""}}},
        {"Tags.Tag.x.Key=k&Tags.Key=k&Tag.1.Key=k&tags.1.Key=k", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(decode::tags(form(c.form)), c.tags);
    }
}

TEST(RdsDecode, NamedLists) {
    using Texts = std::vector<std::string>;
    const struct {
        const char* form;
        Texts ids;
    } cases[] = {
        {"VpcSecurityGroupIds.VpcSecurityGroupId.1=a&VpcSecurityGroupIds.member.1=b", {"a", "b"}},
        {"VpcSecurityGroupIds.member.1=b&VpcSecurityGroupIds.VpcSecurityGroupId.2=a", {"a", "b"}},
        {"VpcSecurityGroupIds.1=x&VpcSecurityGroupIds.1=y&VpcSecurityGroupIds.2=z", {"y", "z"}},
        {"VpcSecurityGroupIds.VpcSecurityGroupId.member.2=m&VpcSecurityGroupIds.%2B1=p",
         {"m", "p"}},
        {"VpcSecurityGroupIds=a&VpcSecurityGroupIds.x=b&VpcSecurityGroupIds.-1=c", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(decode::named_list(form(c.form), "VpcSecurityGroupIds", "VpcSecurityGroupId"),
                  c.ids);
    }
    const auto group = decode::subnet_group(
        form("DBSubnetGroupName=G&DBSubnetGroupDescription=&SubnetIds.SubnetIdentifier.1=s1&"
             "SubnetIds.member.1=s2&Tags.member.1.Key=k"));
    EXPECT_EQ(group, (models::rds::NewSubnetGroup{"G", "", {"s1", "s2"}, {{"k", ""}}}));
}

TEST(RdsDecode, RequiredParametersOfGroupsAndModifications) {
    const struct {
        const char* form;
        bool group;
        const char* refusal;
    } cases[] = {
        {"DBSubnetGroupDescription=d", true,
         "MissingParameter: The request must contain the parameter DBSubnetGroupName"},
        {"DBSubnetGroupName=g", true,
         "MissingParameter: The request must contain the parameter DBSubnetGroupDescription"},
        {"AllocatedStorage=x", false,
         "MissingParameter: The request must contain the parameter DBInstanceIdentifier"},
        {"DBInstanceIdentifier=a&AllocatedStorage=1e3", false,
         "InvalidParameterValue: Invalid value for parameter AllocatedStorage: 1e3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const auto params = form(c.form);
        EXPECT_EQ(refusal([&] {
                      if (c.group) {
                          decode::subnet_group(params);
                      } else {
                          decode::modification(params);
                      }
                  }),
                  c.refusal);
    }
    const auto change =
        decode::modification(form("DBInstanceIdentifier=a&AllocatedStorage=-5&MasterUserPassword=&"
                                  "VpcSecurityGroupIds.member.1=sg"));
    EXPECT_EQ(change, (models::rds::DbModification{"a", std::nullopt, -5, "", {"sg"}}));
}

TEST(RdsDecode, FinalSnapshot) {
    const char* required =
        "InvalidParameterCombination: FinalDBSnapshotIdentifier is required unless "
        "SkipFinalSnapshot is specified.";
    const char* refused =
        "InvalidParameterCombination: FinalDBSnapshotIdentifier cannot be specified when "
        "SkipFinalSnapshot is enabled.";
    const struct {
        const char* form;
        std::optional<std::string> snapshot;
        const char* refusal;
    } cases[] = {
        {"FinalDBSnapshotIdentifier=Final-1", "Final-1", ""},
        {"SkipFinalSnapshot=false&FinalDBSnapshotIdentifier=f", "f", ""},
        {"", std::nullopt, required},
        {"SkipFinalSnapshot=false", std::nullopt, required},
        {"SkipFinalSnapshot=true", std::nullopt, ""},
        {"SkipFinalSnapshot=true&FinalDBSnapshotIdentifier=", std::nullopt, refused},
        {"SkipFinalSnapshot=True&FinalDBSnapshotIdentifier=f", std::nullopt,
         "InvalidParameterValue: Invalid value for parameter SkipFinalSnapshot: True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        std::optional<std::string> snapshot;
        EXPECT_EQ(refusal([&] { snapshot = decode::final_snapshot(form(c.form)); }), c.refusal);
        EXPECT_EQ(snapshot, c.snapshot);
    }
}

TEST(RdsDecode, InstanceFilter) {
    using Texts = std::vector<std::string>;
    const struct {
        const char* form;
        Texts ids;
        Texts engines;
        const char* refusal;
    } cases[] = {
        {"Filters.Filter.1.Name=db-instance-id&Filters.Filter.1.Values.Value.2=b&"
         "Filters.Filter.1.Values.Value.1=A&Filters.Filter.2.Name=engine&"
         "Filters.Filter.2.Values.Value.member.1=postgres",
         {"A", "b"},
         {"postgres"},
         ""},
        // Filters in index order; a filter without values restricts nothing.
        {"Filters.Filter.member.2.Name=engine&Filters.Filter.member.2.Values.Value.1=mysql&"
         "Filters.Filter.1.Name=engine&Filters.Filter.1.Values.Value.1=postgres&"
         "Filters.Filter.3.Name=db-instance-id",
         {},
         {"postgres", "mysql"},
         ""},
        {"Filters.Filter.1.Name=Engine&Filters.Filter.1.Values.Value.1=mysql",
         {},
         {},
         "InvalidParameterValue: Invalid value for parameter Filters: Unrecognized filter name: "
         "Engine"},
        {"Filters.Filter.1.Values.Value.1=mysql",
         {},
         {},
         "InvalidParameterValue: Invalid value for parameter Filters: Unrecognized filter name: "},
        {"Filters.Filter.3.Name=two&Filters.Filter.2.Name=one&Filters.Filter.1.Name=engine",
         {},
         {},
         "InvalidParameterValue: Invalid value for parameter Filters: Unrecognized filter name: "
         "one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        models::rds::DbFilter filter;
        EXPECT_EQ(refusal([&] { filter = decode::instance_filter(form(c.form)); }), c.refusal);
        EXPECT_EQ(filter.instance_ids, c.ids);
        EXPECT_EQ(filter.engines, c.engines);
    }
    EXPECT_EQ(
        decode::instance_filter(form("DBInstanceIdentifier=X&DBInstanceIdentifier=Y")).identifier,
        "X");
    EXPECT_EQ(decode::snapshot_filter(form("DBSnapshotIdentifier=S&DBInstanceIdentifier=")),
              (models::rds::SnapshotFilter{"", "S"}));
}

}  // namespace decode_cases
}  // namespace
}  // namespace quoravin::routes::rds
