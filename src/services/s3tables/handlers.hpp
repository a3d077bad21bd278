// The S3 Tables operations on their decoded inputs (requests.hpp), each defined in the file of
// its family; the request layer's operation table (routes/s3tables/requests.hpp) names them. A
// handler runs on the calling thread with the call's `Call`: its input checks first, then one
// `transact` (a change made durable before it returns) or one `read`. Functions of their
// arguments and the store; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/s3tables/requests.hpp"

namespace quoravin::services::s3tables {

class TableStore;

// One operation as its handler sees it: the store, the operation's name and the request's
// region.
struct Call {
    TableStore& store;
    std::string_view operation;
    const std::string& region;
    // The principal the records the call makes are counted to (empty: the service's own call).
    std::string_view owner = {};
};

// Table buckets and their tags (buckets.cpp).
nlohmann::json list_table_buckets(const Call& call, const ListTableBuckets& in);
nlohmann::json create_table_bucket(const Call& call, const CreateTableBucket& in);
nlohmann::json get_table_bucket(const Call& call, const GetTableBucket& in);
nlohmann::json delete_table_bucket(const Call& call, const DeleteTableBucket& in);
nlohmann::json put_table_bucket_policy(const Call& call, const PutTableBucketPolicy& in);
nlohmann::json get_table_bucket_policy(const Call& call, const GetTableBucketPolicy& in);
nlohmann::json delete_table_bucket_policy(const Call& call, const DeleteTableBucketPolicy& in);
nlohmann::json put_table_bucket_encryption(const Call& call, const PutTableBucketEncryption& in);
nlohmann::json get_table_bucket_encryption(const Call& call, const GetTableBucketEncryption& in);
nlohmann::json delete_table_bucket_encryption(const Call& call,
                                              const DeleteTableBucketEncryption& in);
nlohmann::json put_table_bucket_storage_class(const Call& call,
                                              const PutTableBucketStorageClass& in);
nlohmann::json get_table_bucket_storage_class(const Call& call,
                                              const GetTableBucketStorageClass& in);
nlohmann::json put_table_bucket_metrics(const Call& call,
                                        const TableBucketMetricsConfiguration& in);
nlohmann::json get_table_bucket_metrics(const Call& call,
                                        const TableBucketMetricsConfiguration& in);
nlohmann::json delete_table_bucket_metrics(const Call& call,
                                           const TableBucketMetricsConfiguration& in);
nlohmann::json tag_resource(const Call& call, const TagResource& in);
nlohmann::json untag_resource(const Call& call, const UntagResource& in);
nlohmann::json list_tags_for_resource(const Call& call, const ListTagsForResource& in);
// Namespaces (namespaces.cpp).
nlohmann::json create_namespace(const Call& call, const CreateNamespace& in);
nlohmann::json get_namespace(const Call& call, const GetNamespace& in);
nlohmann::json list_namespaces(const Call& call, const ListNamespaces& in);
nlohmann::json delete_namespace(const Call& call, const DeleteNamespace& in);
// Tables (tables.cpp).
nlohmann::json create_table(const Call& call, const CreateTable& in);
nlohmann::json list_tables(const Call& call, const ListTables& in);
nlohmann::json get_table(const Call& call, const GetTable& in);
nlohmann::json delete_table(const Call& call, const DeleteTable& in);
nlohmann::json rename_table(const Call& call, const RenameTable& in);
nlohmann::json get_table_metadata_location(const Call& call, const GetTableMetadataLocation& in);
nlohmann::json update_table_metadata_location(const Call& call,
                                              const UpdateTableMetadataLocation& in);
nlohmann::json get_table_policy(const Call& call, const GetTablePolicy& in);
nlohmann::json put_table_policy(const Call& call, const PutTablePolicy& in);
nlohmann::json delete_table_policy(const Call& call, const DeleteTablePolicy& in);
nlohmann::json get_table_encryption(const Call& call, const GetTableEncryption& in);
nlohmann::json get_table_storage_class(const Call& call, const GetTableStorageClass& in);
nlohmann::json put_record_expiration(const Call& call,
                                     const PutTableRecordExpirationConfiguration& in);
nlohmann::json get_record_expiration(const Call& call,
                                     const GetTableRecordExpirationConfiguration& in);
nlohmann::json get_record_expiration_status(const Call& call,
                                            const GetTableRecordExpirationJobStatus& in);
// Maintenance and replication settings (maintenance/settings.cpp).
nlohmann::json get_bucket_maintenance(const Call& call,
                                      const GetTableBucketMaintenanceConfiguration& in);
nlohmann::json put_bucket_maintenance(const Call& call,
                                      const PutTableBucketMaintenanceConfiguration& in);
nlohmann::json get_table_maintenance(const Call& call, const GetTableMaintenanceConfiguration& in);
nlohmann::json put_table_maintenance(const Call& call, const PutTableMaintenanceConfiguration& in);
nlohmann::json get_table_jobs(const Call& call, const GetTableMaintenanceJobStatus& in);
nlohmann::json get_bucket_replication(const Call& call, const GetTableBucketReplication& in);
nlohmann::json put_bucket_replication(const Call& call, const PutTableBucketReplication& in);
nlohmann::json delete_bucket_replication(const Call& call, const DeleteTableBucketReplication& in);
nlohmann::json get_table_replication(const Call& call, const GetTableReplication& in);
nlohmann::json put_table_replication(const Call& call, const PutTableReplication& in);
nlohmann::json delete_table_replication(const Call& call, const DeleteTableReplication& in);
nlohmann::json get_table_replication_status(const Call& call, const GetTableReplicationStatus& in);

}  // namespace quoravin::services::s3tables
