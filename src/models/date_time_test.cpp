#include "models/date_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quoravin::models::date_time {
namespace {

// A date-time read with its offset is written again in that same offset.
TEST(DateTimeOffset, WritesTheTimeInItsOwnOffset) {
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
        ASSERT_EQ(parsed.has_value(), c.written.has_value());
        if (parsed) {
            EXPECT_EQ(rfc3339_offset(*parsed), *c.written);
        }
    }
    const auto shifted = parse_rfc3339_offset("2030-01-01T02:00:00+02:00");
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->utc.seconds, parse_rfc3339_timestamp("2030-01-01T00:00:00Z")->seconds);
    EXPECT_EQ(shifted->offset_minutes, 120);
}

}  // namespace
}  // namespace quoravin::models::date_time
