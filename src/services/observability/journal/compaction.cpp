// Compaction: drops delivered records past retention and rewrites the journal as a new
// generation, built from a snapshot while appends and receipts go on.
#include <unistd.h>

#include <fmt/format.h>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/files.hpp"
#include "services/observability/journal/internal.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/journal/state.hpp"

namespace quoravin::services::observability::journal {

namespace fs = std::filesystem;

namespace {

bool droppable(const StoredRecord& record, std::int64_t cutoff_ms) {
    return record.created_ms() < cutoff_ms && !record.intent() && !record.owed();
}

}  // namespace

void Journal::compact(std::int64_t cutoff_ms) {
    std::lock_guard compaction(compaction_mutex_);
    // Look for a droppable record a few at a time, so that appends never wait for the scan.
    bool dropped = false;
    for (std::uint64_t next = 0; !dropped;) {
        std::lock_guard lock(state_mutex_);
        const auto& history = state_->history;
        auto it = history.lower_bound(next);
        for (int taken = 0; it != history.end() && taken < 256 && !dropped; ++it, ++taken) {
            dropped = droppable(*state_->at(*it), cutoff_ms);
        }
        if (it == history.end()) break;
        next = *it;
    }
    {
        std::lock_guard lock(state_mutex_);
        auto& state = *state_;
        // Rewriting reclaims space only when something is dropped or superseded frames
        // (receipts, completed intents, evicted records) have piled up since the last rewrite.
        if (!dropped && !state.rewrite_wanted &&
            (state.disk_bytes < limit_ / 2 ||
             state.disk_bytes < saturating_add(state.bytes_after_rewrite, limit_ / 4))) {
            return;
        }
        if (!directory_) {
            std::map<std::uint64_t, Slot> retained;
            std::uint64_t bytes = 0;
            for (const auto& [sequence, slot] : state.records) {
                if (droppable(*slot.record, cutoff_ms)) continue;
                retained.emplace(sequence, slot);
                bytes += slot.record->frame_cost() - kPutWrapping;
            }
            state.bytes = state.disk_bytes = state.bytes_after_rewrite = bytes;
            state.replace_records(std::move(retained));
            return;
        }
    }
    rewrite(cutoff_ms);
}

// The rewrite of a journal with a directory:
//  1. under the lock, take the snapshot (record pointers) and retire the active segment; the
//     number after the last one used is the new generation's first segment, and the next frame
//     written starts the segment after it;
//  2. wait until every frame of the snapshot is durable (a checkpoint never names a frame that
//     is not);
//  3. outside the lock, write the retained records under a temporary name, flush, give it its
//     segment name, flush the directory and save the checkpoint that names it;
//  4. under the lock, point the records that did not change meanwhile at their new frames and
//     drop the dropped ones; segments written since the snapshot stay in the generation;
//  5. remove the segments of the previous generation.
// A crash before step 3's rename leaves a temporary file that the next opening removes; after
// it, the next opening reads the new segment after the older ones and before the later ones,
// which replays the same records.
void Journal::rewrite(std::int64_t cutoff_ms) {
    std::vector<StoredPtr> snapshot;
    std::uint64_t number = 0, next_sequence = 0, ticket = 0, bytes_before = 0, disk_before = 0;
    {
        std::unique_lock lock(state_mutex_);
        auto& state = *state_;
        snapshot.reserve(state.records.size());
        for (const auto& [sequence, slot] : state.records) snapshot.push_back(slot.record);
        number = ++state.segment;
        next_sequence = state.next_sequence;
        ticket = state.written;
        bytes_before = state.bytes;
        disk_before = state.disk_bytes;
        state.active.reset();
        // Frames settled before the snapshot are durable or already taken back.
        if (state.flushed < ticket) wait_durable(lock, ticket);
    }

    const auto path = segment_path(number);
    auto temporary = path;
    temporary.replace_extension(".compacting");
    safe(path);
    safe(temporary);
    const auto segment = std::make_shared<const Segment>(number, open_file(temporary, true));
    auto abandon = [&] {
        ::unlink(temporary.c_str());
        ::unlink(path.c_str());
        (void)clients::catalog::sync_directory(*directory_);
    };
    std::vector<StoredPtr> moved(snapshot.size());
    std::string buffer = encode_frame(encode_frame_body(HeaderFrame{1, account_}));
    std::uint64_t length = 0;
    bool ok = true;
    try {
        for (std::size_t i = 0; i < snapshot.size() && ok; ++i) {
            const auto& record = *snapshot[i];
            if (droppable(record, cutoff_ms)) continue;
            const auto text = record.payload_text();
            std::size_t at = 0;
            const auto body = put_body(record.head(), text, &at);
            StoredRecord::Place place{segment, length + buffer.size() + kFrameOverhead + at,
                                      static_cast<std::uint32_t>(text.size()), {}};
            moved[i] = record.moved(std::move(place),
                                    static_cast<std::uint32_t>(body.size() + kFrameOverhead));
            buffer += encode_frame(body);
            if (buffer.size() >= (1u << 20)) {
                ok = files_->write(segment->fd(), buffer);
                length += buffer.size();
                buffer.clear();
            }
        }
    } catch (const AwsError&) {
        ok = false;
    }
    length += buffer.size();
    ok = ok && files_->write(segment->fd(), buffer) && files_->sync(segment->fd()) &&
         ::rename(temporary.c_str(), path.c_str()) == 0 &&
         clients::catalog::sync_directory(*directory_);
    if (!ok) {
        abandon();
        throw storage_failure();
    }
    try {
        clients::catalog::DiskSnapshotStore checkpoint(*directory_ / "checkpoint.json",
                                                       account_ + "/audit-checkpoint", nullptr);
        checkpoint.save(nlohmann::json{{"activeSegment", number}, {"nextSequence", next_sequence}});
    } catch (...) {
        abandon();
        throw;
    }

    {
        // From here on the next opening reads only the new generation.
        std::lock_guard lock(state_mutex_);
        auto& state = *state_;
        // Frames written since the snapshot went to later segments; evicted snapshot records
        // leave their new frame behind as reclaimable bytes.
        std::int64_t bytes = static_cast<std::int64_t>(length) +
                             static_cast<std::int64_t>(state.bytes) -
                             static_cast<std::int64_t>(bytes_before);
        bool wanted_again = false;
        auto it = state.records.begin();
        for (std::size_t i = 0; i < snapshot.size(); ++i) {
            const auto sequence = snapshot[i]->sequence();
            while (it != state.records.end() && it->first < sequence) ++it;
            const bool present = it != state.records.end() && it->first == sequence;
            if (!moved[i]) {
                // Dropped from the new generation: a later receipt cannot bring it back, as its
                // Put frame is gone; one that made it owed again is written out by a rewrite.
                if (present && droppable(*it->second.record, cutoff_ms)) {
                    auto dropped = it++;
                    state.remove(dropped->first);
                } else if (present) {
                    wanted_again = true;
                }
            } else if (present && it->second.record == snapshot[i]) {
                it->second.record = moved[i];
            } else if (!present) {
                bytes += static_cast<std::int64_t>(snapshot[i]->frame_cost()) -
                         static_cast<std::int64_t>(moved[i]->frame_cost());
            }
        }
        state.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
        state.disk_bytes = length + (state.disk_bytes - std::min(state.disk_bytes, disk_before));
        state.bytes_after_rewrite = state.disk_bytes;
        state.rewrite_wanted = wanted_again;
        if (!state.active && !state.dirty) {
            (void)::lseek(segment->fd(), 0, SEEK_END);
            state.active = segment;
            state.active_length = length;
        }
    }

    std::error_code error;
    bool removed_all = true;
    for (fs::directory_iterator it(*directory_, error), end; !error && it != end;
         it.increment(error)) {
        const auto& old = it->path();
        if (old.extension() != ".journal") continue;
        const auto value = segment_number(old.stem().string());
        if (value && *value >= number) continue;  // this generation
        std::error_code remove_error;
        fs::remove(old, remove_error);
        if (remove_error) removed_all = false;
    }
    if (error || !removed_all || !clients::catalog::sync_directory(*directory_)) {
        throw storage_failure();
    }
}

}  // namespace quoravin::services::observability::journal
