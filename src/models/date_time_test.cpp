/*
 * Checks the writer and the reader of date-times against tables of literal texts. The first test
 * goes from nanoseconds since the epoch to text. The second reads a text with its offset and
 * writes it back, so an accepted row passes only when both directions agree; its closing checks
 * pin the UTC instant itself, which such a round trip cannot show.
 */
#include "models/date_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quoravin::models::date_time {
namespace {

// Each instant is written whole, whichever second the thread wrote before: within the same
// second, in another, before 1970, and with each length of fraction.
TEST(DateTime, Rfc3339WritesEveryInstantWhole) {
    using std::chrono::nanoseconds;
    // Negative counts must round down to their second: -999'999'999 lies in second -1, one
    // nanosecond past its start, where rounding toward zero would give second 0.
    const struct {
        std::int64_t nanos;  // since the epoch
        Zone zone;
        const char* written;
    } cases[] = {
        {1'773'500'966'000'000'000, Zone::Z, "2026-03-14T15:09:26Z"},
        {1'773'500'966'500'000'000, Zone::Z, "2026-03-14T15:09:26.500Z"},
        {1'773'500'966'000'001'000, Zone::Numeric, "2026-03-14T15:09:26.000001+00:00"},
        {1'773'500'966'999'999'999, Zone::Z, "2026-03-14T15:09:26.999999999Z"},
        {1'773'500'967'000'000'000, Zone::Z, "2026-03-14T15:09:27Z"},
        {1'773'500'966'010'000'000, Zone::Z, "2026-03-14T15:09:26.010Z"},
        {-1, Zone::Z, "1969-12-31T23:59:59.999999999Z"},
        {-1'000'000'000, Zone::Z, "1969-12-31T23:59:59Z"},
        {-999'999'999, Zone::Z, "1969-12-31T23:59:59.000000001Z"},
        {0, Zone::Z, "1970-01-01T00:00:00Z"},
    };
    // The second round writes the first row straight after the last, so 2026 also follows 1970.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            EXPECT_EQ(rfc3339(Instant(nanoseconds(c.nanos)), c.zone), c.written) << c.nanos;
        }
    }
}

// A date-time read with its offset is written again in that same offset.
TEST(DateTimeOffset, WritesTheTimeInItsOwnOffset) {
    // `nullopt` marks a text that must be refused.
    const struct {
        const char* input;
        std::optional<std::string> written;
    } cases[] = {
        {"2030-01-01T00:00:00Z", "2030-01-01T00:00:00+00:00"},
        {"2030-01-01T00:00:00.5+02:00", "2030-01-01T00:00:00.500+02:00"},
        {"2030-01-01T00:00:00.000001-09:30", "2030-01-01T00:00:00.000001-09:30"},
        {"2030-01-01T00:00:00.123456789123+00:00", "2030-01-01T00:00:00.123456789+00:00"},
        {"1999-12-31t23:59:59.000-00:00", "1999-12-31T23:59:59+00:00"},
        {"1969-12-31T23:00:00+05:45", "1969-12-31T23:00:00+05:45"},
        {"2030-01-01T00:00:00", std::nullopt},
        {"2030-01-01T00:00:00+2:00", std::nullopt},
        {"2030-02-30T00:00:00Z", std::nullopt},
        {"2030-01-01T00:00:00.Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto parsed = parse_rfc3339_offset(c.input);
        // ASSERT leaves the test on a mismatch, so below a parsed value implies an expected text
        // to dereference.
        ASSERT_EQ(parsed.has_value(), c.written.has_value());
        if (parsed) {
            EXPECT_EQ(rfc3339_offset(*parsed), *c.written);
        }
    }
    // A sign error made alike in reading and writing would cancel out above; 02:00 at +02:00 must
    // be midnight UTC.
    const auto shifted = parse_rfc3339_offset("2030-01-01T02:00:00+02:00");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->utc.seconds, parse_rfc3339_timestamp("2030-01-01T00:00:00Z")->seconds);
    EXPECT_EQ(shifted->offset_minutes, 120);
}

}  // namespace
}  // namespace quoravin::models::date_time
