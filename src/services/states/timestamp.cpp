#include "services/states/timestamp.hpp"

#include <fmt/format.h>

#include <string>

namespace quoravin::services::states::definition {
namespace {

using models::date_time::OffsetTimestamp;
using models::date_time::parse_rfc3339_offset;

// Why `text`, which the date reader refused, is not a timestamp.
std::string reason(std::string_view text) {
    if (text.size() > 10 && text[10] == ' ') return "the date and the time must be joined by T";
    if (parse_rfc3339_offset(std::string(text) + "T00:00:00Z")) return "it has a date but no time";
    if (parse_rfc3339_offset(std::string(text) + "Z"))
        return "it has no zone designator (Z or an offset such as +01:00)";
    return "expected an RFC 3339 date-time such as 2024-01-31T12:00:00Z";
}

}  // namespace

std::optional<OffsetTimestamp> read_timestamp(std::string_view text) {
    // The date and the time are joined by the letter T alone (the reader also takes a space).
    if (text.size() > 10 && text[10] == ' ') return std::nullopt;
    return parse_rfc3339_offset(text);
}

OffsetTimestamp timestamp(std::string_view text) {
    if (auto parsed = read_timestamp(text)) return *parsed;
    throw TimestampError(fmt::format("'{}' is not a timestamp: {}", text, reason(text)));
}

int compare_instants(const OffsetTimestamp& a, const OffsetTimestamp& b) {
    if (a.utc.seconds != b.utc.seconds) return a.utc.seconds < b.utc.seconds ? -1 : 1;
    if (a.utc.nanos != b.utc.nanos) return a.utc.nanos < b.utc.nanos ? -1 : 1;
    return 0;
}

}  // namespace quoravin::services::states::definition
