/*
 * Holds the rules by which a table's time-to-live record changes. An accepted request moves it to
 * ENABLING or DISABLING and stamps the time; a later settling step completes the move to ENABLED
 * or DISABLED. Both steps return a new record and leave storing it to the caller.
 */
#include "services/dynamodb/ttl/ttl.hpp"

#include <string>

namespace quoravin::services::dynamodb::ttl {

AwsError ttl_on_other_attribute(std::string_view current) {
    return AwsError("ValidationException",
                    "TimeToLive is active on a different AttributeName: current AttributeName is " +
                        std::string(current),
                    400);
}

namespace {

AwsError ttl_refusal(std::string_view text) {
    return AwsError("ValidationException", std::string(text), 400);
}

// DISABLING counts as inactive, so a table can be enabled again, even on another attribute, before
// the disabling has settled.
bool ttl_active(TimeToLiveStatus status) {
    return status == TimeToLiveStatus::ENABLING || status == TimeToLiveStatus::ENABLED;
}

}  // namespace

std::optional<AttributeName> TtlRecord::watched() const {
    // A DISABLING record still carries its attribute name, so the status has to decide.
    if (!ttl_active(status)) return std::nullopt;
    return attribute_name;
}

TtlRecord updated(const TtlRecord& current, const TimeToLiveSetting& setting,
                  clock::WallTime now) {
    TtlRecord next = current;
    if (setting.enabled) {
        if (current.attribute_name && ttl_active(current.status)) {
            if (*current.attribute_name == setting.attribute_name) {
                throw ttl_refusal("TimeToLive is already enabled");
            }
            throw ttl_on_other_attribute(*current.attribute_name);
        }
        next.attribute_name = setting.attribute_name;
        next.status = TimeToLiveStatus::ENABLING;
    } else {
        if (!ttl_active(current.status)) throw ttl_refusal("TimeToLive is already disabled");
        if (current.attribute_name && *current.attribute_name != setting.attribute_name) {
            throw ttl_on_other_attribute(*current.attribute_name);
        }
        // The name is kept for now, so the record can still be described with it; settling clears
        // it.
        next.status = TimeToLiveStatus::DISABLING;
    }
    // The comparison is strict: 3599 seconds after the last change is refused, 3600 is accepted. A
    // record that was never changed has no time to compare and passes.
    if (current.last_change && now - *current.last_change < change_interval) {
        throw ttl_refusal("Time to live has been modified multiple times within a fixed interval");
    }
    // Reached by accepted changes only, so refused attempts do not extend the wait.
    next.last_change = now;
    return next;
}

TtlRecord settled(TtlRecord record, TimeToLiveStatus installed) {
    // A different status means another change came after the one being settled, and that change
    // has its own settling.
    if (record.status != installed) return record;
    if (installed == TimeToLiveStatus::ENABLING) {
        record.status = TimeToLiveStatus::ENABLED;
    } else if (installed == TimeToLiveStatus::DISABLING) {
        record.status = TimeToLiveStatus::DISABLED;
        record.attribute_name.reset();
    }
    return record;
}

}  // namespace quoravin::services::dynamodb::ttl
