#include "services/s3/delivery/access_log.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace quoravin::services::s3::delivery {
namespace {

clock::WallTime log_at(int year, unsigned month, unsigned day, int hours, int minutes,
                       int seconds) {
    const std::chrono::sys_days date{std::chrono::year(year) / std::chrono::month(month) /
                                     std::chrono::day(day)};
    return clock::WallTime(date + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
                           std::chrono::seconds(seconds) + std::chrono::milliseconds(999));
}

// Each entry as account, bucket, key, request id, method, status and time.
TEST(AccessLogLine, EncodesKeyAndBucketAndKeepsTheFixedFields) {
    const auto time = log_at(2026, 12, 9, 7, 5, 3);
    const struct {
        const char* what;
        AccessEntry entry;
        const char* expected;
    } cases[] = {
        {"plain key",
         {"000000000000", "src", "a b.txt", "REQ1", "GET", 200, time},
         "000000000000 src [09/Dec/2026:07:05:03 +0000] - - REQ1 REST.GET a+b.txt "
         "\"GET /src\" 200 - - - - - - - - -\n"},
        {"encoded key",
         {"000000000000", "src", "d/\xc3\xa9*~-._", "REQ1", "PUT", 403, time},
         "000000000000 src [09/Dec/2026:07:05:03 +0000] - - REQ1 REST.PUT "
         "d%2F%C3%A9*%7E-._ \"PUT /src\" 403 - - - - - - - - -\n"},
        {"bucket-level request, empty key",
         {"000000000000", "logs", "", "R", "HEAD", 404, log_at(2027, 1, 31, 23, 59, 59)},
         "000000000000 logs [31/Jan/2027:23:59:59 +0000] - - R REST.HEAD  \"HEAD /logs\" "
         "404 - - - - - - - - -\n"},
    };
    for (const auto& row : cases) EXPECT_EQ(access_log_line(row.entry), row.expected) << row.what;
}

TEST(AccessLogLine, MonthsAreEnglishWhateverTheLocale) {
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // when installed; the names must not follow it
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (unsigned month = 1; month <= 12; ++month) {
        const AccessEntry entry{"a", "b", "k", "r", "GET", 200, log_at(2024, month, 1, 0, 0, 0)};
        EXPECT_NE(access_log_line(entry).find(std::string("[01/") + months[month - 1] +
                                              "/2024:00:00:00 +0000]"),
                  std::string::npos)
            << month;
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace quoravin::services::s3::delivery
