// The records of the global-table operations: global tables of version 2017.11.29 and their
// settings, as taken from a request and given back, and the replica auto-scaling description of a
// table. Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/date_time.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/enum_words.hpp"
#include "models/region.hpp"

namespace quoravin::models::dynamodb::global_tables {

using date_time::Instant;
using table::BillingMode;
using table::TableClass;
using table::TableStatus;

enum class GlobalTableStatus { CREATING, ACTIVE, UPDATING };

// "CREATING", "ACTIVE" or "UPDATING".
inline std::string_view name(GlobalTableStatus status) {
    static constexpr EnumWords<3> words = {"CREATING", "ACTIVE", "UPDATING"};
    return enum_word(words, status);
}

struct GlobalTableDescription {
    std::string global_table_name;
    std::string global_table_arn;
    // Member regions in ascending order.
    std::vector<std::string> replication_group;
    Instant creation_date_time;
    GlobalTableStatus global_table_status = GlobalTableStatus::CREATING;
    bool operator==(const GlobalTableDescription&) const = default;
};

// One entry of UpdateGlobalTable's ReplicaUpdates.
struct CreateMember {
    std::string region_name;
    bool operator==(const CreateMember&) const = default;
};
struct DeleteMember {
    std::string region_name;
    bool operator==(const DeleteMember&) const = default;
};
using GlobalReplicaUpdate = std::variant<CreateMember, DeleteMember>;

struct ListGlobalTables {
    std::optional<std::int64_t> limit;
    std::optional<std::string> exclusive_start;
    std::optional<std::string> region_name;
    bool operator==(const ListGlobalTables&) const = default;
};

struct GlobalTablePage {
    std::vector<GlobalTableDescription> global_tables;
    std::optional<std::string> last_evaluated_global_table_name;
    bool operator==(const GlobalTablePage&) const = default;
};

struct ReplicaSettingsUpdate {
    std::string region_name;
    std::optional<std::int64_t> read_capacity_units;
    bool operator==(const ReplicaSettingsUpdate&) const = default;
};

struct GlobalSettingsUpdate {
    std::string global_table_name;
    std::optional<BillingMode> billing_mode;
    // GlobalTableProvisionedWriteCapacityUnits: the write capacity of every replica.
    std::optional<std::int64_t> write_capacity_units;
    std::vector<ReplicaSettingsUpdate> replica_settings;
    bool operator==(const GlobalSettingsUpdate&) const = default;
};

// One global secondary index of a replica: 0 units when the index has no provisioned throughput.
struct ReplicaIndexSettings {
    std::string index_name;
    std::uint64_t read_capacity_units = 0;
    std::uint64_t write_capacity_units = 0;
    TableStatus index_status = TableStatus::ACTIVE;
    bool operator==(const ReplicaIndexSettings&) const = default;
};

struct ReplicaSettingsDescription {
    std::string region_name;
    std::vector<ReplicaIndexSettings> index_settings;
    std::uint64_t read_capacity_units = 0;
    std::uint64_t write_capacity_units = 0;
    std::optional<Instant> last_update_to_pay_per_request;
    BillingMode billing_mode = BillingMode::PROVISIONED;
    std::optional<TableClass> table_class;
    TableStatus replica_status = TableStatus::ACTIVE;
    bool operator==(const ReplicaSettingsDescription&) const = default;
};

struct GlobalTableSettings {
    std::string global_table_name;
    std::vector<ReplicaSettingsDescription> replica_settings;
    bool operator==(const GlobalTableSettings&) const = default;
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
