/*
 * Keeps backups in a map by ARN and the byte charge in step with it: `keep` charges before it
 * inserts, and entries leave through `drop`, which gives their bytes back. `all`, `find`, `remove`
 * and `purge` first sweep out expired entries through `kept`, so they never return one. `settle`,
 * `size` and `held_bytes` do not sweep and may still count or touch an expired entry. The public
 * methods lock the mutex themselves; `kept` and `drop` must not, because it is not recursive.
 */
#include "services/dynamodb/vault/vault.hpp"

#include <algorithm>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/backups.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::vault {

namespace errors = models::dynamodb::messages::backups;

BackupDescription StoredBackup::describe() const {
    return BackupDescription{snapshot->description, details, snapshot->ttl_attribute,
                             snapshot->ttl_status};
}

namespace {

// Signed, so that `drop` can negate it to give the bytes back.
std::int64_t snapshot_bytes(const StoredBackup& backup) {
    return static_cast<std::int64_t>(backup.snapshot->items.size_bytes());
}

// The entry of `arn` among `entries` when it is a backup of `region`; else
// "BackupNotFoundException".
template <class Entries>
auto entry_of(Entries& entries, const Region& region, const std::string& arn) {
    auto found = entries.find(arn);
    // A backup of another region gets the same answer as an unknown ARN.
    if (found == entries.end() || found->second.snapshot->description.region != region) {
        throw errors::backup_not_found(arn);
    }
    return found;
}

}  // namespace

Vault::Vault(std::shared_ptr<footprint::Footprint> footprint) : charge_(std::move(footprint)) {}

void Vault::keep(StoredBackup backup, Bound bound) {
    const auto bytes = snapshot_bytes(backup);
    std::lock_guard lock(mutex_);
    // The charge comes before any change to the map, so a refusal leaves an existing entry of the
    // same ARN in place.
    if (bound == Bound::Waived) {
        charge_.force(bytes);
    } else if (!charge_.take(bytes)) {
        throw models::dynamodb::messages::storage_limit_exceeded(charge_.max_bytes());
    }
    auto arn = backup.details.arn;
    // `emplace` leaves an existing key untouched, so the old entry has to go first, and its bytes
    // with it.
    if (const auto replaced = entries_.find(arn); replaced != entries_.end()) drop(replaced);
    entries_.emplace(std::move(arn), std::move(backup));
}

std::uint64_t Vault::held_bytes() const {
    std::lock_guard lock(mutex_);
    return charge_.held();
}

void Vault::drop(Entries::iterator entry) {
    // The size is read from the entry, so this must come before the erase.
    charge_.force(-snapshot_bytes(entry->second));
    entries_.erase(entry);
}

Vault::Entries& Vault::kept(Instant now) {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        const auto& expires = entry->second.details.expires;
        if (expires && *expires <= now) {
            // The post-increment steps on before `drop` erases the entry; erasing from a map
            // invalidates only the erased iterator.
            drop(entry++);
        } else {
            ++entry;
        }
    }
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
    // Works on copies, after the lock is released. The ARN breaks ties between equal creation
    // times, so the order is fully determined.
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
    return entry_of(kept(now), region, arn)->second;
}

StoredBackup Vault::remove(const Region& region, const std::string& arn, Instant now) {
    std::lock_guard lock(mutex_);
    const auto found = entry_of(kept(now), region, arn);
    if (found->second.details.status != BackupStatus::AVAILABLE) throw errors::backup_in_use();
    // Copied before `drop` destroys the entry; the copy still shares the snapshot.
    auto out = found->second;
    drop(found);
    return out;
}

void Vault::settle(const std::string& arn) {
    std::lock_guard lock(mutex_);
    // The entry may have been dropped in the meantime, so an unknown ARN is ignored.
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
