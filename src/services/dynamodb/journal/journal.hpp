// The point-in-time-recovery journal of one table: a base (the items as of `base_at`) and every
// effective write committed since, stamped with its commit time. Entries older than the recovery
// period are folded into the base at the next record or read, so memory stays bounded by the
// writes of one period. In memory only. A live table holds a JournalHandle and feeds it every
// commit; a deleted table's journal is closed and kept by the service until its period ends.
// Items are shared with the table, never copied; the journal holds, of the service's footprint,
// the bytes of the item versions it keeps that the table no longer does (each entry's old item,
// and once closed the table's last items as well).
//
// Each journal has its own mutex, taken after the table's state lock and before nothing else.
// JournalHandle and DeletedJournal are safe to share between threads; Journal is read and changed
// only through a LockedJournal.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/table.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/footprint/footprint.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "models/dynamodb/change.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::journal {

using clock::ClockHandle;
using Time = clock::WallTime;
using models::dynamodb::backup::ItemChange;
using storage::Storage;

// One effective write: the items before and after (null for a deletion) and its commit time.
struct JournalEntry {
    StoredItemPtr old_item;
    StoredItemPtr new_item;
    PrimaryKey key;
    Time at{};
};

// The restorable window at some time: earliest and latest restorable times and the period.
struct Window {
    Time earliest{};
    Time latest{};
    std::uint32_t period_days = 0;
    bool operator==(const Window&) const = default;
};

// The base and the entries up to some time, copied (pointers only) under the journal's lock so
// that the replay runs after it is released.
struct Replay {
    Storage base;
    std::vector<JournalEntry> entries;
    // The items: the base with the entries applied in order.
    Storage play() &&;
};

struct Journal {
    // Absent while the table lives; then the table's last description and its deletion time.
    std::optional<std::pair<TableDescription, Time>> deleted;
    std::string table_arn;
    // The effective writes after `base_at`, oldest first, in commit order.
    std::deque<JournalEntry> entries;
    // The items as of `base_at`.
    Storage base;
    Time enabled_at{};
    // Starts at `enabled_at` and only moves forward.
    Time base_at{};
    std::uint32_t period_days = 0;
    // The bytes of the old items of `entries` (a base version the table has replaced or removed
    // is the old item of a later entry), plus the last items of a deleted table.
    footprint::Charge charge;

    // Folds every entry at or before now − period into the base.
    void prune(Time now);
    // "InternalFailure" when now − period lies before the calendar's start.
    Window window(Time now) const;
    // The net change of every key written in (from, to], in PrimaryKey order.
    std::vector<ItemChange> changes(Time from, Time to) const;
    // The items at time t (entries at exactly t included); the journal is unchanged.
    Storage items_at(Time t) const;
    // What items_at replays, for a replay outside the lock.
    Replay replay_at(Time t) const;
};

// now − the period, or nothing when that lies before the calendar's start.
std::optional<Time> period_before(Time now, std::uint32_t period_days);
// As period_before; "InternalFailure" when that lies before the calendar's start.
Time checked_period_before(Time now, std::uint32_t period_days);

// Applies a write to a storage: stores the new item, or removes the key when it is null.
void applied(Storage& items, const PrimaryKey& key, const StoredItemPtr& new_item);

// A journal and the mutex that guards it.
class SharedJournal {
  public:
    explicit SharedJournal(Journal journal) : journal_(std::move(journal)) {}
    SharedJournal(const SharedJournal&) = delete;
    SharedJournal& operator=(const SharedJournal&) = delete;

  private:
    friend class LockedJournal;
    std::mutex mutex_;
    Journal journal_;
};

using JournalRef = std::shared_ptr<SharedJournal>;

// The journal under its lock, held while the handle lives.
class LockedJournal {
  public:
    explicit LockedJournal(SharedJournal& shared)
        : lock_(shared.mutex_), journal_(&shared.journal_) {}
    Journal* operator->() const { return journal_; }
    Journal& operator*() const { return *journal_; }

  private:
    std::unique_lock<std::mutex> lock_;
    Journal* journal_;
};

// The journal locked, not pruned.
LockedJournal lock(const JournalRef& journal);

// The live table's hold on its journal.
class JournalHandle {
  public:
    // A journal whose base is `items` (copied pointers) as of the clock's now, holding its
    // bytes in `charge` (a share of the table's footprint; the base shares the table's items,
    // so it starts empty).
    static JournalHandle start(std::string table_arn, Storage items, std::uint32_t period_days,
                               ClockHandle clock, footprint::Charge charge = {});

    // Sets the period; nothing is folded before the next record or read.
    JournalHandle with_period(std::uint32_t period_days) &&;
    // Appends an effective change stamped with now, after pruning; ignores the others.
    void record(const Change& change) const;
    // As above, stamped with `at`: the writes of one multi-item request share one time, so no
    // restore sees part of them.
    void record(const Change& change, Time at) const;
    // The journal locked and pruned at now.
    LockedJournal read() const;
    // Marks the journal deleted with the table's last description and now; the journal lives on
    // in the returned reference, holding the bytes of the table's last items too.
    JournalRef close(TableDescription description) &&;

    const std::string& table_arn() const { return table_arn_; }

  private:
    JournalHandle(std::string table_arn, JournalRef journal, ClockHandle clock);

    std::string table_arn_;
    JournalRef journal_;
    ClockHandle clock_;
};

// The journal of a deleted table.
struct DeletedJournal {
    JournalRef journal;

    // The journal locked and pruned at `now`.
    LockedJournal read(Time now) const;
};

}  // namespace quoravin::services::dynamodb::journal
