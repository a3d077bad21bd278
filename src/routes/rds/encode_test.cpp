/*
 * Builds RDS records in memory and compares the XML that the encoders render from them with whole
 * literal documents. Comparing the full text pins element order, fixed texts, escaping and
 * left-out elements at once, so any change in a reply shows as a failed comparison. The instance
 * tests start from one shared minimal record and alter the fields they are about. No service,
 * endpoint or clock takes part: each case is one record in and one string out.
 */
#include "routes/rds/encode.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::rds {
namespace {
namespace encode_cases {

using namespace std::chrono_literals;
using models::date_time::Instant;
using models::rds::DbStatus;

// 2024-05-01T12:30:05Z.
const Instant may_first{std::chrono::seconds(1714566605)};

// Sets just the fields a new instance needs and leaves the rest to the record's defaults, which
// the tests therefore pin too: the status reads creating, the storage type gp2 and the port 0
// without being set here. It returns a fresh record on each call, so a test may change its own
// freely.
models::rds::DbInstance creating() {
    models::rds::DbInstance instance;
    instance.identifier = "orders";
    instance.arn = "arn:aws:rds:us-east-1:123456789012:db:orders";
    instance.resource_id = "db-0123456789ABCDEFG";
    instance.instance_class = "db.t3.micro";
    instance.engine = models::rds::DbEngine::postgres;
    instance.engine_version = "15";
    instance.master_username = "admin1";
    instance.master_password = "S3cret-pw";
    instance.allocated_storage = 20;
    // The 250 ms show that replies carry milliseconds: the expected text ends in 05.250Z.
    instance.created = may_first + 250ms;
    return instance;
}

TEST(RdsReplies, InstanceWhileCreating) {
    // No endpoint, no database name, no subnet group: their elements are left out; the lists
    // are there and empty; the password is nowhere.
    EXPECT_EQ(encode::instance(creating()).render(),
              "<DBInstance><DBInstanceIdentifier>orders</DBInstanceIdentifier>"
              "<DBInstanceClass>db.t3.micro</DBInstanceClass><Engine>postgres</Engine>"
              "<DBInstanceStatus>creating</DBInstanceStatus>"
              "<MasterUsername>admin1</MasterUsername><AllocatedStorage>20</AllocatedStorage>"
              "<InstanceCreateTime>2024-05-01T12:30:05.250Z</InstanceCreateTime>"
              "<VpcSecurityGroups></VpcSecurityGroups>"
              "<PendingModifiedValues></PendingModifiedValues><MultiAZ>false</MultiAZ>"
              "<EngineVersion>15</EngineVersion><StorageType>gp2</StorageType>"
              "<DbInstancePort>0</DbInstancePort><StorageEncrypted>false</StorageEncrypted>"
              "<DbiResourceId>db-0123456789ABCDEFG</DbiResourceId>"
              "<DBInstanceArn>arn:aws:rds:us-east-1:123456789012:db:orders</DBInstanceArn>"
              "<DeletionProtection>false</DeletionProtection><TagList></TagList></DBInstance>");
}

// Fills the optional fields, so the expected text also fixes where their elements go: DBName and
// Endpoint between MasterUsername and AllocatedStorage, DBSubnetGroup between VpcSecurityGroups
// and PendingModifiedValues.
TEST(RdsReplies, InstanceWithEverything) {
    auto instance = creating();
    instance.engine = models::rds::DbEngine::mysql;
    instance.engine_version = "10.11";
    instance.status = DbStatus::resetting_master_credentials;
    instance.db_name = "shop";
    // This port appears inside Endpoint only. DbInstancePort is a separate element and still reads
    // 0 in the expected text.
    instance.endpoint = models::rds::DbEndpoint{"127.0.0.1", 15432};
    instance.vpc_security_group_ids = {"sg-1", "sg-2"};
    // The instance holds no more than the group's name, so its nested DBSubnetGroup has a name and
    // a status but no description, subnets or ARN, unlike the element that encode::subnet_group
    // writes.
    instance.subnet_group_name = "mygroup";
    // The ampersand must come out as &amp;, and the tag with an empty value must keep an empty
    // Value element instead of losing it.
    instance.tags = {{"env", "a&b"}, {"empty", ""}};
    // A whole second still prints three decimals, 05.000Z.
    instance.created = may_first;
    EXPECT_EQ(encode::instance(instance).render(),
              "<DBInstance><DBInstanceIdentifier>orders</DBInstanceIdentifier>"
              "<DBInstanceClass>db.t3.micro</DBInstanceClass><Engine>mysql</Engine>"
              "<DBInstanceStatus>resetting-master-credentials</DBInstanceStatus>"
              "<MasterUsername>admin1</MasterUsername><DBName>shop</DBName>"
              "<Endpoint><Address>127.0.0.1</Address><Port>15432</Port></Endpoint>"
              "<AllocatedStorage>20</AllocatedStorage>"
              "<InstanceCreateTime>2024-05-01T12:30:05.000Z</InstanceCreateTime>"
              "<VpcSecurityGroups>"
              "<VpcSecurityGroupMembership><VpcSecurityGroupId>sg-1</VpcSecurityGroupId>"
              "<Status>active</Status></VpcSecurityGroupMembership>"
              "<VpcSecurityGroupMembership><VpcSecurityGroupId>sg-2</VpcSecurityGroupId>"
              "<Status>active</Status></VpcSecurityGroupMembership></VpcSecurityGroups>"
              "<DBSubnetGroup><DBSubnetGroupName>mygroup</DBSubnetGroupName>"
              "<SubnetGroupStatus>Complete</SubnetGroupStatus></DBSubnetGroup>"
              "<PendingModifiedValues></PendingModifiedValues><MultiAZ>false</MultiAZ>"
              "<EngineVersion>10.11</EngineVersion><StorageType>gp2</StorageType>"
              "<DbInstancePort>0</DbInstancePort><StorageEncrypted>false</StorageEncrypted>"
              "<DbiResourceId>db-0123456789ABCDEFG</DbiResourceId>"
              "<DBInstanceArn>arn:aws:rds:us-east-1:123456789012:db:orders</DBInstanceArn>"
              "<DeletionProtection>false</DeletionProtection><TagList>"
              "<Tag><Key>env</Key><Value>a&amp;b</Value></Tag>"
              "<Tag><Key>empty</Key><Value></Value></Tag></TagList></DBInstance>");
}

// The cases are written out by hand, so a status added to DbStatus needs its own row here to be
// covered.
TEST(RdsReplies, EveryStatusHasItsText) {
    const struct {
        DbStatus status;
        const char* text;
    } cases[] = {
        {DbStatus::creating, "creating"},
        {DbStatus::available, "available"},
        {DbStatus::stopping, "stopping"},
        {DbStatus::stopped, "stopped"},
        {DbStatus::starting, "starting"},
        {DbStatus::rebooting, "rebooting"},
        {DbStatus::resetting_master_credentials, "resetting-master-credentials"},
        {DbStatus::deleting, "deleting"},
        {DbStatus::failed, "failed"},
    };
    for (const auto& c : cases) {
        auto instance = creating();
        instance.status = c.status;
        const auto xml = encode::instance(instance).render();
        // Searching for the text together with both its tags makes the match a whole one: a longer
        // or shorter status text would not be found.
        EXPECT_NE(xml.find(std::string("<DBInstanceStatus>") + c.text + "</DBInstanceStatus>"),
                  std::string::npos)
            << c.text;
    }
}

TEST(RdsReplies, SubnetGroup) {
    models::rds::SubnetGroup group;
    group.name = "my group.1_a-b";
    group.arn = "arn:aws:rds:us-east-1:123456789012:subgrp:my group.1_a-b";
    // Holds the five characters that XML text may need escaped, each of which must come out as its
    // entity. The name above has a space, dots, an underscore and a hyphen, which pass unchanged.
    group.description = "<tier> \"one\" & 'two'";
    group.subnet_ids = {"subnet-1", "subnet-2"};
    EXPECT_EQ(encode::subnet_group(group).render(),
              "<DBSubnetGroup><DBSubnetGroupName>my group.1_a-b</DBSubnetGroupName>"
              "<DBSubnetGroupDescription>&lt;tier&gt; &quot;one&quot; &amp; &apos;two&apos;"
              "</DBSubnetGroupDescription><SubnetGroupStatus>Complete</SubnetGroupStatus>"
              "<Subnets><Subnet><SubnetIdentifier>subnet-1</SubnetIdentifier>"
              "<SubnetStatus>Active</SubnetStatus></Subnet>"
              "<Subnet><SubnetIdentifier>subnet-2</SubnetIdentifier>"
              "<SubnetStatus>Active</SubnetStatus></Subnet></Subnets>"
              "<DBSubnetGroupArn>arn:aws:rds:us-east-1:123456789012:subgrp:my group.1_a-b"
              "</DBSubnetGroupArn></DBSubnetGroup>");
}

TEST(RdsReplies, Snapshot) {
    models::rds::DbSnapshot snapshot;
    snapshot.identifier = "final-1";
    snapshot.arn = "arn:aws:rds:us-east-1:123456789012:snapshot:final-1";
    snapshot.instance_identifier = "orders";
    snapshot.engine = models::rds::DbEngine::mysql;
    snapshot.engine_version = "10.11";
    snapshot.master_username = "admin1";
    snapshot.allocated_storage = 20;
    snapshot.port = 3306;
    // The volume's name is internal: it is set here and must not turn up anywhere in the expected
    // text.
    snapshot.volume_name = "quoravin-rds-db-abc";
    // Gives 12:30:06.007, with the milliseconds padded to three digits. It differs from the
    // instance's creation time below, so swapping the two time elements would fail the comparison.
    snapshot.created = may_first + 1s + 7ms;
    snapshot.instance_created = may_first;
    EXPECT_EQ(encode::snapshot(snapshot).render(),
              "<DBSnapshot><DBSnapshotIdentifier>final-1</DBSnapshotIdentifier>"
              "<DBInstanceIdentifier>orders</DBInstanceIdentifier>"
              "<SnapshotCreateTime>2024-05-01T12:30:06.007Z</SnapshotCreateTime>"
              "<Engine>mysql</Engine><AllocatedStorage>20</AllocatedStorage>"
              "<Status>available</Status><Port>3306</Port>"
              "<InstanceCreateTime>2024-05-01T12:30:05.000Z</InstanceCreateTime>"
              "<MasterUsername>admin1</MasterUsername><EngineVersion>10.11</EngineVersion>"
              "<SnapshotType>manual</SnapshotType><StorageType>gp2</StorageType>"
              "<Encrypted>false</Encrypted>"
              "<DBSnapshotArn>arn:aws:rds:us-east-1:123456789012:snapshot:final-1</DBSnapshotArn>"
              "<TagList></TagList></DBSnapshot>");
}

// The encoder neither sorts nor merges: b< stays ahead of a, and its second entry is written as a
// tag of its own. Unique keys are the concern of whoever fills the list.
TEST(RdsReplies, TagListKeepsOrderAndEscapes) {
    EXPECT_EQ(encode::tag_list({}).render(), "<TagList></TagList>");
    EXPECT_EQ(encode::tag_list({{"b<", ">"}, {"a", ""}, {"b<", "again"}}).render(),
              "<TagList><Tag><Key>b&lt;</Key><Value>&gt;</Value></Tag>"
              "<Tag><Key>a</Key><Value></Value></Tag>"
              "<Tag><Key>b&lt;</Key><Value>again</Value></Tag></TagList>");
}

}  // namespace encode_cases
}  // namespace
}  // namespace quoravin::routes::rds
