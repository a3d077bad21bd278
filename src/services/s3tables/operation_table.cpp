/*
 * Maps the name of each S3 Tables operation to its handler in one table built at compile time. A
 * row holds the name, a flag that is true on the Get and List rows and false on the rest, the
 * handler, and optionally the terms. A row without terms gets `Names::table_or_bucket`, so an
 * operation that acts on anything else must say so: CreateTable does, because its "name" is of a
 * table that does not exist yet. A new operation needs a handler declared in the header, its
 * definition and a row here; a row whose handler is never defined fails at link time.
 */
#include "services/s3tables/operation_table.hpp"

namespace quoravin::services::s3tables {

namespace {

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"ListTableBuckets", true, list_table_buckets, {.resource = Names::everything}},
    {"CreateTableBucket", false, create_table_bucket, {.resource = Names::new_bucket}},
    {"GetTableBucket", true, get_table_bucket},
    {"DeleteTableBucket", false, delete_table_bucket},
    {"PutTableBucketPolicy", false, put_table_bucket_policy},
    {"GetTableBucketPolicy", true, get_table_bucket_policy},
    {"DeleteTableBucketPolicy", false, delete_table_bucket_policy},
    {"PutTableBucketEncryption", false, put_table_bucket_encryption},
    {"GetTableBucketEncryption", true, get_table_bucket_encryption},
    {"DeleteTableBucketEncryption", false, delete_table_bucket_encryption},
    {"PutTableBucketStorageClass", false, put_table_bucket_storage_class},
    {"GetTableBucketStorageClass", true, get_table_bucket_storage_class},
    {"PutTableBucketMetricsConfiguration", false, put_table_bucket_metrics},
    {"GetTableBucketMetricsConfiguration", true, get_table_bucket_metrics},
    {"DeleteTableBucketMetricsConfiguration", false, delete_table_bucket_metrics},
    {"TagResource", false, tag_resource, {.resource = Names::tagged}},
    {"UntagResource", false, untag_resource, {.resource = Names::tagged}},
    {"ListTagsForResource", true, list_tags_for_resource, {.resource = Names::tagged}},
    {"CreateNamespace", false, create_namespace},
    {"GetNamespace", true, get_namespace},
    {"ListNamespaces", true, list_namespaces},
    {"DeleteNamespace", false, delete_namespace},
    {"CreateTable", false, create_table, {.resource = Names::new_table}},
    {"ListTables", true, list_tables},
    {"GetTable", true, get_table},
    {"DeleteTable", false, delete_table},
    {"RenameTable", false, rename_table},
    {"GetTableMetadataLocation", true, get_table_metadata_location},
    {"UpdateTableMetadataLocation", false, update_table_metadata_location},
    {"GetTablePolicy", true, get_table_policy},
    {"PutTablePolicy", false, put_table_policy},
    {"DeleteTablePolicy", false, delete_table_policy},
    {"GetTableEncryption", true, get_table_encryption},
    {"GetTableStorageClass", true, get_table_storage_class},
    {"PutTableRecordExpirationConfiguration", false, put_record_expiration},
    {"GetTableRecordExpirationConfiguration", true, get_record_expiration},
    {"GetTableRecordExpirationJobStatus", true, get_record_expiration_status},
    {"GetTableBucketMaintenanceConfiguration", true, get_bucket_maintenance},
    {"PutTableBucketMaintenanceConfiguration", false, put_bucket_maintenance},
    {"GetTableMaintenanceConfiguration", true, get_table_maintenance},
    {"PutTableMaintenanceConfiguration", false, put_table_maintenance},
    {"GetTableMaintenanceJobStatus", true, get_table_jobs},
    {"GetTableBucketReplication", true, get_bucket_replication},
    {"PutTableBucketReplication", false, put_bucket_replication},
    {"DeleteTableBucketReplication", false, delete_bucket_replication},
    {"GetTableReplication", true, get_table_replication},
    {"PutTableReplication", false, put_table_replication},
    {"DeleteTableReplication", false, delete_table_replication},
    {"GetTableReplicationStatus", true, get_table_replication_status},
});
// clang-format on

}  // namespace

// Callers must test for null before they use the handler. "GetNamespace" gives the row with
// `get_namespace` and the default resource, while "getnamespace" gives null because case counts.
const Operation* operation_named(std::string_view name) { return operations.find(name); }

// The span is a view of the constant table and copies no rows, so it can be kept as long as the
// program runs.
std::span<const Operation> operation_rows() { return operations.rows(); }

}  // namespace quoravin::services::s3tables
