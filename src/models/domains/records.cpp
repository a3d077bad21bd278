/*
 * Checks domain names and does calendar arithmetic on instants. A name is judged in two separate
 * steps: parse normalises it and checks its shape, while supported looks only at its last label,
 * so a well-formed name can still be refused for its TLD. The date functions keep no state and
 * report a date out of range through their result.
 */
#include "models/domains/records.hpp"

#include <algorithm>
#include <array>

#include "models/aws/text.hpp"
#include "models/enum_words.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::domains {

namespace {

// The TLDs the registrar sells.
constexpr std::array registrar_tlds{
    std::string_view("io"),    std::string_view("com"),     std::string_view("net"),
    std::string_view("org"),   std::string_view("dev"),     std::string_view("app"),
    std::string_view("lab"),   std::string_view("home"),    std::string_view("test"),
    std::string_view("local"), std::string_view("internal")};

// The first and last second of the calendar: 1 January -262144 and 31 December 262143.
constexpr std::int64_t first_calendar_second = -8'334'632'937'600;
constexpr std::int64_t last_calendar_second = 8'210'298'412'799;

// Letters, digits and inner hyphens, 1 to 63 characters; an underscore or any non-ASCII byte is
// refused.
bool label_ok(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

}  // namespace

DomainName DomainName::parse(std::string_view input) {
    auto text = aws::lower(utf8::trim_white_space(input));
    while (!text.empty() && text.back() == '.') text.pop_back();
    const auto dot = text.find('.');
    const bool two_labels =
        dot != std::string::npos && text.find('.', dot + 1) == std::string::npos;
    if (!two_labels || !label_ok(std::string_view(text).substr(0, dot)) ||
        !label_ok(std::string_view(text).substr(dot + 1))) {
        throw AwsError::client("InvalidInput",
                               "Domain name " + std::string(input) +
                                   " is invalid: expected a second-level name such as example.com");
    }
    return stored(std::move(text));
}

void supported(std::string_view name) {
    const auto dot = name.rfind('.');
    // A name without a dot counts as the TLD itself. The comparison is case-sensitive, so the name
    // must already be in lower case.
    const auto tld = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (std::find(registrar_tlds.begin(), registrar_tlds.end(), tld) == registrar_tlds.end()) {
        throw AwsError::client("UnsupportedTLD", "TLD ." + std::string(tld) + " is not supported.");
    }
}

std::string_view type_text(OperationType type) {
    static constexpr EnumWords<3> words = {"REGISTER_DOMAIN", "DELETE_DOMAIN", "UPDATE_NAMESERVER"};
    return enum_word(words, type);
}

std::int64_t epoch_seconds(Instant instant) {
    // Rounds down, not toward zero: half a second before 1970 is second -1.
    return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

// The time of day is kept and the day is cut to the target month's length: 31 January plus one
// month is 28 or 29 February. Repeated single steps can therefore end on another day than one step
// of the same total.
std::optional<Instant> add_months(Instant start, std::int64_t months) {
    using namespace std::chrono;
    const auto day = floor<days>(start);
    const year_month_day date{day};
    // Months counted from January of year 0: January 2030 is 24360, and one month less, 24359,
    // splits into year 2029 and month 12.
    const auto index = static_cast<std::int64_t>(int(date.year())) * 12 +
                       static_cast<std::int64_t>(unsigned(date.month())) - 1 + months;
    // Division truncates toward zero, so a negative index is shifted first: -1 gives year -1,
    // month 12.
    const auto year_number = index >= 0 ? index / 12 : (index - 11) / 12;
    if (year_number < int(year::min()) || year_number > int(year::max())) return std::nullopt;
    const year_month target{year(static_cast<int>(year_number)),
                            month(static_cast<unsigned>(index - year_number * 12 + 1))};
    const auto last = year_month_day_last(target.year(), month_day_last(target.month())).day();
    const year_month_day moved{target.year(), target.month(), std::min(date.day(), last)};
    // The clock's range is some 292 years either side of 1970: beyond it, no date.
    const auto moved_days = sys_days(moved).time_since_epoch().count();
    // The day held back leaves room for the time of day added at the end.
    constexpr auto most_days = duration_cast<days>(Instant::duration::max()).count() - 1;
    if (moved_days > most_days || moved_days < -most_days) return std::nullopt;
    return Instant(sys_days(moved)) + (start - day);
}

bool within_calendar(std::int64_t seconds) {
    return seconds >= first_calendar_second && seconds <= last_calendar_second;
}

}  // namespace quoravin::models::domains
