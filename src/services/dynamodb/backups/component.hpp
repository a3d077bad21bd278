// Backups: on-demand backups, restores from them, and point-in-time recovery of the DynamoDB
// service: its continuous backups, restores to a point in time, and the history of a table as
// exports read it.
// A component of the DynamoDB service, which owns it (one per service, never copied); safe to
// use from any thread: its state is the service's shared parts, which guard themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/dynamodb/recovery_source.hpp"
#include "services/dynamodb/types.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

class Backups : engine::Component<DynamoDbComponents> {
  public:
    using Component::Component;

    // On-demand backups (backups/backups.cpp). All backups live in the vault, in memory; each
    // operation works on the backups of the request's region.
    // CreateBackup: a snapshot of an ACTIVE or UPDATING table, stored CREATING; a background
    // task makes it AVAILABLE. Returns the CREATING details.
    backup_records::BackupDetails create_backup(const Region& region, const TableRef& table,
                                                const std::string& name);
    backup_records::BackupDescription describe_backup(const Region& region, const std::string& arn);
    backup_records::BackupPage list_backups(const Region& region,
                                            const backup_records::ListBackups& request);
    // Removes an AVAILABLE backup; its description shows DELETED.
    backup_records::BackupDescription delete_backup(const Region& region, const std::string& arn);
    // Fresh details for a backup of `source` made now: ARN, name, size, type, status, expiry.
    backup_records::BackupDetails new_backup(const TableDescription& source,
                                             const std::string& name,
                                             backup_records::BackupType type,
                                             backup_records::BackupStatus status) const;
    // The last eight characters of a fresh UUID without its hyphens.
    std::string job_suffix() const;
    // Restores (restore/restore.cpp). Both answer the new table CREATING, with no items; a
    // background task installs the items and makes it ACTIVE.
    TableDescription restore_table_from_backup(const Region& region,
                                               const backup_records::BackupRestore& request);
    // Point-in-time recovery (pitr/pitr.cpp).
    backup_records::ContinuousBackupsDescription continuous_backups(const Region& region,
                                                                    const TableRef& table) const;
    backup_records::ContinuousBackupsDescription update_continuous_backups(
        const Region& region, const TableRef& table,
        const backup_records::RecoverySettings& recovery);
    TableDescription restore_table_to_point_in_time(
        const Region& region, const backup_records::PointInTimeRestore& request);
    // The table's description and items at `instant`, which may lie anywhere from the earliest
    // restorable time up to now (a deleted table: its deletion).
    std::pair<TableDescription, storage::Storage> point_in_time_view(const Region& region,
                                                                     const TableRef& table,
                                                                     journal::Time instant) const;
    // Runs `reader` under the journal's lock with the journal, the earliest restorable time and
    // the upper bound (now, or a deleted table's deletion); its throw is the result.
    using ChangesReader =
        std::function<void(const journal::Journal&, journal::Time earliest, journal::Time upper)>;
    void point_in_time_changes(const Region& region, const TableRef& table,
                               const ChangesReader& reader) const;

  private:
    // The live table a backup or recovery operation names: "TableNotFoundException".
    SharedTable backup_source(const Region& region, const TableRef& table) const;
    TableDescription restore_table(const Region& region, const TableName& target,
                                   const TableDescription& source,
                                   const backup_records::RestoreOverrides& overrides,
                                   backup_records::RestoreSummary summary, storage::Storage items);
    // A live table (not DELETING; CREATING is "TableInUseException"), else the most recently
    // deleted table of that name whose journal is still kept, else "TableNotFoundException".
    pitr::RecoverySource recovery_source(const Region& region, const TableRef& table,
                                         journal::Time now) const;
    // Runs `reader` on the history of the table `recovery_source` finds, under the table's and
    // the journal's locks, with its description and upper bound (now for a live table, the
    // deletion for a deleted one). A live table without a journal is
    // "PointInTimeRecoveryUnavailableException".
    using HistoryReader =
        std::function<void(const journal::Journal&, const TableDescription&, journal::Time upper)>;
    void read_history(const Region& region, const TableRef& table, journal::Time now,
                      const HistoryReader& reader) const;
};

}  // namespace quoravin::services::dynamodb
