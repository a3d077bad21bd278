// DeletedJournals: the closed recovery journals of deleted tables, oldest deletion first, behind
// one mutex ("dynamodb deleted journals poisoned"). A journal stays while its deletion time lies
// within its recovery period; lookups and the time-to-live patrol's purge drop the others. Lock
// order: this list, then each journal. In memory only. Safe to share between threads.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "models/region.hpp"
#include "services/dynamodb/journal/journal.hpp"

namespace quoravin::services::dynamodb::pitr {

using journal::DeletedJournal;
using journal::Time;

class DeletedJournals {
  public:
    DeletedJournals() = default;
    DeletedJournals(const DeletedJournals&) = delete;
    DeletedJournals& operator=(const DeletedJournals&) = delete;

    void add(DeletedJournal journal);
    // After the purge, the most recently deleted journal of a table of that region and name.
    std::optional<DeletedJournal> find(const models::region::Region& region,
                                       std::string_view table, Time now);
    // Drops every journal whose deletion lies before now − its period.
    void purge(Time now);
    std::size_t size() const;

  private:
    // The caller holds the list's lock.
    void purge_locked(Time now);

    mutable std::mutex mutex_;
    std::vector<DeletedJournal> journals_;
};

}  // namespace quoravin::services::dynamodb::pitr
