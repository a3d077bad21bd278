// RFC 3339 date-times of stored records and events: written in UTC with the shortest exact
// fraction (none, 3, 6 or 9 digits), read back from any RFC 3339 text. Free functions without
// state; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::date_time {

// A UTC instant with nanosecond resolution (the clock's wall time).
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// How the UTC zone is written: "Z", or numerically as "+00:00".
enum class Zone { Z, Numeric };

// "2024-05-01T12:00:00.250Z": the fraction only when the nanoseconds are not zero, with 3 digits
// for whole milliseconds, else 6 for whole microseconds, else 9.
std::string rfc3339(Instant instant, Zone zone = Zone::Z);

// A point in time as whole seconds since the Unix epoch and the nanoseconds past them (0 to
// 999999999); wide enough for every four-digit year.
struct Timestamp {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" into UTC; the "T" may also be "t" or a space
// and the "Z" "z". Digits beyond nanoseconds are dropped. Nothing when the text is not such a
// date-time.
std::optional<Timestamp> parse_rfc3339_timestamp(std::string_view text);

// A date-time as it was written: the instant and the offset from UTC it was written in.
struct OffsetTimestamp {
    Timestamp utc;
    std::int32_t offset_minutes = 0;  // "Z" reads as 0
};

// parse_rfc3339_timestamp keeping the offset.
std::optional<OffsetTimestamp> parse_rfc3339_offset(std::string_view text);

// "2030-01-01T00:00:00.500+02:00": the time in its own offset, the fraction as rfc3339 writes
// it, and the offset always numeric (a zero offset as "+00:00", never "Z").
std::string rfc3339_offset(const OffsetTimestamp& time);

// "2030-01-01T00:00:00Z": the whole second `seconds` after the epoch in UTC, without a
// fraction, for any four-digit year.
std::string rfc3339_second(std::int64_t seconds);

// The same, nothing also when the time lies outside the range of Instant (1678 to 2261).
std::optional<Instant> parse_rfc3339(std::string_view text);

// "Tue, 15 Dec 2026 14:03:37 GMT": the HTTP date of the instant's second, in UTC, written
// without the C locale.
std::string http_date(Instant instant);

}  // namespace quoravin::models::date_time
