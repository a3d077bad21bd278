/*
 * Writes points in time as RFC 3339 or HTTP date text and parses RFC 3339 back. All parsing goes
 * through parse_rfc3339_offset: parse_rfc3339_timestamp drops its offset, and parse_rfc3339
 * narrows that result to a nanosecond Instant. Text that is refused comes back as nullopt at each
 * level. The writers that start from epoch seconds share civil_second, while rfc3339 starts from
 * an Instant and keeps its last whole second per thread.
 */
#include "models/date_time.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace quoravin::models::date_time {

namespace {

using namespace std::chrono;

// Accepts exactly `width` ASCII digits, with no sign or space; a field running past the end gives
// nullopt, so callers need no length check of their own.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// `value` (0 to 10^width - 1) in exactly `width` (at most 9) decimal digits.
void append_digits(std::string& out, std::int64_t value, int width) {
    // Filled from the right, so leading zeros remain: 7 in width 3 gives "007".
    std::array<char, 9> digits{};
    for (int i = width - 1; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits.data(), static_cast<std::size_t>(width));
}

// The shortest exact fraction: none, or 3, 6 or 9 digits.
void append_fraction(std::string& out, std::int64_t nanos) {
    if (nanos == 0) return;
    out += '.';
    // Half a second, 500000000, gives ".500"; 1500 nanoseconds is no whole microsecond and gives
    // ".000001500".
    if (nanos % 1'000'000 == 0) {
        append_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
        append_digits(out, nanos / 1'000, 6);
    } else {
        append_digits(out, nanos, 9);
    }
}

}  // namespace

std::string rfc3339(Instant instant, Zone zone) {
    // The text of the whole second is kept per thread: callers ask many times a second.
    thread_local Instant kept_second = Instant::min();
    thread_local std::string kept_text;
    // floor rounds toward the past, also before 1970, so the fraction taken from this second is
    // never negative.
    const Instant second = floor<seconds>(instant);
    // The empty check forces the first call on each thread to build the text, whatever the initial
    // kept_second.
    if (second != kept_second || kept_text.empty()) {
        const auto day = floor<days>(instant);
        const year_month_day date{day};
        const hh_mm_ss<nanoseconds> time{instant - day};
        kept_text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()),
                                unsigned(date.month()), unsigned(date.day()),
                                time.hours().count(), time.minutes().count(),
                                time.seconds().count());
        // Set only after the text is built, so an exception while formatting cannot pair the new
        // second with the old text.
        kept_second = second;
    }
    std::string out;
    out.reserve(kept_text.size() + 16);
    out += kept_text;
    append_fraction(out, (instant - second).count());
    out += zone == Zone::Z ? "Z" : "+00:00";
    return out;
}

namespace {

// "YYYY-MM-DDTHH:MM:SS" of a whole second counted from the epoch.
std::string civil_second(std::int64_t local) {
    // Division truncates toward zero, so negatives are shifted first to round down: -1 gives day
    // -1 and second 86399, which is 1969-12-31T23:59:59.
    const std::int64_t day_number = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const std::int64_t second_of_day = local - day_number * 86400;
    const year_month_day date{sys_days{days{day_number}}};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()),
                       unsigned(date.month()), unsigned(date.day()), second_of_day / 3600,
                       second_of_day / 60 % 60, second_of_day % 60);
}

}  // namespace

std::string rfc3339_second(std::int64_t seconds) { return civil_second(seconds) + "Z"; }

std::string rfc3339_offset(const OffsetTimestamp& time) {
    // The offset is added to reach local time, the reverse of the subtraction in
    // parse_rfc3339_offset.
    std::string out = civil_second(time.utc.seconds + std::int64_t{time.offset_minutes} * 60);
    append_fraction(out, time.utc.nanos);
    // The sign is written separately, so hours and minutes are split from the magnitude: -90 gives
    // "-01:30", and -30 keeps its sign as "-00:30".
    const std::int32_t offset = time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes;
    out += fmt::format("{}{:02}:{:02}", time.offset_minutes < 0 ? '-' : '+', offset / 60,
                       offset % 60);
    return out;
}

std::optional<Timestamp> parse_rfc3339_timestamp(std::string_view text) {
    const auto parsed = parse_rfc3339_offset(text);
    if (!parsed) return std::nullopt;
    return parsed->utc;
}

std::optional<OffsetTimestamp> parse_rfc3339_offset(std::string_view text) {
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    // The digit checks come first: once the seconds field has parsed, the text has at least 19
    // characters and the separator indexes are in range. A second of 60 is accepted and counts as
    // the start of the next minute.
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' ||
        text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':' || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                              std::chrono::day(unsigned(*day))};
    // Refuses days that the month lacks, such as 2023-02-29.
    if (!date.ok()) return std::nullopt;
    std::size_t at = 19;
    std::int32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        const std::size_t first = ++at;
        // Weight of the first fraction digit, so ".5" gives 500000000. After nine digits it
        // reaches 0, and further digits are accepted but dropped.
        std::int32_t scale = 100'000'000;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
        }
        // A point must be followed by at least one digit.
        if (at == first) return std::nullopt;
    }
    std::int64_t offset = 0;
    // The zone is mandatory and must end the text: both branches compare against the exact
    // remaining length, so trailing characters are refused.
    if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') &&
               text[at + 3] == ':') {
        const auto zone_hour = digits(text, at + 1, 2), zone_minute = digits(text, at + 4, 2);
        if (!zone_hour || !zone_minute || *zone_hour > 23 || *zone_minute > 59) {
            return std::nullopt;
        }
        // The sign comes from the character, not from the hour, so "-00:30" gives -1800 seconds.
        offset = (*zone_hour * 60 + *zone_minute) * 60 * (text[at] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Local time minus offset gives UTC: 01:00:00+01:00 is midnight UTC.
    const std::int64_t seconds = std::int64_t{sys_days(date).time_since_epoch().count()} * 86400 +
                                 *hour * 3600 + *minute * 60 + *second - offset;
    return OffsetTimestamp{Timestamp{seconds, nanos}, static_cast<std::int32_t>(offset / 60)};
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
    const auto timestamp = parse_rfc3339_timestamp(text);
    // Nanoseconds since the epoch fit 64 bits only between the years 1678 and 2261.
    constexpr std::int64_t limit = INT64_MAX / 1'000'000'000 - 1;
    // The limit stops one second short of the largest whole second, leaving room to add the
    // nanoseconds below without overflow.
    if (!timestamp || timestamp->seconds > limit || timestamp->seconds < -limit) {
        return std::nullopt;
    }
    return Instant{nanoseconds(timestamp->seconds * 1'000'000'000 + timestamp->nanos)};
}

std::string http_date(Instant instant) {
    static constexpr std::array<std::string_view, 7> weekdays = {"Sun", "Mon", "Tue", "Wed",
                                                                 "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounding down to the day keeps the time of day non-negative before 1970 as well.
    const auto day = std::chrono::floor<std::chrono::days>(instant);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(instant - day)};
    const std::chrono::weekday weekday{day};
    // c_encoding counts from Sunday as 0, matching the table, while months count from 1 and need
    // the shift. The fixed tables keep the names English under any locale.
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", weekdays[weekday.c_encoding()],
                       static_cast<unsigned>(date.day()),
                       months[static_cast<unsigned>(date.month()) - 1],
                       static_cast<int>(date.year()), time.hours().count(), time.minutes().count(),
                       time.seconds().count());
}

}  // namespace quoravin::models::date_time
