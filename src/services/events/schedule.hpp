// Schedule expressions of scheduled rules: "rate(<value> <unit>)" and six-field
// "cron(<minutes> <hours> <day-of-month> <month> <day-of-week> <year>)", all in UTC, and the next
// firing after an instant. Schedules are immutable values, safe to share between threads;
// parsing and `next_after` are pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoravin::services::events::schedule {

// An instant in UTC, in whole milliseconds since the Unix epoch.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// An expression that does not read; `what()` is the reason, which callers wrap
// ("Parameter ScheduleExpression is not valid: ...").
class ScheduleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The longest span a rate may have, in seconds.
inline constexpr std::int64_t longest_rate_seconds = 9'223'372'036'854'775;

// A set of values of one cron field, in ascending order, never empty.
using Values = std::vector<std::uint32_t>;

struct Rate {
    std::int64_t seconds = 60;  // at least 60
};

struct Cron {
    Values minutes;                       // 0-59
    Values hours;                         // 0-23
    std::optional<Values> days_of_month;  // 1-31; none for "?"
    Values months;                        // 1-12
    std::optional<Values> days_of_week;   // 1-7, Sunday 1; none for "?"
    Values years;                         // 1970-2199
};

class Schedule {
  public:
    // Throws ScheduleError with the reason.
    static Schedule parse(std::string_view expression);

    // The first firing after `t`: a rate one span later; a cron in a later minute than `t`,
    // within 1,830 days from its date. None when there is no such instant (or it would not be
    // representable).
    std::optional<Instant> next_after(Instant t) const;

    std::variant<Rate, Cron> form;
};

// One cron field: items separated by ",", each "*", a value or a range "a-b", with an optional
// "/step"; values are numbers or, when `names` is given, names (ASCII case ignored) standing for
// `lowest` plus their place in it. Throws ScheduleError.
Values field(std::string_view text, std::uint32_t lowest, std::uint32_t highest,
             const std::vector<std::string_view>& names);

// One value of a field: a name or an unsigned 32-bit decimal number. Throws ScheduleError.
std::uint32_t bounds(std::string_view text, std::uint32_t lowest,
                     const std::vector<std::string_view>& names);

// The day-of-week field: none for "?", else its values. Throws ScheduleError.
std::optional<Values> optional(std::string_view text);

}  // namespace quoravin::services::events::schedule
