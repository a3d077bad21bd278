// The decoded RDS requests: each field as the wire sent it (no trimming, no case change, no
// validation); optional fields are absent when their parameter is, and a parameter sent empty
// is the empty text. The service validates them. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/tag.hpp"

namespace quoravin::models::rds {

// CreateDBInstance.
struct NewDbInstance {
    std::string identifier;  // DBInstanceIdentifier, required
    std::string engine;      // Engine, required
    std::optional<std::string> engine_version;
    std::optional<std::string> master_username;
    std::optional<std::string> master_password;
    std::optional<std::string> db_name;
    std::optional<std::int64_t> port;
    std::optional<std::string> instance_class;
    std::optional<std::int64_t> allocated_storage;  // GiB
    std::vector<tag::Tag> tags;                     // in request order
    std::vector<std::string> vpc_security_group_ids;
    std::optional<std::string> subnet_group_name;  // not yet lower-cased

    bool operator==(const NewDbInstance&) const = default;
};

// ModifyDBInstance.
struct DbModification {
    std::string identifier;  // DBInstanceIdentifier, required
    std::optional<std::string> instance_class;
    std::optional<std::int64_t> allocated_storage;
    std::optional<std::string> master_password;
    std::vector<std::string> vpc_security_group_ids;  // empty when none is given

    bool operator==(const DbModification&) const = default;
};

// DescribeDBInstances.
struct DbFilter {
    std::optional<std::string> identifier;  // DBInstanceIdentifier, as sent
    // The values of every "db-instance-id" filter, in filter order, then value order.
    std::vector<std::string> instance_ids;
    // The values of every "engine" filter, in the same order.
    std::vector<std::string> engines;

    bool operator==(const DbFilter&) const = default;
};

// CreateDBSubnetGroup.
struct NewSubnetGroup {
    std::string name;  // DBSubnetGroupName, required, as sent
    std::string description;
    std::vector<std::string> subnet_ids;
    std::vector<tag::Tag> tags;

    bool operator==(const NewSubnetGroup&) const = default;
};

// DescribeDBSnapshots.
struct SnapshotFilter {
    std::optional<std::string> instance_identifier;
    std::optional<std::string> snapshot_identifier;

    bool operator==(const SnapshotFilter&) const = default;
};

}  // namespace quoravin::models::rds
