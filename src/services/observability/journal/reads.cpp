#include "services/observability/journal/reads.hpp"

#include "services/observability/journal/state.hpp"

namespace quoravin::services::observability::journal {

void JournalReads::settle() const {
    sources_.loading->pass();
    sources_.await_queued();
}

std::vector<RecordPtr> JournalReads::records() const {
    std::vector<RecordPtr> copy;
    oldest_first([&copy](const StoredRecord& record) { copy.push_back(record.record()); });
    return copy;
}

std::vector<RecordPtr> JournalReads::due() const {
    std::vector<RecordPtr> out;
    for (const auto& record : due_stored()) out.push_back(record->record());
    return out;
}

namespace {
// Records taken per turn of the state lock while walking.
constexpr std::size_t walk_chunk = 256;
}  // namespace

std::vector<StoredPtr> JournalReads::due_stored() const {
    // Records still loading are delivered on a later pass.
    if (!sources_.loading->loaded()) return {};
    // Receipts written by their callers count before the next pass looks.
    sources_.take_direct();
    std::vector<StoredPtr> due;
    // A lagging delivery leaves many records due: they are taken a chunk per turn of the lock,
    // so that appends are not held up behind the whole set.
    std::uint64_t next = 0;
    bool more = true;
    while (more) {
        std::lock_guard lock(*sources_.state_mutex);
        const auto& state = **sources_.state;
        auto it = state.due.lower_bound(next);
        for (std::size_t taken = 0; it != state.due.end() && taken < walk_chunk; ++it, ++taken) {
            auto record = state.at(*it);
            // A receipt never names a frame that is not yet durable.
            if (record && record->ticket() <= state.flushed) due.push_back(std::move(record));
        }
        more = it != state.due.end();
        if (more) next = *it;
    }
    return due;
}

void JournalReads::newest_first(std::uint64_t at_most, const Visitor& visit) const {
    settle();
    std::vector<Slot> chunk;
    std::uint64_t next = at_most;
    while (true) {
        chunk.clear();
        {
            std::lock_guard lock(*sources_.state_mutex);
            const auto& records = (*sources_.state)->records;
            auto it = records.upper_bound(next);
            while (it != records.begin() && chunk.size() < walk_chunk) {
                --it;
                chunk.push_back(it->second);
            }
        }
        if (chunk.empty()) return;
        for (const auto& slot : chunk) {
            if (!visit(*slot.record, slot.latest_time)) return;
        }
        const auto last = chunk.back().record->sequence();
        if (last == 0) return;
        next = last - 1;
    }
}

void JournalReads::oldest_first(const std::function<void(const StoredRecord&)>& visit) const {
    settle();
    std::vector<StoredPtr> chunk;
    std::uint64_t next = 0;
    while (true) {
        chunk.clear();
        {
            std::lock_guard lock(*sources_.state_mutex);
            const auto& records = (*sources_.state)->records;
            for (auto it = records.lower_bound(next);
                 it != records.end() && chunk.size() < walk_chunk; ++it) {
                chunk.push_back(it->second.record);
            }
        }
        if (chunk.empty()) return;
        for (const auto& record : chunk) visit(*record);
        next = chunk.back()->sequence() + 1;
    }
}

std::uint64_t JournalReads::newest_sequence() const {
    settle();
    std::lock_guard lock(*sources_.state_mutex);
    return (*sources_.state)->records.empty() ? 0 : (*sources_.state)->records.rbegin()->first;
}

bool JournalReads::holds(std::uint64_t sequence) const {
    settle();
    std::lock_guard lock(*sources_.state_mutex);
    return (*sources_.state)->records.count(sequence) != 0;
}

}  // namespace quoravin::services::observability::journal
