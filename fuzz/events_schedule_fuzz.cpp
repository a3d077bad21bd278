// Reads the input after its first eight bytes as a schedule expression and asks whatever parses
// for its next firings from the instant those bytes give (and from the extremes of the instant).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "services/events/schedule.hpp"

namespace schedule = quoravin::services::events::schedule;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::int64_t millis = 0;
    std::memcpy(&millis, data, sizeof millis);
    const std::string_view text(reinterpret_cast<const char*>(data) + 8, size - 8);
    schedule::Schedule parsed;
    try {
        parsed = schedule::Schedule::parse(text);
    } catch (const schedule::ScheduleError&) {
        return 0;
    }
    using std::chrono::milliseconds;
    for (const auto from : {millis, std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max()}) {
        auto at = std::optional(schedule::Instant(milliseconds(from)));
        // A few firings in a row, each later than the one before.
        for (int i = 0; i < 3 && at; ++i) {
            const auto next = parsed.next_after(*at);
            if (next && *next <= *at) __builtin_trap();
            at = next;
        }
    }
    return 0;
}
