/*
 * Turns stored records back into heads, payload text or full records, and builds the versions that
 * replace them. A record never changes in place: new receipts go around the same shared core,
 * while a moved frame gets a new core. The payload is reached through its place, which is either
 * text in memory or a span of a segment.
 */
#include "services/observability/journal/stored.hpp"

#include "models/date_time.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::observability::journal {

bool StoredRecord::pending() const {
    for (const auto& receipt : receipts_) {
        if (receipt.pending()) return true;
    }
    return false;
}

// Counts a dead-lettered receipt as well, which pending() leaves out. A record without receipts is
// neither pending nor owed.
bool StoredRecord::owed() const {
    for (const auto& receipt : receipts_) {
        if (!receipt.delivered) return true;
    }
    return false;
}

RecordHead StoredRecord::head() const {
    return RecordHead{core_->sequence, core_->id, core_->created_ms, core_->kind, core_->intent,
                      receipts_};
}

std::string StoredRecord::payload_text() const {
    const auto& place = core_->place;
    if (!place.segment) return place.text;
    return place.segment->read(place.offset, place.length);
}

RecordPtr StoredRecord::record() const {
    auto out = std::make_shared<Record>();
    out->sequence = core_->sequence;
    out->id = core_->id;
    out->created_ms = core_->created_ms;
    out->kind = core_->kind;
    // Nothing is cached, so each call reads the text and parses it again.
    out->payload = models::json::parse(payload_text(), {.max_depth = models::json::record_depth});
    out->intent = core_->intent;
    out->receipts = receipts_;
    return out;
}

std::shared_ptr<const StoredRecord> StoredRecord::with_receipts(
    std::vector<DeliveryReceipt> receipts) const {
    return std::make_shared<const StoredRecord>(core_, std::move(receipts));
}

std::shared_ptr<const StoredRecord> StoredRecord::moved(Place place, std::uint32_t frame_cost,
                                                        std::uint64_t ticket) const {
    // head() copies the members and the receipts because the core is const and may be shared. The
    // result has its own core, so shares_frame() is false between it and this record.
    return std::make_shared<const StoredRecord>(head(), std::move(place), frame_cost,
                                                core_->event_time_ms, ticket, core_->changed_state);
}

std::optional<std::int64_t> event_time_ms(const nlohmann::json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto time = payload.find("eventTime");
    if (time == payload.end() || !time->is_string()) return std::nullopt;
    return event_time_ms(time->get_ref<const std::string&>());
}

std::optional<std::int64_t> event_time_ms(const std::string& event_time) {
    auto instant = models::date_time::parse_rfc3339(event_time);
    if (!instant) return std::nullopt;
    // The cast drops what is below a millisecond: 1.2345 s after the epoch gives 1234.
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch())
        .count();
}

}  // namespace quoravin::services::observability::journal
