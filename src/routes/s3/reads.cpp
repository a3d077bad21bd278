/*
 * Decides whether a read goes ahead and which bytes it covers, from header text and a stored
 * record. `parse_date` runs a `Cursor` over a date from left to right, and `conditional` compares
 * the result with the record's modification time in whole seconds. Header text that does not read
 * comes back as none, which the callers take as if the header were absent. A refusal is thrown as
 * an `AwsError`, while "not modified" is an ordinary return value. Nothing is kept between calls.
 */
#include "routes/s3/reads.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>

#include "models/utf8.hpp"

namespace quoravin::routes::s3::reads {

namespace {

using namespace std::string_view_literals;

// ---- RFC 2822 dates

struct Cursor {
    // The part not read yet. The methods shorten it from the front and copy nothing, so the
    // caller's text must outlive the cursor and the words taken from it.
    std::string_view text;

    void skip_blanks() {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
    }
    // The leading run of ASCII letters.
    std::string_view word() {
        // With no letter in front the word is empty and nothing is consumed; an empty word matches
        // no table entry, so the caller's lookup fails.
        std::size_t n = 0;
        while (n < text.size() && std::isalpha(static_cast<unsigned char>(text[n]))) ++n;
        auto result = text.substr(0, n);
        text.remove_prefix(n);
        return result;
    }
    // The leading run of at most `max` digits, and how many there were.
    std::optional<int> number(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
        std::size_t n = 0;
        int value = 0;
        // Callers pass a `max` of at most 4, which keeps `value` far below the limit of an int.
        while (n < text.size() && n < max && text[n] >= '0' && text[n] <= '9') {
            value = value * 10 + (text[n] - '0');
            ++n;
        }
        // A digit left over after `max` digits refuses the whole run instead of splitting it: with
        // (2, 2), "140" is none, not 14 followed by "0". On failure the text stays where it was.
        if (n < min || (n < text.size() && text[n] >= '0' && text[n] <= '9')) return std::nullopt;
        text.remove_prefix(n);
        if (count) *count = n;
        return value;
    }
    bool take(char c) {
        if (text.empty() || text.front() != c) return false;
        text.remove_prefix(1);
        return true;
    }
};

bool iequal(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from
    // `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <std::size_t N>
std::optional<unsigned> index_of(const std::array<std::string_view, N>& names,
                                 std::string_view name) {
    for (unsigned i = 0; i < N; ++i) {
        if (iequal(names[i], name)) return i;
    }
    return std::nullopt;
}

// Sunday comes first so that an index equals the `c_encoding` of std::chrono::weekday, which
// `parse_date` compares it with.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// Indexes start at 0; `parse_date` adds 1 to get the calendar month.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The zone's offset east of UTC in minutes.
std::optional<int> zone_offset(Cursor& cursor) {
    if (!cursor.text.empty() && (cursor.text.front() == '+' || cursor.text.front() == '-')) {
        const int sign = cursor.text.front() == '-' ? -1 : 1;
        cursor.text.remove_prefix(1);
        const auto hhmm = cursor.number(4, 4);
        // Four digits are read as one number and split: "+0530" gives 530, so 5 hours and 30
        // minutes, 330 in total. "+2400" is refused because its hour part is 24.
        if (!hhmm || *hhmm / 100 > 23 || *hhmm % 100 > 59) return std::nullopt;
        return sign * (*hhmm / 100 * 60 + *hhmm % 100);
    }
    const auto name = cursor.word();
    static constexpr std::array<std::pair<std::string_view, int>, 11> named = {{
        {"UT", 0},
        {"GMT", 0},
        {"UTC", 0},
        {"EST", -5 * 60},
        {"EDT", -4 * 60},
        {"CST", -6 * 60},
        {"CDT", -5 * 60},
        {"MST", -7 * 60},
        {"MDT", -6 * 60},
        {"PST", -8 * 60},
        {"PDT", -7 * 60},
    }};
    for (const auto& [zone, offset] : named) {
        if (iequal(zone, name)) return offset;
    }
    // Military zones carry no reliable meaning and are read as UTC, as the standard advises.
    if (name.size() == 1 && !iequal(name, "J")) return 0;
    // Reached by "J", by unknown names and by an empty word, so a date without a zone does not
    // read.
    return std::nullopt;
}

// ---- Ranges

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    // std::from_chars accepts no plus sign, so one is removed here; a second one fails the digit
    // check below.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number past 64 bits, such as 18446744073709551616, ends here as none, and `parse_range`
    // then ignores the header instead of refusing the request.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

AwsError unsatisfiable() {
    return AwsError("InvalidRange", "The requested range is not satisfiable", 416);
}

// Rounds down, so a record modified at 37.250 seconds compares equal to a date naming second 37.
// Without this, a client sending back the date it was given would look out of date.
std::int64_t unix_seconds(models::date_time::Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

}  // namespace

bool etag_matches(std::string_view header, std::string_view etag) {
    while (true) {
        // When no comma is left, `find` gives npos and `substr(0, npos)` takes the whole remainder
        // as the last piece.
        const auto comma = header.find(',');
        const auto piece = models::utf8::trim_white_space(header.substr(0, comma));
        if (piece == "*" || piece == etag) return true;
        if (comma == std::string_view::npos) return false;
        header.remove_prefix(comma + 1);
    }
}

std::optional<std::int64_t> parse_date(std::string_view text) {
    Cursor cursor{text};
    cursor.skip_blanks();
    std::optional<unsigned> weekday;
    // The day name is optional, but once a letter is seen both a known name and its comma are
    // required.
    if (!cursor.text.empty() && std::isalpha(static_cast<unsigned char>(cursor.text.front()))) {
        weekday = index_of(kWeekdays, cursor.word());
        if (!weekday) return std::nullopt;
        cursor.skip_blanks();
        if (!cursor.take(',')) return std::nullopt;
        cursor.skip_blanks();
    }
    // Day, month, year and hour are read without stopping at a failure; the joint check further
    // down refuses the text if one of them is missing.
    const auto day = cursor.number(1, 2);
    cursor.skip_blanks();
    const auto month = index_of(kMonths, cursor.word());
    cursor.skip_blanks();
    std::size_t year_digits = 0;
    auto year = cursor.number(2, 4, &year_digits);
    cursor.skip_blanks();
    const auto hour = cursor.number(2, 2);
    if (!day || !month || !year || !hour || !cursor.take(':')) return std::nullopt;
    const auto minute = cursor.number(2, 2);
    if (!minute) return std::nullopt;
    int second = 0;
    // Seconds may be left out: "14:03 GMT" reads as 14:03:00.
    if (cursor.take(':')) {
        const auto given = cursor.number(2, 2);
        if (!given) return std::nullopt;
        second = *given;
    }
    cursor.skip_blanks();
    const auto offset = zone_offset(cursor);
    cursor.skip_blanks();
    // Text left after the zone makes the date unreadable, so "GMT x" is refused.
    if (!offset || !cursor.text.empty()) return std::nullopt;
    // Two-digit years are 1950 to 2049, three-digit ones count from 1900.
    if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
    // The digit count decides, not the value: "126" becomes 2026, while a year written with four
    // digits is taken as it stands.
    if (year_digits == 3) *year += 1900;
    if (*hour > 23 || *minute > 59 || second > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month + 1),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Must come before the conversion to days, which would turn 31 November into 1 December
    // instead of failing.
    if (!date.ok()) return std::nullopt;
    const std::chrono::sys_days days(date);
    // The day name is checked against the date as written, before the zone offset is applied. The
    // offset is then subtracted, so 15:03:37 +0100 and 14:03:37 GMT give the same second.
    if (weekday && std::chrono::weekday(days).c_encoding() != *weekday) return std::nullopt;
    // A leap second reads as the last second of its minute.
    return std::int64_t{days.time_since_epoch().count()} * 86400 + *hour * 3600 + *minute * 60 +
           std::min(second, 59) - std::int64_t{*offset} * 60;
}

Precondition conditional(const AwsRequest& request, const models::s3::Object& object) {
    const auto if_match = request.header("if-match");
    const auto if_none_match = request.header("if-none-match");
    const auto failed = [] {
        return AwsError("PreconditionFailed", "At least one precondition failed", 412);
    };
    // A failed If-Match throws before If-None-Match is looked at, so 412 wins over 304 when both
    // would apply.
    if (if_match && !etag_matches(*if_match, object.etag)) throw failed();
    if (if_none_match && etag_matches(*if_none_match, object.etag)) {
        return Precondition::NotModified;
    }
    const std::int64_t modified = unix_seconds(object.modified);
    if (!if_match) {
        if (const auto value = request.header("if-unmodified-since")) {
            // Strictly later: a date equal to the record's second passes. An unreadable date
            // leaves `date` empty and the check is skipped.
            if (const auto date = parse_date(*value); date && modified > *date) throw failed();
        }
    }
    if (!if_none_match) {
        if (const auto value = request.header("if-modified-since")) {
            if (const auto date = parse_date(*value); date && modified <= *date) {
                return Precondition::NotModified;
            }
        }
    }
    return Precondition::Proceed;
}

std::optional<Range> parse_range(std::string_view value, std::uint64_t size) {
    // The unit is compared with its case, and a list of ranges is not served in parts; both lead
    // to the whole object.
    if (!value.starts_with("bytes=") || value.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto rest = value.substr(6);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first_text = rest.substr(0, dash);
    const auto last_text = rest.substr(dash + 1);
    std::optional<std::uint64_t> first, last;
    // An empty side stays absent, which is allowed for one of the two; a side with text that is
    // not a number drops the header.
    if (!first_text.empty() && !(first = unsigned_decimal(first_text))) return std::nullopt;
    if (!last_text.empty() && !(last = unsigned_decimal(last_text))) return std::nullopt;
    Range range;
    // The last position is inclusive in the header and `end` is exclusive, hence the 1 added:
    // "2-4" gives [2, 5). The largest 64-bit value is left as it is, since adding 1 would wrap to
    // 0. `min` cuts "2-400" of 10 bytes to [2, 10).
    if (first) {
        range.start = *first;
        range.end =
            !last ? size
                  : std::min(size, *last == std::numeric_limits<std::uint64_t>::max() ? *last
                                                                                      : *last + 1);
    } else {
        if (!last) return std::nullopt;
        // A suffix longer than the object takes all of it: of 10 bytes, "-3" starts at 7 and "-30"
        // at 0. The test avoids an unsigned subtraction below zero.
        range.start = *last > size ? 0 : size - *last;
        range.end = size;
    }
    // Catches a start past the end, a reversed pair ("5-3" gives [5, 4)), the suffix "-0", which
    // starts at `size`, and a range of an empty object. Callers may therefore rely on `end` being
    // greater than `start`.
    if (range.start >= size || range.start >= range.end) throw unsatisfiable();
    return range;
}

}  // namespace quoravin::routes::s3::reads
