/*
 * Keeps the journals of deleted tables in the order they were added and finds the latest one for a
 * region and table name. Expired journals are dropped on each lookup or purge, not by a timer of
 * its own.
 */
#include "services/dynamodb/journal/deleted_journals.hpp"

#include "models/dynamodb/names.hpp"

namespace quoravin::services::dynamodb::pitr {

void DeletedJournals::add(DeletedJournal journal) {
    std::lock_guard lock(mutex_);
    journals_.push_back(std::move(journal));
}

void DeletedJournals::purge_locked(Time now) {
    // With a 35-day period on day 40 the cutoff is day 5: a table deleted on day 4 is dropped, one
    // deleted exactly on day 5 stays.
    std::erase_if(journals_, [now](const DeletedJournal& kept) {
        auto locked = journal::lock(kept.journal);
        // A period reaching before the calendar's start has not ended.
        const auto cutoff = journal::period_before(now, locked->period_days);
        return !locked->deleted || (cutoff && locked->deleted->second < *cutoff);
    });
}

std::optional<DeletedJournal> DeletedJournals::find(const models::region::Region& region,
                                                    std::string_view table, Time now) {
    std::lock_guard lock(mutex_);
    purge_locked(now);
    // Walks backwards because one name may have been deleted several times, and the newest must
    // win.
    for (auto at = journals_.rbegin(); at != journals_.rend(); ++at) {
        const auto arn = models::dynamodb::TableArn::parse(journal::lock(at->journal)->table_arn);
        if (arn && arn->region == region && arn->table == table) return *at;
    }
    return std::nullopt;
}

void DeletedJournals::purge(Time now) {
    std::lock_guard lock(mutex_);
    purge_locked(now);
}

std::size_t DeletedJournals::size() const {
    std::lock_guard lock(mutex_);
    return journals_.size();
}

}  // namespace quoravin::services::dynamodb::pitr
