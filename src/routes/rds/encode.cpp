#include "routes/rds/encode.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "models/date_time.hpp"

namespace quoravin::routes::rds::encode {

namespace {

using models::date_time::Instant;

// "2024-05-01T12:30:05.250Z": always three digits of milliseconds.
std::string timestamp(Instant time) {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(time);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
    auto text = models::date_time::rfc3339_second(seconds.time_since_epoch().count());
    text.pop_back();  // the "Z"
    return fmt::format("{}.{:03}Z", text, (millis - seconds).count());
}

XmlNode security_groups(const std::vector<std::string>& ids) {
    XmlNode out("VpcSecurityGroups");
    for (const auto& id : ids) {
        out.add_child(XmlNode("VpcSecurityGroupMembership")
                          .text("VpcSecurityGroupId", id)
                          .text("Status", "active"));
    }
    return out;
}

}  // namespace

XmlNode instance(const models::rds::DbInstance& instance) {
    XmlNode out("DBInstance");
    out.add_text("DBInstanceIdentifier", instance.identifier)
        .add_text("DBInstanceClass", instance.instance_class)
        .add_text("Engine", models::rds::engine_text(instance.engine))
        .add_text("DBInstanceStatus", models::rds::status_text(instance.status))
        .add_text("MasterUsername", instance.master_username);
    if (instance.db_name) out.add_text("DBName", *instance.db_name);
    if (instance.endpoint) {
        out.add_child(XmlNode("Endpoint")
                          .text("Address", instance.endpoint->address)
                          .text("Port", instance.endpoint->port));
    }
    out.add_text("AllocatedStorage", instance.allocated_storage)
        .add_text("InstanceCreateTime", timestamp(instance.created))
        .add_child(security_groups(instance.vpc_security_group_ids));
    if (instance.subnet_group_name) {
        out.add_child(XmlNode("DBSubnetGroup")
                          .text("DBSubnetGroupName", *instance.subnet_group_name)
                          .text("SubnetGroupStatus", "Complete"));
    }
    out.add_child(XmlNode("PendingModifiedValues"))
        .add_text("MultiAZ", false)
        .add_text("EngineVersion", instance.engine_version)
        .add_text("StorageType", "gp2")
        .add_text("DbInstancePort", 0)
        .add_text("StorageEncrypted", false)
        .add_text("DbiResourceId", instance.resource_id)
        .add_text("DBInstanceArn", instance.arn)
        .add_text("DeletionProtection", false)
        .add_child(tag_list(instance.tags));
    return out;
}

XmlNode subnet_group(const models::rds::SubnetGroup& group) {
    XmlNode subnets("Subnets");
    for (const auto& id : group.subnet_ids) {
        subnets.add_child(
            XmlNode("Subnet").text("SubnetIdentifier", id).text("SubnetStatus", "Active"));
    }
    return XmlNode("DBSubnetGroup")
        .text("DBSubnetGroupName", group.name)
        .text("DBSubnetGroupDescription", group.description)
        .text("SubnetGroupStatus", "Complete")
        .child(std::move(subnets))
        .text("DBSubnetGroupArn", group.arn);
}

XmlNode snapshot(const models::rds::DbSnapshot& snapshot) {
    return XmlNode("DBSnapshot")
        .text("DBSnapshotIdentifier", snapshot.identifier)
        .text("DBInstanceIdentifier", snapshot.instance_identifier)
        .text("SnapshotCreateTime", timestamp(snapshot.created))
        .text("Engine", models::rds::engine_text(snapshot.engine))
        .text("AllocatedStorage", snapshot.allocated_storage)
        .text("Status", "available")
        .text("Port", snapshot.port)
        .text("InstanceCreateTime", timestamp(snapshot.instance_created))
        .text("MasterUsername", snapshot.master_username)
        .text("EngineVersion", snapshot.engine_version)
        .text("SnapshotType", "manual")
        .text("StorageType", "gp2")
        .text("Encrypted", false)
        .text("DBSnapshotArn", snapshot.arn)
        .child(tag_list(snapshot.tags));
}

XmlNode tag_list(const std::vector<models::tag::Tag>& tags) {
    XmlNode out("TagList");
    for (const auto& tag : tags) {
        out.add_child(XmlNode("Tag").text("Key", tag.key).text("Value", tag.value));
    }
    return out;
}

}  // namespace quoravin::routes::rds::encode
