/*
 * Writes a table's changes to its stream log and moves the stream through its statuses. `prepare`
 * builds the record ahead of the table change; `record` then numbers and appends it under the
 * log's lock. Writing and `catch_up` first advance the log to the clock's time, which rotates and
 * trims its shards.
 */
#include "services/dynamodb/stream_log/handle.hpp"

#include "services/dynamodb/stream_log/records.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::streams {

StreamHandle::StreamHandle(log::SharedLog log, std::shared_ptr<Registry> registry,
                           clock::ClockHandle clock, log::SharedSequence sequence)
    : log_(std::move(log)),
      registry_(std::move(registry)),
      clock_(std::move(clock)),
      sequence_(std::move(sequence)) {}

std::optional<PendingRecord> StreamHandle::prepare(const models::dynamodb::Change& change) const {
    if (!change.effective()) return std::nullopt;
    return records::prepared(log_->origin(), change);
}

void StreamHandle::record(PendingRecord pending, footprint::Charge* from) const {
    auto locked = log::lock(log_);
    const auto now = clock_->now();
    // Runs before the open check and before the record's number is drawn: a rotation draws the new
    // shard's starting number first, so the record's comes after it.
    locked->advance(now, *sequence_);
    if (locked->shards.empty() || !locked->shards.back().is_open()) return;
    // Drawn under the log's lock, so that append order and number order agree.
    records::stamp(*pending, locked->origin.arn, log::draw(*sequence_), now);
    // Read now because the append moves `pending` away.
    const auto bytes = pending->size_bytes;
    locked->shards.back().append(std::move(pending));
    if (from != nullptr) from->hand_over(locked->charge, bytes);
    locked->charge.hold(locked->bytes());
}

bool StreamHandle::catch_up() const {
    auto locked = log::lock(log_);
    const auto before = locked->charge.held();
    locked->advance(clock_->now(), *sequence_);
    // Advancing adds no records, so a smaller held amount means some were dropped.
    return locked->charge.held() < before;
}

void StreamHandle::record(const models::dynamodb::Change& change) const {
    if (auto pending = prepare(change)) record(std::move(*pending));
}

void StreamHandle::settle() const {
    auto locked = log::lock(log_);
    if (locked->status == StreamStatus::ENABLING) locked->status = StreamStatus::ENABLED;
    if (locked->status == StreamStatus::DISABLING) locked->status = StreamStatus::DISABLED;
}

void StreamHandle::disable() const {
    const auto now = clock_->now();
    {
        auto locked = log::lock(log_);
        // A repeated call stops here, keeping the first closing time and adding no second registry
        // entry.
        if (locked->disabled_at) return;
        if (!locked->shards.empty() && locked->shards.back().is_open()) {
            locked->shards.back().close(now);
        }
        locked->status = StreamStatus::DISABLING;
        locked->disabled_at = now;
    }
    // Taken after the log's lock is released. The lock order is registry before log, so holding
    // both here could deadlock.
    std::lock_guard registry(registry_->mutex);
    registry_->expiring.emplace(now + log::retention, log_);
}

}  // namespace quoravin::services::dynamodb::streams
