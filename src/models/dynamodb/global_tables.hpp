// The records of the global-table operations that the DynamoDB service fills and the reply
// layer writes: the replica auto-scaling description of a table, with one entry per replica and
// its global secondary indexes. Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/region.hpp"

namespace quoravin::models::dynamodb::global_tables {

using table::TableStatus;

// One global secondary index of a replica: 0 units when the index has no provisioned throughput.
struct ReplicaIndexSettings {
    std::string index_name;
    std::uint64_t read_capacity_units = 0;
    std::uint64_t write_capacity_units = 0;
    TableStatus index_status = TableStatus::ACTIVE;
    bool operator==(const ReplicaIndexSettings&) const = default;
};

// One replica as the auto-scaling operations show it; the units are present when the replica's
// table is PROVISIONED.
struct ReplicaAutoScaling {
    std::optional<std::uint64_t> read_capacity_units;
    std::optional<std::uint64_t> write_capacity_units;
    Region region_name;
    std::vector<ReplicaIndexSettings> indexes;
    TableStatus replica_status = TableStatus::ACTIVE;
    bool operator==(const ReplicaAutoScaling&) const = default;
};

// The replica auto-scaling description of one table: its name and status, and its replicas in
// region order (the table's own region alone when it belongs to no global table).
struct TableAutoScaling {
    std::string table_name;
    std::vector<ReplicaAutoScaling> replicas;
    TableStatus table_status = TableStatus::ACTIVE;
    bool operator==(const TableAutoScaling&) const = default;
};

}  // namespace quoravin::models::dynamodb::global_tables
