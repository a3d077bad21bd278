// Tumbling windows of stream mappings: the window a record falls in, the window a poll is
// aggregating with the state the function returned, when it closes, and the payload of an
// invocation inside it. Plain values, safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/invocation/stream_source.hpp"

namespace quoravin::services::lambda::mappings::window {

using Record = std::shared_ptr<const invocation::SourceRecord>;

// The seconds t with start <= t < start + length, since the Unix epoch (UTC).
struct Window {
    std::int64_t start = 0;
    std::uint64_t length = 0;

    std::int64_t end() const { return start + static_cast<std::int64_t>(length); }
    // The window of `length` seconds that holds the second, rounded down (also before 1970).
    static Window holding(std::int64_t second, std::uint64_t length);
    // {"end": "...Z", "start": "...Z"}; a bound with no calendar date is null.
    nlohmann::json describe() const;
    bool operator==(const Window&) const = default;
};

// The whole seconds since the epoch of a record's creation, rounded down.
std::int64_t second_of(clock::WallTime time);

struct OpenWindow {
    Window window;
    // The last state the function returned in this window; {} when it opened.
    nlohmann::json state = nlohmann::json::object();

    // With records: the first is outside the window. Without: the shard ended, or now has
    // reached the window's end.
    bool closes_before(const invocation::SourceBatch& batch, clock::WallTime now) const;
    // The payload of an invocation in the window (no records and `final` for its last one).
    nlohmann::json event(const std::vector<Record>& records, std::string_view shard_id,
                         std::string_view arn, bool final) const;
};

// "%Y-%m-%dT%H:%M:%SZ" of seconds since the epoch; null outside years 0000 to 9999.
nlohmann::json utc_seconds(std::int64_t seconds);

}  // namespace quoravin::services::lambda::mappings::window
