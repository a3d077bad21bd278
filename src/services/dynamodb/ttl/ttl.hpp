// The time-to-live setting of one table as its TableState keeps it (attribute, status, the time
// of the last accepted change) and the pure rule that turns a TimeToLiveSetting into the
// next setting. Plain values and pure functions; safe from any thread.
#pragma once

#include <optional>

#include "models/dynamodb/names.hpp"
#include "models/dynamodb/settings.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::ttl {

// "ValidationException" "TimeToLive is active on a different AttributeName: current
// AttributeName is {current}".
AwsError ttl_on_other_attribute(std::string_view current);

using models::dynamodb::settings::TimeToLiveDescription;

// Changes closer together than this are refused.
inline constexpr std::chrono::seconds change_interval{3600};

struct TtlRecord {
    std::optional<AttributeName> attribute_name;
    TimeToLiveStatus status = TimeToLiveStatus::DISABLED;
    std::optional<clock::WallTime> last_change;

    TimeToLiveDescription described() const { return {attribute_name, status}; }
    // The attribute whose values the table's expiry index follows: set while ENABLING or
    // ENABLED.
    std::optional<AttributeName> watched() const;
    bool operator==(const TtlRecord&) const = default;
};

// The record after `setting` is accepted at `now`, or the "ValidationException" that
// refuses it (the state checks come before the interval check).
TtlRecord updated(const TtlRecord& current, const TimeToLiveSetting& setting,
                  clock::WallTime now);

// What the settle task makes of a record whose status is still `installed`: ENABLING turns
// ENABLED, DISABLING turns DISABLED without an attribute; anything else stays.
TtlRecord settled(TtlRecord record, TimeToLiveStatus installed);

}  // namespace quoravin::services::dynamodb::ttl
