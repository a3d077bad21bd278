// Point-in-time recovery of the DynamoDB backups component: UpdateContinuousBackups,
// DescribeContinuousBackups and RestoreTableToPointInTime.
#include "services/dynamodb/pitr/pitr.hpp"

#include "models/dynamodb/messages/backups.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/journal/deleted_journals.hpp"
#include "services/dynamodb/restore/restore.hpp"

namespace quoravin::services::dynamodb {

namespace pitr_errors = models::dynamodb::messages::backups;
using backup_records::ContinuousBackupsDescription;
using backup_records::RecoveryStatus;

namespace {

// A table's recovery state is its journal: no handle means recovery is off, and turning it on
// starts a journal from the table's current storage. Reads of the past go through one function
// that finds either a live table or the journal of a deleted one and passes it to a callback. That
// callback runs under the locks, so restores and views only copy the description and take a replay
// there, then play it once the locks are gone.
constexpr std::uint32_t default_period_days = 35;

}  // namespace

// Without a handle the default-constructed description is returned as it is. Otherwise the window
// is computed for the given instant, so its bounds depend on the caller's now.
ContinuousBackupsDescription pitr::described(const std::optional<journal::JournalHandle>& handle,
                                             journal::Time now) {
    ContinuousBackupsDescription out;
    if (!handle) return out;
    const auto window = handle->read()->window(now);
    out.status = RecoveryStatus::ENABLED;
    out.earliest = window.earliest;
    out.latest = window.latest;
    out.period_days = window.period_days;
    return out;
}

ContinuousBackupsDescription Backups::continuous_backups(const Region& region,
                                                         const TableRef& table) const {
    auto found = backup_source(region, table);
    // Held until the description is built, so the journal handle cannot be replaced while it is
    // read.
    const auto locked = found->read();
    return pitr::described(locked->journal, state_.clock()->now());
}

ContinuousBackupsDescription Backups::update_continuous_backups(
    const Region& region, const TableRef& table,
    const backup_records::RecoverySettings& recovery) {
    // Checked before the table is looked up: disabling with a period of 7 days throws this error
    // even for a table that does not exist.
    if (!recovery.point_in_time_recovery_enabled && recovery.recovery_period_in_days) {
        throw pitr_errors::period_while_disabling();
    }
    auto found = backup_source(region, table);
    // One lock spans the status checks, the change and the description returned, so the answer
    // reflects this very update.
    auto locked = found->lock();
    const auto& description = locked->description;
    if (description.status == TableStatus::CREATING) {
        throw pitr_errors::backups_being_enabled(description.name);
    }
    if (description.status == TableStatus::DELETING) {
        throw pitr_errors::source_table_in_use(description.name, TableStatus::DELETING);
    }
    // An omitted period means the default, not the period in force: enabling again without a
    // period on a table that keeps 7 days sets it to 35.
    const auto period = recovery.recovery_period_in_days.value_or(default_period_days);
    // Refused before any change, as the window could not be told afterwards.
    if (recovery.point_in_time_recovery_enabled) {
        journal::checked_period_before(state_.clock()->now(), period);
    }
    if (!recovery.point_in_time_recovery_enabled) {
        // Dropping the handle makes a later enable take the start branch below, with a new journal
        // rather than the former one.
        locked->journal.reset();
    } else if (locked->journal) {
        // A table that already has a journal keeps it and changes only the period. with_period is
        // called on the moved handle, so its result must be assigned back.
        locked->journal = std::move(*locked->journal).with_period(period);
    } else {
        locked->journal = journal::JournalHandle::start(description.arn, locked->storage(), period,
                                                        state_.clock(), locked->charge().sibling());
    }
    return pitr::described(locked->journal, state_.clock()->now());
}

// The live table is preferred, then the journal of a deleted table with that name. An ARN from
// another region skips both lookups and ends in the not-found error.
pitr::RecoverySource Backups::recovery_source(const Region& region, const TableRef& table,
                                              journal::Time now) const {
    const auto* arn = table.arn();
    if (arn == nullptr || arn->region == region) {
        if (auto found = state_.catalog()->find(region, table.table())) {
            // The read lock lasts only for this statement. The status may change before the caller
            // locks the table again.
            const auto status = found->read()->description.status;
            if (status == TableStatus::CREATING) {
                throw pitr_errors::source_table_in_use(table.table(), TableStatus::CREATING);
            }
            // A table being deleted is not used as a live source; the search goes on among the
            // deleted journals.
            if (status != TableStatus::DELETING) return found;
        }
        if (auto journal = state_.deleted_journals()->find(region, table.table(), now))
            return *journal;
    }
    throw pitr_errors::backup_table_not_found(table.table());
}

// The reader gets references that are valid only during the call, so it must copy what it wants to
// keep. Its last argument is the upper time bound: now for a live table, the time stored with the
// deletion record for a deleted one.
void Backups::read_history(const Region& region, const TableRef& table, journal::Time now,
                           const HistoryReader& reader) const {
    const auto source = recovery_source(region, table, now);
    if (const auto* live = std::get_if<SharedTable>(&source)) {
        const auto locked = (*live)->read();
        // A live table with recovery turned off has no history to read, which is reported
        // differently from a table that was not found.
        if (!locked->journal) throw pitr_errors::point_in_time_recovery_unavailable(table.table());
        const auto journal = locked->journal->read();
        reader(*journal, locked->description, now);
    } else {
        const auto journal = std::get<journal::DeletedJournal>(source).read(now);
        reader(*journal, journal->deleted->first, journal->deleted->second);
    }
}

TableDescription Backups::restore_table_to_point_in_time(
    const Region& region, const backup_records::PointInTimeRestore& request) {
    // A taken target name is refused before any history is read or replayed.
    if (auto holder = state_.catalog()->find(region, request.target_table_name)) {
        throw restore::taken(holder);
    }
    // Read once and passed on, so that the source lookup and the window are judged at the same
    // instant.
    const auto now = state_.clock()->now();
    TableDescription source;
    journal::Replay replay;
    journal::Time at{};
    read_history(region, request.source, now,
                 [&](const journal::Journal& journal, const TableDescription& description,
                     journal::Time) {
                     const auto window = journal.window(now);
                     // Without a requested time the restore goes to the end of the window. Both
                     // bounds are allowed: with a window from 10 to 20, the times 10 and 20 pass,
                     // while 9 and 21 throw.
                     at = request.restore_date_time.value_or(window.latest);
                     if (at < window.earliest || at > window.latest) {
                         throw pitr_errors::invalid_restore_time();
                     }
                     // The description belongs to the locked table or journal, so it is copied out
                     // before the callback returns.
                     source = description;
                     replay = journal.replay_at(at);
                 });
    // The replay runs after the locks are released.
    auto items = std::move(replay).play();
    // Holds the time actually used, which is the window's latest when the request named none.
    backup_records::RestoreSummary summary{source.arn, std::nullopt, at, true};
    return restore_table(region, request.target_table_name, source, request.overrides,
                         std::move(summary), std::move(items));
}

std::pair<TableDescription, storage::Storage> Backups::point_in_time_view(
    const Region& region, const TableRef& table, journal::Time instant) const {
    const auto now = state_.clock()->now();
    TableDescription source;
    journal::Replay replay;
    read_history(region, table, now,
                 [&](const journal::Journal& journal, const TableDescription& description,
                     journal::Time upper) {
                     // A view may read up to now, the last five minutes included.
                     if (instant < journal.window(now).earliest || instant > upper) {
                         throw pitr_errors::invalid_restore_time();
                     }
                     source = description;
                     replay = journal.replay_at(instant);
                 });
    // The elements of a braced list are evaluated in order, and the replay runs here, after
    // read_history has returned and released its locks.
    return {std::move(source), std::move(replay).play()};
}

// Unlike the restore and the view, nothing is copied out: the caller's reader works on the journal
// while the locks are held, so a slow reader holds them longer. It receives the earliest time of
// the window and the upper bound, which for a deleted table is not now.
void Backups::point_in_time_changes(const Region& region, const TableRef& table,
                                    const ChangesReader& reader) const {
    const auto now = state_.clock()->now();
    read_history(region, table, now,
                 [&](const journal::Journal& journal, const TableDescription&,
                     journal::Time upper) { reader(journal, journal.window(now).earliest, upper); });
}

}  // namespace quoravin::services::dynamodb
