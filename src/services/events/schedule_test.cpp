/*
 * Checks schedules from the outside, through tables of expressions, starting instants and expected
 * answers, all written as text. Helpers turn that text into instants and back, so a failing case
 * prints a readable time instead of a millisecond count. The cron and rate tables parse an
 * expression and ask for the firing after an instant, the refusal table compares exact error
 * reasons, and the last test calls the field parsers directly. The cases share no state and take
 * their instants from the tables, not from a clock, so they give the same result on any day.
 */
#include "services/events/schedule.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "test_support/failure_text.hpp"

namespace quoravin::services::events::schedule {
namespace {

using namespace std::chrono;

// An instant written "2026-12-18T18:07:30.000".
Instant at(const std::string& text) {
    // Reads by fixed column, so months, days and times need their leading zeros and the
    // milliseconds their three digits. In "2026-12-18T18:07:30.000" the month is the two
    // characters at offset 5 and the hour those at offset 11.
    const auto date = year_month_day(year(std::stoi(text.substr(0, 4))),
                                     month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                                     day(static_cast<unsigned>(std::stoi(text.substr(8, 2)))));
    return Instant(sys_days(date).time_since_epoch() + hours(std::stoi(text.substr(11, 2))) +
                   minutes(std::stoi(text.substr(14, 2))) + seconds(std::stoi(text.substr(17, 2))) +
                   milliseconds(std::stoi(text.substr(20, 3))));
}

// Gives an absent instant the word "none", which lets one string column in the case tables hold
// both firings and their absence.
std::string text(std::optional<Instant> instant) {
    if (!instant) return "none";
    // Rounds down, not towards zero, so an instant before 1970 keeps its own date and a time of
    // day that is not negative. 1969-12-31T23:59 is -60,000 ms: the day is -1 and 86,340,000 ms
    // remain, which is 23:59.
    const auto day = floor<days>(*instant);
    const year_month_day date(day);
    const hh_mm_ss time(*instant - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", int(date.year()),
                       unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// Runs the parse only for the error it throws, so the parsed schedule is discarded.
std::string refusal(const std::string& expression) {
    return test_support::failure_text<ScheduleError>([&] { (void)Schedule::parse(expression); },
                                                     "parsed");
}

// The 29 February case must cross 730 days, which the 1,830-day horizon covers. 30 February never
// comes, and 2199 is too far from 2026 but in reach from June 2198, so the same expression gives
// both answers. In the last row day 7 is Saturday, 2 January 2027 is the first one of that year,
// and 5/20 with 8-9 makes 08:05 its earliest time.
TEST(Schedules, CronFiresAtTheNextMatchingMinuteWithinTheHorizon) {
    const struct {
        const char* expression;
        const char* from;
        const char* expected;
    } cases[] = {
        // 2026-12-18 is a Friday: a quarter past, then nothing until Monday.
        {"cron(0/15 * ? * MON-FRI *)", "2026-12-18T18:07:30.000", "2026-12-18T18:15:00.000"},
        {"cron(0/15 * ? * MON-FRI *)", "2026-12-18T23:50:00.000", "2026-12-21T00:00:00.000"},
        {"cron(0/15 * ? * 2-6 *)", "2026-12-19T10:00:00.000", "2026-12-21T00:00:00.000"},
        {"cron(0 12 * * ? *)", "2026-12-18T12:00:00.000", "2026-12-19T12:00:00.000"},
        {"cron(0 12 * * ? *)", "2026-12-18T11:59:59.999", "2026-12-18T12:00:00.000"},
        // Always a later minute than the instant.
        {"cron(* * * * ? *)", "2026-12-18T10:00:00.000", "2026-12-18T10:01:00.000"},
        {"cron(* * * * ? *)", "2026-12-18T10:00:59.999", "2026-12-18T10:01:00.000"},
        {"cron(0 0 29 2 ? *)", "2026-03-01T00:00:00.000", "2028-02-29T00:00:00.000"},
        {"cron(0 0 30 2 ? *)", "2026-03-01T00:00:00.000", "none"},
        {"cron(0 0 * * ? 2199)", "2026-12-18T00:00:00.000", "none"},
        {"cron(0 0 * * ? 2199)", "2198-06-01T00:00:00.000", "2199-01-01T00:00:00.000"},
        {"cron(59 23 31 12 ? 2199)", "2199-12-31T23:58:00.000", "2199-12-31T23:59:00.000"},
        {"cron(59 23 31 12 ? 2199)", "2199-12-31T23:59:00.000", "none"},
        {"cron(0 0 1 1 ? 1970)", "1969-12-31T23:59:00.000", "1970-01-01T00:00:00.000"},
        {"cron(30 9 ? jan,Dec sun *)", "2026-12-18T00:00:00.000", "2026-12-20T09:30:00.000"},
        {"cron(5/20 8-9 ? * 7 2027)", "2026-12-18T00:00:00.000", "2027-01-02T08:05:00.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(Schedule::parse(c.expression).next_after(at(c.from))), c.expected)
            << c.expression << " from " << c.from;
    }
}

// The largest accepted value is 106751991167 days, or 9,223,372,036,828,800 seconds, just under
// `longest_rate_seconds`. One more day passes that limit, which the refusal table checks.
TEST(Schedules, RatesFireOneSpanLater) {
    const struct {
        const char* expression;
        std::int64_t seconds;
    } cases[] = {
        {"rate(1 minute)", 60},
        {"rate(5 minutes)", 300},
        {"rate(+5 minutes)", 300},
        {"rate(5  minutes )", 300},
        {"rate( 1 hour)", 3600},
        {"rate(2 days)", 172800},
        {"rate(106751991167 days)", 106751991167LL * 86400},
    };
    for (const auto& c : cases) {
        const auto schedule = Schedule::parse(c.expression);
        ASSERT_EQ(std::get<Rate>(schedule.form).seconds, c.seconds) << c.expression;
        // Starting half a second after the epoch shows that a rate keeps the milliseconds: one
        // minute later is 60,500 ms, with no rounding to a whole minute.
        const auto from = Instant(milliseconds(500));
        EXPECT_EQ(schedule.next_after(from), from + seconds(c.seconds)) << c.expression;
    }
    // Past the last representable instant there is no next firing.
    const auto longest = Schedule::parse("rate(106751991167 days)");
    // Only 5 ms are left before the largest count an Instant can hold, so adding the span would
    // overflow. The answer has to be none, not a wrapped instant in the past.
    EXPECT_EQ(
        longest.next_after(Instant(milliseconds(std::numeric_limits<std::int64_t>::max() - 5))),
        std::nullopt);
}

// The reasons are compared whole, so rewording a message in the parser breaks this test. The
// quoted part differs by error: a bad step quotes the item with its step, as in '0/0', and a
// reversed range such as '5-1' is reported as outside the field's limits.
TEST(Schedules, RefusalsGiveTheirReasons) {
    const struct {
        const char* expression;
        const char* reason;
    } cases[] = {
        {"rate(1 minutes)", "rate unit 'minutes' is not valid for value 1"},
        {"rate(5 minute)", "rate unit 'minute' is not valid for value 5"},
        {"rate(5 weeks)", "rate unit 'weeks' is not valid for value 5"},
        {"rate(0 minutes)", "rate value must be a positive integer"},
        {"rate(-5 minutes)", "rate value must be a positive integer"},
        {"rate(5x minutes)", "rate value must be a positive integer"},
        {"rate(99999999999999999999 minutes)", "rate value must be a positive integer"},
        {"rate(5)", "rate needs a value and a unit"},
        {"rate()", "rate needs a value and a unit"},
        {"rate(", "'rate(' is neither rate(...) nor cron(...)"},
        {"RATE(5 minutes)", "'RATE(5 minutes)' is neither rate(...) nor cron(...)"},
        {" rate(5 minutes)", "' rate(5 minutes)' is neither rate(...) nor cron(...)"},
        {"rate(5 minutes", "'rate(5 minutes' is neither rate(...) nor cron(...)"},
        {"rate(9223372036854775807 days)", "rate span is too large"},
        {"rate(106751991168 days)", "rate span is too large"},
        {"cron(0 12 * * * *)", "exactly one of day-of-month and day-of-week must be '?'"},
        {"cron(0 12 ? * ? *)", "exactly one of day-of-month and day-of-week must be '?'"},
        {"cron(0 12 L * ? *)", "'L' is not a valid cron value"},
        {"cron(0 12 1,,2 * ? *)", "'' is not a valid cron value"},
        {"cron(0 12 ? * 1#2 *)", "'1#2' is not a valid cron value"},
        {"cron(? 12 * * ? *)", "'?' is not a valid cron value"},
        {"cron(60 12 * * ? *)", "'60' is outside 0-59"},
        {"cron(5-1 12 * * ? *)", "'5-1' is outside 0-59"},
        {"cron(0 24 * * ? *)", "'24' is outside 0-23"},
        {"cron(0 0 0 * ? *)", "'0' is outside 1-31"},
        {"cron(0 0 ? * 8 *)", "'8' is outside 1-7"},
        {"cron(0 0 * 1 ? 1969)", "'1969' is outside 1970-2199"},
        {"cron(0/0 12 * * ? *)", "bad step in '0/0'"},
        {"cron(*/-1 12 * * ? *)", "bad step in '*/-1'"},
        {"cron(*/ 12 * * ? *)", "bad step in '*/'"},
        {"cron(0 12 * * ?)", "cron needs six fields"},
        {"cron(0 12 * * ? * *)", "cron needs six fields"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.expression), c.reason) << c.expression;
}

// A single value with a step runs on to the field's highest value: 5/15 gives 5, 20, 35 and 50,
// and 65 would pass 59. Items may come in any order, yet the result is ascending, so "10-20/5,3"
// starts with 3.
TEST(Schedules, FieldsReadNamesRangesAndSteps) {
    const std::vector<std::string_view> none;
    EXPECT_EQ(field("5/15", 0, 59, none), (Values{5, 20, 35, 50}));
    EXPECT_EQ(field("10-20/5,3", 0, 59, none), (Values{3, 10, 15, 20}));
    EXPECT_EQ(field("+7", 0, 59, none), (Values{7}));
    // A step near the 32-bit limit ends at once instead of wrapping around.
    EXPECT_EQ(field("59/4294967295", 0, 59, none), (Values{59}));
    // Here the sum 4,294,967,295 still fits in 32 bits but lies beyond 59. In the case before, 59
    // plus the step would wrap to 58, so the two cases cover both sides of the limit.
    EXPECT_EQ(field("0/4294967295", 0, 59, none), (Values{0}));
    EXPECT_EQ(optional("?"), std::nullopt);
    // Names count from Sunday as 1, so Mon-wed is 2 to 4 and SAT is 7, whatever the case of the
    // letters.
    EXPECT_EQ(optional("sun,SAT,Mon-wed"), (Values{1, 2, 3, 4, 7}));
    // A "*" day of week becomes the full set 1 to 7, while "?" becomes no set at all. The two must
    // stay distinct, because exactly one of the day fields has to be "?".
    const auto cron = std::get<Cron>(Schedule::parse("cron(0 0 ? JAN,dec * *)").form);
    EXPECT_EQ(cron.months, (Values{1, 12}));
    EXPECT_EQ(cron.days_of_month, std::nullopt);
    EXPECT_EQ(cron.days_of_week, (Values{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace quoravin::services::events::schedule
