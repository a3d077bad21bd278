/*
 * Records a table's writes so that its items can be rebuilt as of an earlier time. The state is a
 * base plus the writes after it: record appends, prune folds old entries into the base, and a
 * replay applies the remaining ones up to the chosen time. Pruning happens on each record or read,
 * under the journal's lock. The order of entries matters throughout, since both folding and
 * replaying stop at the first entry that is too new.
 */
#include "services/dynamodb/journal/journal.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "models/error.hpp"

namespace quoravin::services::dynamodb::journal {

namespace {

std::chrono::nanoseconds days(std::uint32_t count) {
    return std::chrono::hours(24) * static_cast<std::int64_t>(count);
}


// The newest time a write may have and still be restorable as such: writes of the last five
// minutes are not yet.
constexpr std::chrono::seconds restore_lag{300};

std::int64_t item_bytes(const StoredItemPtr& item) {
    return item ? static_cast<std::int64_t>(item->bytes) : 0;
}

}  // namespace

// The comparison is made before subtracting, because the subtraction itself would overflow for a
// time too close to the smallest representable one.
std::optional<Time> period_before(Time now, std::uint32_t period_days) {
    const auto span = days(period_days);
    if (now.time_since_epoch().count() < std::numeric_limits<std::int64_t>::min() + span.count()) {
        return std::nullopt;
    }
    return now - span;
}

Time checked_period_before(Time now, std::uint32_t period_days) {
    const auto cutoff = period_before(now, period_days);
    if (!cutoff) throw AwsError::internal("recovery period reaches before the calendar's start");
    return *cutoff;
}

void applied(Storage& items, const PrimaryKey& key, const StoredItemPtr& new_item) {
    if (new_item) {
        items.insert(key, new_item);
    } else {
        items.remove(key);
    }
}

void Journal::prune(Time now) {
    // A cutoff before the calendar's start folds nothing.
    const Time cutoff = period_before(now, period_days).value_or(Time::min());
    while (!entries.empty() && entries.front().at <= cutoff) {
        const auto& oldest = entries.front();
        // If a key went from A to B to C, folding the first entry puts B in the base and releases
        // A's bytes. B stays charged as the old item of the second entry.
        applied(base, oldest.key, oldest.new_item);
        // The old item leaves the journal with its entry.
        charge.force(-item_bytes(oldest.old_item));
        entries.pop_front();
    }
    // A lengthened period moves the cutoff back, but entries already folded cannot be recovered,
    // so the base time must not follow it.
    base_at = std::max(base_at, cutoff);
}

// A live journal ends five minutes before now, a deleted one exactly at its deletion. Soon after
// enabling, the window is still empty: enabled at 12:00 and asked at 12:02, it has earliest 12:00
// and latest 11:57.
Window Journal::window(Time now) const {
    const Time start = std::max(enabled_at, base_at);
    Window out;
    out.earliest = std::max(start, checked_period_before(now, period_days));
    out.latest = deleted ? deleted->second : now - restore_lag;
    out.period_days = period_days;
    return out;
}

std::vector<ItemChange> Journal::changes(Time from, Time to) const {
    std::map<PrimaryKey, ItemChange> net;
    for (const auto& entry : entries) {
        if (entry.at <= from || entry.at > to) continue;
        auto [found, fresh] = net.try_emplace(entry.key);
        auto& change = found->second;
        // Only the first entry in the range sets the old item, while each one overwrites the new
        // item and time. A to B to C thus becomes A to C, and a key created and then deleted
        // remains listed with both sides null.
        if (fresh) {
            change.key = entry.key;
            change.old_item = entry.old_item;
        }
        change.new_item = entry.new_item;
        change.at = entry.at;
    }
    std::vector<ItemChange> out;
    out.reserve(net.size());
    for (auto& [key, change] : net) out.push_back(std::move(change));
    return out;
}

// A time before `base_at` yields the base unchanged, because older states have been folded away.
Replay Journal::replay_at(Time t) const {
    Replay out{base, {}};
    for (const auto& entry : entries) {
        if (entry.at > t) break;
        out.entries.push_back(entry);
    }
    return out;
}

// Consumes the replay: its base is updated in place and moved out, leaving the journal's own base
// untouched.
Storage Replay::play() && {
    for (const auto& entry : entries) applied(base, entry.key, entry.new_item);
    entries.clear();
    return std::move(base);
}

Storage Journal::items_at(Time t) const { return replay_at(t).play(); }

LockedJournal lock(const JournalRef& journal) { return LockedJournal(*journal); }

JournalHandle::JournalHandle(std::string table_arn, JournalRef journal, ClockHandle clock)
    : table_arn_(std::move(table_arn)), journal_(std::move(journal)), clock_(std::move(clock)) {}

JournalHandle JournalHandle::start(std::string table_arn, Storage items, std::uint32_t period_days,
                                   ClockHandle clock, footprint::Charge charge) {
    // The clock is read once so that the enabling time and the base time are identical.
    const Time now = clock->now();
    Journal journal;
    journal.charge = std::move(charge);
    journal.table_arn = table_arn;
    journal.base = std::move(items);
    journal.enabled_at = now;
    journal.base_at = now;
    journal.period_days = period_days;
    auto shared = std::make_shared<SharedJournal>(std::move(journal));
    return JournalHandle(std::move(table_arn), std::move(shared), std::move(clock));
}

JournalHandle JournalHandle::with_period(std::uint32_t period_days) && {
    lock(journal_)->period_days = period_days;
    return std::move(*this);
}

void JournalHandle::record(const Change& change) const {
    // Checked here as well so that an ineffective change does not even read the clock.
    if (!change.effective()) return;
    record(change, clock_->now());
}

void JournalHandle::record(const Change& change, Time at) const {
    if (!change.effective()) return;
    auto locked = lock(journal_);
    locked->prune(at);
    locked->entries.push_back(JournalEntry{change.old_item, change.new_item, change.key, at});
    // Recorded after the table's commit took its own bytes: a write the bound let through is
    // journaled whatever it adds here.
    locked->charge.force(item_bytes(change.old_item));
}

LockedJournal JournalHandle::read() const {
    auto locked = lock(journal_);
    locked->prune(clock_->now());
    return locked;
}

JournalRef JournalHandle::close(TableDescription description) && {
    const Time now = clock_->now();
    auto locked = lock(journal_);
    // The table gives its items up; the journal keeps them.
    locked->charge.force(static_cast<std::int64_t>(description.size_bytes));
    locked->deleted = std::make_pair(std::move(description), now);
    clock_.reset();
    table_arn_.clear();
    // The handle is spent after this. The returned reference keeps the mutex alive while `locked`
    // releases it on the way out.
    return std::move(journal_);
}

// Deletion does not stop the ageing: entries keep folding into the base as `now` advances. The
// caller holds the journal's lock until it drops the result.
LockedJournal DeletedJournal::read(Time now) const {
    auto locked = lock(journal);
    locked->prune(now);
    return locked;
}

}  // namespace quoravin::services::dynamodb::journal
