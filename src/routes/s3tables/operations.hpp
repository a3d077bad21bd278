// The operations the S3 Tables endpoint serves, the 49 of the service's API model. The operation
// inventory of the registry is generated from this list (scripts/operation_inventory.py), so it
// changes with the endpoint. Table, maintenance and replication operations are listed but answer
// 501 until their handlers exist.
#pragma once

#include <array>
#include <string_view>

#include "models/operation_table.hpp"

namespace quoravin::routes::s3tables::operations {

inline constexpr std::string_view service = "s3tables";
inline constexpr std::array names{
    // table buckets
    std::string_view("ListTableBuckets"), std::string_view("CreateTableBucket"),
    std::string_view("GetTableBucket"), std::string_view("DeleteTableBucket"),
    std::string_view("GetTableBucketPolicy"), std::string_view("PutTableBucketPolicy"),
    std::string_view("DeleteTableBucketPolicy"), std::string_view("GetTableBucketEncryption"),
    std::string_view("PutTableBucketEncryption"), std::string_view("DeleteTableBucketEncryption"),
    std::string_view("GetTableBucketStorageClass"), std::string_view("PutTableBucketStorageClass"),
    std::string_view("GetTableBucketMetricsConfiguration"),
    std::string_view("PutTableBucketMetricsConfiguration"),
    std::string_view("DeleteTableBucketMetricsConfiguration"),
    // tags
    std::string_view("TagResource"), std::string_view("UntagResource"),
    std::string_view("ListTagsForResource"),
    // namespaces
    std::string_view("CreateNamespace"), std::string_view("GetNamespace"),
    std::string_view("ListNamespaces"), std::string_view("DeleteNamespace"),
    // tables
    std::string_view("CreateTable"), std::string_view("GetTable"), std::string_view("ListTables"),
    std::string_view("DeleteTable"), std::string_view("RenameTable"),
    std::string_view("GetTableMetadataLocation"), std::string_view("UpdateTableMetadataLocation"),
    std::string_view("GetTablePolicy"), std::string_view("PutTablePolicy"),
    std::string_view("DeleteTablePolicy"), std::string_view("GetTableEncryption"),
    std::string_view("GetTableStorageClass"),
    std::string_view("PutTableRecordExpirationConfiguration"),
    std::string_view("GetTableRecordExpirationConfiguration"),
    std::string_view("GetTableRecordExpirationJobStatus"),
    // maintenance and replication
    std::string_view("GetTableBucketMaintenanceConfiguration"),
    std::string_view("PutTableBucketMaintenanceConfiguration"),
    std::string_view("GetTableMaintenanceConfiguration"),
    std::string_view("PutTableMaintenanceConfiguration"),
    std::string_view("GetTableMaintenanceJobStatus"), std::string_view("GetTableBucketReplication"),
    std::string_view("PutTableBucketReplication"), std::string_view("DeleteTableBucketReplication"),
    std::string_view("GetTableReplication"), std::string_view("PutTableReplication"),
    std::string_view("DeleteTableReplication"), std::string_view("GetTableReplicationStatus")};

// True for an operation of the list.
constexpr bool served(std::string_view operation) {
    return models::operation_table::listed(names, operation);
}

// Reads only: the "Get" and "List" operations.
constexpr bool read_only(std::string_view operation) {
    return operation.starts_with("Get") || operation.starts_with("List");
}

}  // namespace quoravin::routes::s3tables::operations
