// The operation table of S3 Tables and the handlers it names, each defined in the file of its
// family, with the resource each operation acts on. A handler runs on the calling thread with the
// request's `Call`, its input already checked against the operation's input shape. Constant data;
// safe to share between threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "models/operation_table.hpp"

namespace quoravin::services::s3tables {

class TableStore;

// One operation as its handler sees it: the store, the operation's name, the request's region
// and its decoded input (already checked against the operation's input shape).
struct Call {
    TableStore& store;
    std::string_view operation;
    const std::string& region;
    const nlohmann::json& input;
    // The principal the records the call makes are counted to (empty: the service's own call).
    std::string_view owner = {};
};

using Handler = nlohmann::json (*)(const Call& call);

// The resource an operation acts on, as its input names it (resources.hpp).
enum class Names : std::uint8_t {
    // A "tableArn", else the bucket of "tableBucketARN", or with a table "name" the table's ARN.
    table_or_bucket,
    // The same, but a "name" names the table to be made: the bucket is the resource.
    new_table,
    // No one resource: "*".
    everything,
    // The bucket to be made, by its "name".
    new_bucket,
    // The "resourceArn" of a tag operation.
    tagged,
};

struct Terms {
    Names resource = Names::table_or_bucket;
};

using Operation = models::operation_table::Operation<Handler, Terms>;

// The row of `name`, compared exactly; null for a name no handler serves yet.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// Table buckets and their tags (buckets.cpp).
nlohmann::json list_table_buckets(const Call& call);
nlohmann::json create_table_bucket(const Call& call);
nlohmann::json get_table_bucket(const Call& call);
nlohmann::json delete_table_bucket(const Call& call);
nlohmann::json put_table_bucket_policy(const Call& call);
nlohmann::json get_table_bucket_policy(const Call& call);
nlohmann::json delete_table_bucket_policy(const Call& call);
nlohmann::json put_table_bucket_encryption(const Call& call);
nlohmann::json get_table_bucket_encryption(const Call& call);
nlohmann::json delete_table_bucket_encryption(const Call& call);
nlohmann::json put_table_bucket_storage_class(const Call& call);
nlohmann::json get_table_bucket_storage_class(const Call& call);
nlohmann::json put_table_bucket_metrics(const Call& call);
nlohmann::json get_table_bucket_metrics(const Call& call);
nlohmann::json delete_table_bucket_metrics(const Call& call);
nlohmann::json tag_resource(const Call& call);
nlohmann::json untag_resource(const Call& call);
nlohmann::json list_tags_for_resource(const Call& call);
// Namespaces (namespaces.cpp).
nlohmann::json create_namespace(const Call& call);
nlohmann::json get_namespace(const Call& call);
nlohmann::json list_namespaces(const Call& call);
nlohmann::json delete_namespace(const Call& call);
// Tables (tables.cpp).
nlohmann::json create_table(const Call& call);
nlohmann::json list_tables(const Call& call);
nlohmann::json get_table(const Call& call);
nlohmann::json delete_table(const Call& call);
nlohmann::json rename_table(const Call& call);
nlohmann::json get_table_metadata_location(const Call& call);
nlohmann::json update_table_metadata_location(const Call& call);
nlohmann::json get_table_policy(const Call& call);
nlohmann::json put_table_policy(const Call& call);
nlohmann::json delete_table_policy(const Call& call);
nlohmann::json get_table_encryption(const Call& call);
nlohmann::json get_table_storage_class(const Call& call);
nlohmann::json put_record_expiration(const Call& call);
nlohmann::json get_record_expiration(const Call& call);
nlohmann::json get_record_expiration_status(const Call& call);
// Maintenance and replication settings (maintenance/settings.cpp).
nlohmann::json get_bucket_maintenance(const Call& call);
nlohmann::json put_bucket_maintenance(const Call& call);
nlohmann::json get_table_maintenance(const Call& call);
nlohmann::json put_table_maintenance(const Call& call);
nlohmann::json get_table_jobs(const Call& call);
nlohmann::json get_bucket_replication(const Call& call);
nlohmann::json put_bucket_replication(const Call& call);
nlohmann::json delete_bucket_replication(const Call& call);
nlohmann::json get_table_replication(const Call& call);
nlohmann::json put_table_replication(const Call& call);
nlohmann::json delete_table_replication(const Call& call);
nlohmann::json get_table_replication_status(const Call& call);

}  // namespace quoravin::services::s3tables
