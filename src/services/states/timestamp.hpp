// The one reader of timestamps that definitions and choice rules share: RFC 3339 date-times
// with a zone designator, kept with their offset. A pure function, safe from any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>

#include "models/date_time.hpp"

namespace quoravin::services::states::definition {

// A text that is not a timestamp; what() is "'{text}' is not a timestamp: {reason}".
class TimestampError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads a full date, "T", a time with optional fraction and "Z" or a numeric offset. A date
// alone, a time without a zone, or any other form throws TimestampError.
models::date_time::OffsetTimestamp timestamp(std::string_view text);

// The same reader without the message, for run-time checks where a non-timestamp is simply
// not one (IsTimestamp, timestamp comparisons).
std::optional<models::date_time::OffsetTimestamp> read_timestamp(std::string_view text);

// Orders two date-times as instants, their offsets applied: negative, zero or positive.
int compare_instants(const models::date_time::OffsetTimestamp& a,
                     const models::date_time::OffsetTimestamp& b);

}  // namespace quoravin::services::states::definition
