// The records of DynamoDB's on-demand backups, restores and point-in-time recovery: what the
// request layer decodes for the service (ListBackups, BackupRestore, PointInTimeRestore, the
// restore overrides, the point-in-time recovery switch) and what the service answers (backup details,
// descriptions, pages). Plain values with deep copies; safe to share read-only between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/settings.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/throughput.hpp"

namespace quoravin::models::dynamodb::backup {

using date_time::Instant;

enum class BackupStatus { CREATING, AVAILABLE, DELETED };
enum class BackupType { USER, SYSTEM, AWS_BACKUP };
enum class BackupTypeFilter { USER, SYSTEM, AWS_BACKUP, ALL };

// Backups that are not USER backups expire this long after their creation (35 days).
inline constexpr std::chrono::seconds system_backup_lifetime{3024000};

struct BackupDetails {
    std::string arn;
    std::string name;
    // The source table's size as its description showed it when the backup was taken.
    std::uint64_t size_bytes = 0;
    Instant created{};
    // Absent for USER backups.
    std::optional<Instant> expires;
    BackupStatus status = BackupStatus::CREATING;
    BackupType type = BackupType::USER;
    bool operator==(const BackupDetails&) const = default;
};

struct BackupDescription {
    table::TableDescription source_table;
    BackupDetails details;
    std::optional<AttributeName> ttl_attribute;
    // Absent when the source had no time-to-live setting (DISABLED).
    std::optional<settings::TimeToLiveStatus> ttl_status;
    bool operator==(const BackupDescription&) const = default;
};

struct BackupPage {
    std::vector<BackupDescription> backups;
    std::optional<std::string> last_evaluated_backup_arn;
    bool operator==(const BackupPage&) const = default;
};

struct ListBackups {
    std::optional<TableRef> table;
    std::optional<std::int64_t> limit;
    std::optional<std::string> exclusive_start_backup_arn;
    std::optional<BackupTypeFilter> backup_type;
    std::optional<Instant> time_range_lower_bound;
    std::optional<Instant> time_range_upper_bound;
    bool operator==(const ListBackups&) const = default;
};

// Settings of a restored table that replace the source's; each may be absent.
struct RestoreOverrides {
    std::optional<table::BillingMode> billing_mode;
    std::optional<throughput::Throughput> provisioned_throughput;
    std::optional<throughput::OnDemandThroughput> on_demand_throughput;
    std::optional<std::vector<index::NewIndex>> global_secondary_indexes;
    std::optional<std::vector<index::NewIndex>> local_secondary_indexes;
    std::optional<requests::SseSettings> sse_settings;
    bool operator==(const RestoreOverrides&) const = default;
};

struct BackupRestore {
    TableName target_table_name;
    std::string backup_arn;
    RestoreOverrides overrides;
    bool operator==(const BackupRestore&) const = default;
};

struct PointInTimeRestore {
    TableName target_table_name;
    TableRef source;
    // Absent: the latest restorable time.
    std::optional<Instant> restore_date_time;
    RestoreOverrides overrides;
    bool operator==(const PointInTimeRestore&) const = default;
};

// PointInTimeRecoverySpecification of UpdateContinuousBackups.
struct RecoverySettings {
    bool point_in_time_recovery_enabled = false;
    // 1 to 35 once decoded.
    std::optional<std::uint32_t> recovery_period_in_days;
    bool operator==(const RecoverySettings&) const = default;
};

enum class RecoveryStatus { ENABLED, DISABLED };

// The answer of both continuous-backup operations.
struct ContinuousBackupsDescription {
    // Absent while recovery is off.
    std::optional<Instant> earliest;
    // Meaningful only while recovery is on.
    Instant latest{};
    std::uint32_t period_days = 0;
    RecoveryStatus status = RecoveryStatus::DISABLED;
    bool operator==(const ContinuousBackupsDescription&) const = default;
};

}  // namespace quoravin::models::dynamodb::backup
