// The table description: everything DescribeTable shows of one table, kept in memory by the
// table state and replaced whole on every change. Plain values with deep copies and field-wise
// equality; the operations return new records. Safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/replicas.hpp"
#include "models/dynamodb/throughput.hpp"
#include "models/dynamodb/vectors.hpp"
#include "models/region.hpp"

namespace quoravin::models::dynamodb::streams {

// The table's most recent stream, enabled or not.
struct LatestStream {
    // The stream's creation time, "%Y-%m-%dT%H:%M:%S.mmm" in UTC.
    std::string label;
    // The table ARN, "/stream/" and the label.
    std::string arn;
    bool enabled = false;
    StreamViewType view_type = StreamViewType::NEW_AND_OLD_IMAGES;
    bool operator==(const LatestStream&) const = default;
};

}  // namespace quoravin::models::dynamodb::streams

namespace quoravin::models::dynamodb::backup {

struct RestoreSummary {
    std::string source_table_arn;
    // Absent for a point-in-time restore.
    std::optional<std::string> source_backup_arn;
    date_time::Instant restore_time;
    bool in_progress = false;
    bool operator==(const RestoreSummary&) const = default;
};

}  // namespace quoravin::models::dynamodb::backup

namespace quoravin::models::dynamodb::table {

using date_time::Instant;
using key::AttributeDefinition;
using key::KeySchema;
using throughput::OnDemandThroughput;
using throughput::ProvisionedThroughput;

struct TableDescription {
    TableName name;
    // table_arn of its region, account and name.
    std::string arn;
    std::string id;
    // Kept, not shown.
    Region region;
    TableStatus status = TableStatus::CREATING;
    Instant created;
    KeySchema key_schema;
    std::vector<AttributeDefinition> attribute_definitions;
    // Zero units for a table created without a throughput.
    ProvisionedThroughput provisioned_throughput;
    std::optional<OnDemandThroughput> on_demand_throughput;
    BillingMode billing_mode = BillingMode::PROVISIONED;
    std::optional<Instant> last_update_to_pay_per_request;
    std::uint64_t item_count = 0;
    std::uint64_t size_bytes = 0;
    std::optional<streams::LatestStream> latest_stream;
    // The KMS key ARN of server-side encryption, when it is on.
    std::optional<std::string> kms_key_arn;
    std::optional<TableClass> table_class;
    std::optional<Instant> table_class_updated;
    bool deletion_protection = false;
    // Global and local indexes in one list, each marked with its kind.
    std::vector<index::IndexDescription> indexes;
    std::vector<vectors::VectorIndex> vector_indexes;
    std::optional<backup::RestoreSummary> restore_summary;
    std::optional<replicas::GlobalTableView> replicas;

    // Without the named index; the attribute definitions keep only the key attributes of the
    // table and of the remaining indexes, in their order.
    TableDescription without_index(const IndexName& index_name) const;
    // ACTIVE; unless `keep_index_states`, CREATING indexes become ACTIVE (not backfilling) and
    // CREATING vector indexes ACTIVE.
    TableDescription activated(bool keep_index_states) const;

    bool operator==(const TableDescription&) const = default;
};

}  // namespace quoravin::models::dynamodb::table
