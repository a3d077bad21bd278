/*
 * Reads rate(...) and cron(...) expressions and computes the next instant after a given one, in
 * UTC. Schedule::parse picks the form by its prefix; a rate is reduced to a span in seconds, while
 * a cron has its fields turned into sorted lists of permitted values by field and bounds.
 * next_after then adds the span or walks the calendar day by day against those lists. Bad text
 * throws ScheduleError while parsing; later on, an empty result means that no further firing was
 * found.
 */
#include "services/events/schedule.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "models/utf8.hpp"

namespace quoravin::services::events::schedule {

namespace {

using namespace std::chrono;

const std::vector<std::string_view> no_names{};
// A name's value is its index plus the field's lowest value, so the order matters: JAN is 0 + 1.
const std::vector<std::string_view> month_names{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Sunday comes first and counts as 1, matching the weekday encoding plus one in next_cron.
const std::vector<std::string_view> weekday_names{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// Cron years lie here; outside these bounds (with the search horizon's margin) nothing fires.
constexpr std::uint32_t first_year = 1970;
constexpr std::uint32_t last_year = 2199;
// Longer than the 1461 days of a four-year leap cycle, so a 29 February schedule normally finds
// its next date.
constexpr int horizon_days = 1830;

// An accepted text has at least six characters, which keeps the length computed in inside from
// wrapping below zero. "rate()" passes here with an empty body and fails later.
bool wrapped(std::string_view expression, std::string_view opening) {
    return expression.size() > opening.size() && expression.substr(0, opening.size()) == opening &&
           expression.back() == ')';
}

// Needs text that wrapped has accepted: five characters go for "rate(" or "cron(" and a sixth for
// ")". "rate(5 minutes)" has 15, so nine remain: "5 minutes".
std::string_view inside(std::string_view expression) {
    return expression.substr(5, expression.size() - 6);
}

// Digits after an optional "+" (and, when `signed_value`, "-"), into `out`; false when the text
// is not that or does not fit.
template <class Integer>
bool decimal(std::string_view text, Integer& out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || (std::is_signed_v<Integer> && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    Integer value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const Integer digit = c - '0';
        if (__builtin_mul_overflow(value, Integer{10}, &value)) return false;
        // Negative numbers are built by subtracting, so the lowest signed value is reached without
        // overflow.
        if (negative ? __builtin_sub_overflow(value, digit, &value)
                     : __builtin_add_overflow(value, digit, &value)) {
            return false;
        }
    }
    out = value;
    return true;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The size test must come first: this form of std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
               return upper(x) == upper(y);
           });
}

std::string trimmed(std::string_view text) {
    return std::string(models::utf8::trim_white_space(text));
}

// Singular units go with 1 only: "1 minute" gives 60 seconds and "5 minutes" 300, while "1
// minutes" and "5 minute" are refused.
Rate rate(std::string_view expression) {
    // Trimmed before the search, so a leading blank is not taken for the gap between value and
    // unit.
    const auto text = trimmed(inside(expression));
    const auto space = text.find(' ');
    if (space == std::string::npos) throw ScheduleError("rate needs a value and a unit");
    std::int64_t value = 0;
    if (!decimal(std::string_view(text).substr(0, space), value) || value < 1) {
        throw ScheduleError("rate value must be a positive integer");
    }
    const auto unit = trimmed(std::string_view(text).substr(space + 1));
    std::int64_t scale = 0;
    if (value == 1) {
        scale = unit == "minute" ? 60 : unit == "hour" ? 3600 : unit == "day" ? 86400 : 0;
    } else {
        scale = unit == "minutes" ? 60 : unit == "hours" ? 3600 : unit == "days" ? 86400 : 0;
    }
    if (scale == 0) {
        throw ScheduleError("rate unit '" + unit + "' is not valid for value " +
                            std::to_string(value));
    }
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(value, scale, &seconds) || seconds > longest_rate_seconds) {
        throw ScheduleError("rate span is too large");
    }
    return {seconds};
}

// The text split at runs of Unicode white space.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    // Decoded to code points first, since white space outside ASCII takes several bytes in UTF-8.
    for (const char32_t c : models::utf8::decode_lossy(text)) {
        if (models::utf8::white_space(c)) {
            // exchange empties the word for the next one; further blanks in the same run find it
            // empty and add nothing.
            if (!word.empty()) out.push_back(std::exchange(word, {}));
            continue;
        }
        models::utf8::append(word, c);
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

Cron cron(std::string_view expression) {
    const auto fields = words(inside(expression));
    if (fields.size() != 6) throw ScheduleError("cron needs six fields");
    // True when both are "?" or neither is, the two cases refused.
    if ((fields[2] == "?") == (fields[4] == "?")) {
        throw ScheduleError("exactly one of day-of-month and day-of-week must be '?'");
    }
    Cron cron;
    cron.minutes = field(fields[0], 0, 59, no_names);
    cron.hours = field(fields[1], 0, 23, no_names);
    // Left unset for "?", which next_cron takes as no limit on the day of the month.
    if (fields[2] != "?") cron.days_of_month = field(fields[2], 1, 31, no_names);
    cron.months = field(fields[3], 1, 12, month_names);
    cron.days_of_week = optional(fields[4]);
    cron.years = field(fields[5], first_year, last_year, no_names);
    return cron;
}

// Binary search needs ascending values, which field produces.
bool has(const Values& values, std::uint32_t value) {
    return std::binary_search(values.begin(), values.end(), value);
}

// Days are tried in order, and within a day hours and minutes in ascending order, so the first hit
// is the earliest.
std::optional<Instant> next_cron(const Cron& cron, Instant t) {
    // Before these bounds the horizon reaches no cron year; after them no year is left. Both
    // keep the calendar arithmetic far from the limits of the instant.
    if (t < sys_days(year(first_year - 10) / 1 / 1) || t >= sys_days(year(last_year + 1) / 1 / 1)) {
        return std::nullopt;
    }
    // Strictly after t: both 12:00:00 and 12:00:30 give 12:01, so a firing at 12:00 does not find
    // itself again.
    const auto candidate = floor<minutes>(t) + minutes(1);
    const auto first_day = floor<days>(candidate);
    for (int offset = 0; offset < horizon_days; ++offset) {
        const auto day = first_day + days(offset);
        const year_month_day date(day);
        const auto y = static_cast<int>(date.year());
        if (y > static_cast<int>(last_year)) return std::nullopt;
        if (y < static_cast<int>(first_year) || !has(cron.years, static_cast<std::uint32_t>(y)))
            continue;
        if (!has(cron.months, static_cast<unsigned>(date.month()))) continue;
        if (cron.days_of_month && !has(*cron.days_of_month, static_cast<unsigned>(date.day()))) {
            continue;
        }
        if (cron.days_of_week && !has(*cron.days_of_week, weekday(day).c_encoding() + 1)) continue;
        for (const auto hour : cron.hours) {
            for (const auto minute : cron.minutes) {
                const auto at = day + hours(hour) + minutes(minute);
                // Matters on the first day only, where earlier times have already passed.
                if (at < candidate) continue;
                return time_point_cast<milliseconds>(at);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Names are tried before digits, so with lowest 1 "mar" is 1 + 2 = 3, and "3" is 3 as well. The
// range is not checked here; field does that for both ends together.
std::uint32_t bounds(std::string_view text, std::uint32_t lowest,
                     const std::vector<std::string_view>& names) {
    for (std::size_t place = 0; place < names.size(); ++place) {
        if (same_ignoring_ascii_case(text, names[place])) {
            return lowest + static_cast<std::uint32_t>(place);
        }
    }
    std::uint32_t value = 0;
    if (!decimal(text, value)) {
        throw ScheduleError("'" + std::string(text) + "' is not a valid cron value");
    }
    return value;
}

// Each comma-separated item is a value, a range or "*", with an optional step. For minutes,
// "10/15" runs from 10 to the top and gives 10, 25, 40, 55; "1-10/3" gives 1, 4, 7, 10; plain "5"
// gives only 5. An empty item, as in "1,,2", throws through bounds.
Values field(std::string_view text, std::uint32_t lowest, std::uint32_t highest,
             const std::vector<std::string_view>& names) {
    // Marks rather than a list, so that repeated items cost no memory.
    std::vector<bool> marked(highest - lowest + 1);
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        const auto item =
            text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        std::uint32_t step = 1;
        auto base = item;
        const auto slash = item.find('/');
        if (slash != std::string_view::npos) {
            // A zero step would keep the marking loop below from ever ending.
            if (!decimal(item.substr(slash + 1), step) || step == 0) {
                throw ScheduleError("bad step in '" + std::string(item) + "'");
            }
            base = item.substr(0, slash);
        }
        std::uint32_t first = lowest, last = highest;
        if (base != "*") {
            const auto dash = base.find('-');
            if (dash != std::string_view::npos) {
                first = bounds(base.substr(0, dash), lowest, names);
                last = bounds(base.substr(dash + 1), lowest, names);
            } else {
                first = bounds(base, lowest, names);
                last = slash != std::string_view::npos ? highest : first;
            }
        }
        // Also keeps value - lowest inside marked. A range cannot wrap round: FRI-MON is 6-2 and
        // is refused.
        if (last > highest || first < lowest || last < first) {
            throw ScheduleError("'" + std::string(item) + "' is outside " + std::to_string(lowest) +
                                "-" + std::to_string(highest));
        }
        // In 64 bits, so that a step near the 32-bit limit ends instead of wrapping.
        for (std::uint64_t value = first; value <= last; value += step)
            marked[value - lowest] = true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    Values values;
    // Reading the marks upwards yields sorted values without duplicates: "3,1,3" becomes 1, 3.
    for (std::uint32_t value = lowest; value <= highest; ++value) {
        if (marked[value - lowest]) values.push_back(value);
    }
    return values;
}

// Serves the day-of-week field: MON-FRI becomes 2 to 6, and an empty result puts no limit on the
// weekday.
std::optional<Values> optional(std::string_view text) {
    if (text == "?") return std::nullopt;
    return field(text, 1, 7, weekday_names);
}

// The prefixes are case-sensitive and nothing may stand around the expression, so "Rate(5
// minutes)" and a leading blank are refused.
Schedule Schedule::parse(std::string_view expression) {
    if (wrapped(expression, "rate(")) return {rate(expression)};
    if (wrapped(expression, "cron(")) return {cron(expression)};
    throw ScheduleError("'" + std::string(expression) + "' is neither rate(...) nor cron(...)");
}

// A rate has no fixed anchor: it counts from t, so the caller's choice of t sets the rhythm. A sum
// that overflows counts as no further firing.
std::optional<Instant> Schedule::next_after(Instant t) const {
    if (const auto* every = std::get_if<Rate>(&form)) {
        // A span is at most longest_rate_seconds, so its milliseconds fit.
        std::int64_t at = 0;
        if (__builtin_add_overflow(t.time_since_epoch().count(), every->seconds * 1000, &at)) {
            return std::nullopt;
        }
        return Instant(milliseconds(at));
    }
    return next_cron(std::get<Cron>(form), t);
}

}  // namespace quoravin::services::events::schedule
