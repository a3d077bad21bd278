/*
 * Places tumbling windows as half-open stretches of whole seconds aligned to the Unix epoch, tells
 * when the open one is over and builds the payload of an invocation inside it. Times and window
 * starts are both rounded down, so moments before 1970 follow the same rule as later ones.
 */
#include "services/lambda/mappings/window.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

namespace quoravin::services::lambda::mappings::window {

namespace {

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    auto quotient = value / divisor;
    // Integer division truncates toward zero, so an inexact negative quotient is lowered by one:
    // -1 / 60 gives 0 and becomes -1.
    if (value % divisor != 0 && (value < 0) != (divisor < 0)) --quotient;
    return quotient;
}

}  // namespace

Window Window::holding(std::int64_t second, std::uint64_t length) {
    const auto size = static_cast<std::int64_t>(length);
    // The length is the divisor and must be above zero. Second 125 with length 60 gives 2 * 60 =
    // 120, a window up to but not including 180.
    return Window{floor_div(second, size) * size, length};
}

nlohmann::json Window::describe() const {
    return nlohmann::json{{"start", utc_seconds(start)}, {"end", utc_seconds(end())}};
}

std::int64_t second_of(clock::WallTime time) {
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

nlohmann::json utc_seconds(std::int64_t seconds) {
    using namespace std::chrono;
    // Years 0000..9999 only: beyond them the four-digit form does not hold.
    constexpr std::int64_t lowest = -62167219200;  // 0000-01-01T00:00:00Z
    constexpr std::int64_t highest = 253402300799;  // 9999-12-31T23:59:59Z
    if (seconds < lowest || seconds > highest) return nullptr;
    // Rounding down to the day keeps the rest within 0..86399 for negative seconds too: -1 falls
    // on 1969-12-31 with 86399 left, which prints as 23:59:59.
    const auto day = floor<days>(sys_seconds{std::chrono::seconds(seconds)});
    const year_month_day date{day};
    const auto rest = seconds - duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(rest / 3600),
                  int(rest / 60 % 60), int(rest % 60));
    return std::string(text);
}

bool OpenWindow::closes_before(const invocation::SourceBatch& batch, clock::WallTime now) const {
    // Records are judged before the shard's end: an ended shard whose first record still falls
    // inside keeps the window open, and the clock has no say.
    if (!batch.records.empty()) {
        const auto first = second_of(batch.records.front()->created);
        return first < window.start || first >= window.end();
    }
    if (batch.ended) return true;
    return second_of(now) >= window.end();
}

nlohmann::json OpenWindow::event(const std::vector<Record>& records, std::string_view shard_id,
                                 std::string_view arn, bool final) const {
    // Starts as an empty array, so an invocation without records carries [] and not null.
    auto listed = nlohmann::json::array();
    for (const auto& record : records) listed.push_back(record->event);
    return nlohmann::json{{"Records", std::move(listed)},
                          {"eventSourceARN", arn},
                          {"isFinalInvokeForWindow", final},
                          {"isWindowTerminatedEarly", false},
                          {"shardId", shard_id},
                          {"state", state},
                          {"window", window.describe()}};
}

}  // namespace quoravin::services::lambda::mappings::window
