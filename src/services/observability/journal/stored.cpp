#include "services/observability/journal/stored.hpp"

#include "models/date_time.hpp"

namespace quoravin::services::observability::journal {

bool StoredRecord::pending() const {
    for (const auto& receipt : head_.receipts) {
        if (receipt.pending()) return true;
    }
    return false;
}

bool StoredRecord::owed() const {
    for (const auto& receipt : head_.receipts) {
        if (!receipt.delivered) return true;
    }
    return false;
}

std::string StoredRecord::payload_text() const {
    if (!place_.segment) return place_.text;
    return place_.segment->read(place_.offset, place_.length);
}

RecordPtr StoredRecord::record() const {
    auto out = std::make_shared<Record>();
    out->sequence = head_.sequence;
    out->id = head_.id;
    out->created_ms = head_.created_ms;
    out->kind = head_.kind;
    out->payload = nlohmann::json::parse(payload_text());
    out->intent = head_.intent;
    out->receipts = head_.receipts;
    return out;
}

std::shared_ptr<const StoredRecord> StoredRecord::with_receipts(
    std::vector<DeliveryReceipt> receipts) const {
    auto head = head_;
    head.receipts = std::move(receipts);
    return std::make_shared<const StoredRecord>(std::move(head), place_, frame_cost_,
                                                event_time_ms_, ticket_, changed_state_);
}

std::shared_ptr<const StoredRecord> StoredRecord::moved(Place place, std::uint32_t frame_cost,
                                                        std::uint64_t ticket) const {
    return std::make_shared<const StoredRecord>(head_, std::move(place), frame_cost,
                                                event_time_ms_, ticket, changed_state_);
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
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch())
        .count();
}

}  // namespace quoravin::services::observability::journal
