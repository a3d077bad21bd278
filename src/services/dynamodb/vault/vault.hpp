// Vault: every backup of the account (all regions) in memory, by backup ARN, behind one mutex
// ("dynamodb backups poisoned"). Each entry pairs its details with the shared snapshot it
// restores from; copies of an entry share the snapshot. Expired entries are dropped lazily by
// each read (and by the time-to-live patrol's purge). Nothing is saved. The vault lock is a
// leaf: no table lock is ever requested while it is held. Every entry holds its snapshot's item
// bytes of the service's footprint (whole, though the table may share them) until it leaves.
// Safe to share between threads.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "models/dynamodb/backup.hpp"
#include "models/region.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "services/dynamodb/snapshot/snapshot.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::vault {

using models::dynamodb::backup::BackupDescription;
using models::dynamodb::backup::BackupDetails;

struct StoredBackup {
    BackupDetails details;
    snapshot::SnapshotRef snapshot;

    // Copies of the snapshot's description and time to live, and of the details.
    BackupDescription describe() const;
};

class Vault {
  public:
    // Without a footprint the entries' bytes are counted but not bounded.
    explicit Vault(std::shared_ptr<footprint::Footprint> footprint = nullptr);
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // Whether `keep` may refuse an entry whose bytes would pass the footprint's bound.
    enum class Bound { Enforced, Waived };
    // Stores the entry under its ARN, replacing one of the same ARN. Enforced:
    // "RequestLimitExceeded" (storage_limit_exceeded) when its bytes would take the footprint past
    // its bound, and nothing is stored; Waived (a deleted table's backup, whose table gives its
    // bytes back): stored past the bound too.
    void keep(StoredBackup backup, Bound bound = Bound::Waived);
    // The footprint bytes the entries hold.
    std::uint64_t held_bytes() const;
    // The region's entries, by creation time and then ARN, after dropping the expired ones.
    std::vector<StoredBackup> all(const Region& region, Instant now);
    // The entry of that ARN in the region, else "BackupNotFoundException".
    StoredBackup find(const Region& region, const std::string& arn, Instant now);
    // As find, then removes and returns an AVAILABLE entry; a CREATING one stays and is
    // "BackupInUseException".
    StoredBackup remove(const Region& region, const std::string& arn, Instant now);
    // Makes the entry AVAILABLE if it is still there.
    void settle(const std::string& arn);
    // Drops every expired entry.
    void purge(Instant now);
    std::size_t size() const;

  private:
    using Entries = std::map<std::string, StoredBackup>;
    // Drops the entries whose expiry is at or before now; the caller holds the lock.
    Entries& kept(Instant now);

    // Takes the entry out, giving its bytes back; the caller holds the lock.
    void drop(Entries::iterator entry);

    mutable std::mutex mutex_;
    Entries entries_;
    footprint::Charge charge_;
};

}  // namespace quoravin::services::dynamodb::vault
