#include "services/dynamodb/vault/vault.hpp"

#include <algorithm>
#include <utility>

#include "models/dynamodb/messages/backups.hpp"

namespace quoravin::services::dynamodb::vault {

namespace errors = models::dynamodb::messages::backups;
using models::dynamodb::backup::BackupStatus;

BackupDescription StoredBackup::describe() const {
    return BackupDescription{snapshot->description, details, snapshot->ttl_attribute,
                             snapshot->ttl_status};
}

void Vault::keep(StoredBackup backup) {
    std::lock_guard lock(mutex_);
    auto arn = backup.details.arn;
    entries_.insert_or_assign(std::move(arn), std::move(backup));
}

Vault::Entries& Vault::kept(Instant now) {
    std::erase_if(entries_, [now](const auto& entry) {
        const auto& expires = entry.second.details.expires;
        return expires && *expires <= now;
    });
    return entries_;
}

std::vector<StoredBackup> Vault::all(const Region& region, Instant now) {
    std::vector<StoredBackup> out;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [arn, backup] : kept(now)) {
            if (backup.snapshot->description.region == region) out.push_back(backup);
        }
    }
    std::sort(out.begin(), out.end(), [](const StoredBackup& left, const StoredBackup& right) {
        if (left.details.created != right.details.created) {
            return left.details.created < right.details.created;
        }
        return left.details.arn < right.details.arn;
    });
    return out;
}

StoredBackup Vault::find(const Region& region, const std::string& arn, Instant now) {
    std::lock_guard lock(mutex_);
    auto& entries = kept(now);
    auto found = entries.find(arn);
    if (found == entries.end() || found->second.snapshot->description.region != region) {
        throw errors::backup_not_found(arn);
    }
    return found->second;
}

StoredBackup Vault::remove(const Region& region, const std::string& arn, Instant now) {
    std::lock_guard lock(mutex_);
    auto& entries = kept(now);
    auto found = entries.find(arn);
    if (found == entries.end() || found->second.snapshot->description.region != region) {
        throw errors::backup_not_found(arn);
    }
    if (found->second.details.status != BackupStatus::AVAILABLE) throw errors::backup_in_use();
    auto out = std::move(found->second);
    entries.erase(found);
    return out;
}

void Vault::settle(const std::string& arn) {
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(arn); found != entries_.end()) {
        found->second.details.status = BackupStatus::AVAILABLE;
    }
}

void Vault::purge(Instant now) {
    std::lock_guard lock(mutex_);
    kept(now);
}

std::size_t Vault::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace quoravin::services::dynamodb::vault
