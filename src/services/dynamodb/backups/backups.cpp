// On-demand backups of the DynamoDB backups component: CreateBackup, DescribeBackup, ListBackups,
// DeleteBackup and the helpers that name a backup and find its table.
#include "services/dynamodb/backups/backups.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "models/dynamodb/messages/backups.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/components.hpp"

namespace quoravin::services::dynamodb {

namespace backup_errors = models::dynamodb::messages::backups;
using backup_records::BackupStatus;
using backup_records::BackupType;
using backup_records::BackupTypeFilter;

namespace backups {

namespace {

bool of_type(BackupType type, std::optional<BackupTypeFilter> filter) {
    switch (filter.value_or(BackupTypeFilter::USER)) {
        case BackupTypeFilter::ALL: return true;
        case BackupTypeFilter::USER: return type == BackupType::USER;
        case BackupTypeFilter::SYSTEM: return type == BackupType::SYSTEM;
        case BackupTypeFilter::AWS_BACKUP: return type == BackupType::AWS_BACKUP;
    }
    return false;
}

bool of_table(const TableDescription& source, const Region& region,
              const std::optional<TableRef>& table) {
    if (!table) return true;
    if (const auto* arn = table->arn(); arn != nullptr && arn->region != region) return false;
    return source.name == table->table();
}

}  // namespace

backup_records::BackupPage page(const std::vector<vault::StoredBackup>& all, const Region& region,
                                const backup_records::ListBackups& request) {
    std::optional<std::pair<models::date_time::Instant, std::string>> cursor;
    if (const auto& start = request.exclusive_start_backup_arn) {
        const auto found = std::find_if(all.begin(), all.end(), [&](const vault::StoredBackup& b) {
            return b.details.arn == *start;
        });
        if (found == all.end()) throw backup_errors::invalid_start_backup(*start);
        cursor.emplace(found->details.created, found->details.arn);
    }
    const auto limit = request.limit.value_or(std::numeric_limits<std::int64_t>::max());
    backup_records::BackupPage out;
    bool more = false;
    for (const auto& backup : all) {
        const auto& details = backup.details;
        if (cursor && std::make_pair(details.created, details.arn) <= *cursor) continue;
        if (!of_table(backup.snapshot->description, region, request.table)) continue;
        if (request.time_range_lower_bound && details.created < *request.time_range_lower_bound) {
            continue;
        }
        if (request.time_range_upper_bound && details.created >= *request.time_range_upper_bound) {
            continue;
        }
        if (!of_type(details.type, request.backup_type)) continue;
        if (static_cast<std::int64_t>(out.backups.size()) >= limit) {
            more = true;
            break;
        }
        out.backups.push_back(backup.describe());
    }
    if (more && !out.backups.empty()) {
        out.last_evaluated_backup_arn = out.backups.back().details.arn;
    }
    return out;
}

}  // namespace backups

SharedTable Backups::backup_source(const Region& region, const TableRef& table) const {
    const auto* arn = table.arn();
    SharedTable found;
    if (arn == nullptr || arn->region == region)
        found = state_.catalog()->find(region, table.table());
    if (!found) throw backup_errors::backup_table_not_found(table.table());
    return found;
}

std::string Backups::job_suffix() const {
    auto id = state_.ids()->uuid();
    std::erase(id, '-');
    return id.size() > 8 ? id.substr(id.size() - 8) : id;
}

backup_records::BackupDetails Backups::new_backup(const TableDescription& source,
                                                  const std::string& name, BackupType type,
                                                  BackupStatus status) const {
    backup_records::BackupDetails out;
    out.created = state_.clock()->now();
    out.arn = fmt::format("{}/backup/{:013}-{}", source.arn, clock::millis(out.created),
                          job_suffix());
    out.name = name;
    out.size_bytes = source.size_bytes;
    out.status = status;
    out.type = type;
    if (type != BackupType::USER) {
        const auto lifetime =
            std::chrono::duration_cast<std::chrono::nanoseconds>(backup_records::system_backup_lifetime);
        if (out.created > models::date_time::Instant::max() - lifetime) {
            throw AwsError::internal("backup expiry lies past the calendar's end");
        }
        out.expires = out.created + lifetime;
    }
    return out;
}

backup_records::BackupDetails Backups::create_backup(const Region& region, const TableRef& table,
                                                     const std::string& name) {
    auto found = backup_source(region, table);
    snapshot::SnapshotRef taken;
    {
        const auto locked = found->read();
        const auto& description = locked->description;
        if (description.status == TableStatus::CREATING) {
            throw backup_errors::backups_being_enabled(description.name);
        }
        if (description.status == TableStatus::DELETING) {
            throw backup_errors::source_table_in_use(description.name, TableStatus::DELETING);
        }
        taken = locked->snapshot();
    }
    auto details = new_backup(taken->description, name, BackupType::USER, BackupStatus::CREATING);
    state_.vault()->keep(vault::StoredBackup{details, std::move(taken)},
                         vault::Vault::Bound::Enforced);
    state_.background()->submit_correlated(
        [arn = details.arn, held = state_.vault()] { held->settle(arn); });
    return details;
}

backup_records::BackupDescription Backups::describe_backup(const Region& region,
                                                           const std::string& arn) {
    return state_.vault()->find(region, arn, state_.clock()->now()).describe();
}

backup_records::BackupPage Backups::list_backups(const Region& region,
                                                 const backup_records::ListBackups& request) {
    return backups::page(state_.vault()->all(region, state_.clock()->now()), region, request);
}

backup_records::BackupDescription Backups::delete_backup(const Region& region,
                                                         const std::string& arn) {
    auto described = state_.vault()->remove(region, arn, state_.clock()->now()).describe();
    described.details.status = BackupStatus::DELETED;
    return described;
}

}  // namespace quoravin::services::dynamodb
