/*
 * Checks the header decisions of object reads with three tables: conditional headers, dates and
 * byte ranges. The tests loop over their cases and attach the label or input to an expectation, so
 * a failure names its row. `decide` turns both the return value and a thrown error into one line
 * of text, which lets the first table hold them in the same column. The range table does the same
 * with a variant.
 */
#include "routes/s3/reads.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "test_support/refusal.hpp"

namespace quoravin::routes::s3::reads {
namespace {

using Headers = std::map<std::string, std::string>;

// 2026-12-15 14:03:37.250 UTC.
const auto kModified =
    models::date_time::Instant(std::chrono::seconds(1797343417)) + std::chrono::milliseconds(250);

// Runs `conditional` on a fixed record. A returned value gives "proceed" or "304"; a thrown error
// gives its status and code, as in "412 PreconditionFailed".
std::string decide(const Headers& headers) {
    AwsRequest request;
    request.method = "GET";
    request.headers = headers;
    models::s3::Object object;
    // The quotes belong to the etag, which is why a header with a bare abc must fail to match.
    object.etag = "\"abc\"";
    // The quarter second is there on purpose: it shows that the comparison drops fractions, since
    // a date naming the same second must count as equal.
    object.modified = kModified;
    return test_support::outcome_line(
        [&] { return conditional(request, object) == Precondition::Proceed ? "proceed" : "304"; },
        {.form = "{status} {code}"});
}

TEST(Reads, ConditionalHeadersInTheirOrder) {
    // `at` and `before` lie on both sides of the boundary: with `at` If-Unmodified-Since passes
    // and If-Modified-Since gives 304, and one second earlier both outcomes turn round.
    const std::string at = "Tue, 15 Dec 2026 14:03:37 GMT";
    const std::string before = "Tue, 15 Dec 2026 14:03:36 GMT";
    // The later rows send two headers at once and fix which one decides. A change in the order of
    // checks in `conditional` shows up there, not in the rows with a single header.
    const std::vector<std::tuple<std::string, Headers, std::string>> cases = {
        {"nothing", {}, "proceed"},
        {"If-Match quoted", {{"if-match", "\"abc\""}}, "proceed"},
        {"If-Match without quotes", {{"if-match", "abc"}}, "412 PreconditionFailed"},
        {"If-Match *", {{"if-match", "*"}}, "proceed"},
        {"If-Match in a list with blanks", {{"if-match", "\"x\" ,\t\"abc\" "}}, "proceed"},
        {"If-Match weak form", {{"if-match", "W/\"abc\""}}, "412 PreconditionFailed"},
        {"If-None-Match *", {{"if-none-match", "*"}}, "304"},
        {"If-None-Match other", {{"if-none-match", "\"x\""}}, "proceed"},
        {"If-Match matching, If-Unmodified-Since in the past",
         {{"if-match", "\"abc\""}, {"if-unmodified-since", before}},
         "proceed"},
        {"If-Unmodified-Since a second before",
         {{"if-unmodified-since", before}},
         "412 PreconditionFailed"},
        {"If-Unmodified-Since at the second", {{"if-unmodified-since", at}}, "proceed"},
        {"If-Unmodified-Since unreadable", {{"if-unmodified-since", "yesterday"}}, "proceed"},
        {"If-Modified-Since at the second", {{"if-modified-since", at}}, "304"},
        {"If-Modified-Since a second before", {{"if-modified-since", before}}, "proceed"},
        {"If-None-Match other switches If-Modified-Since off",
         {{"if-none-match", "\"x\""}, {"if-modified-since", at}},
         "proceed"},
        {"If-Match failing before If-None-Match",
         {{"if-match", "\"x\""}, {"if-none-match", "*"}},
         "412 PreconditionFailed"},
    };
    for (const auto& [label, headers, expected] : cases) {
        EXPECT_EQ(decide(headers), expected) << label;
    }
}

TEST(Reads, DatesInTheirRfc2822Forms) {
    // 2026-12-15 14:03:37 UTC. The readable rows write this second in different zones and
    // spellings; the one without seconds expects 37 less.
    const std::int64_t second = 1797343417;
    // The refused rows break one rule apiece, such as a wrong day name, a date not in the
    // calendar, hour 24, a missing zone or text after the zone.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"Tue, 15 Dec 2026 14:03:37 GMT", second},
        {"15 Dec 2026 14:03:37 +0000", second},
        {"tue, 15 dec 2026 14:03:37 utc", second},
        {"Tue, 15 Dec 2026 15:03:37 +0100", second},
        {"Tue, 15 Dec 2026 09:03:37 EST", second},
        {"Tue, 15 Dec 26 14:03:37 GMT", second},
        {"Tue, 15 Dec 2026 14:03 GMT", second - 37},
        {"  Tue ,  15 Dec 2026 14:03:37 Z  ", second},
        {"Wed, 15 Dec 2026 14:03:37 GMT", std::nullopt},  // wrong day of the week
        {"Tue, 31 Nov 2026 14:03:37 GMT", std::nullopt},
        {"Tue, 15 Dec 2026 24:00:00 GMT", std::nullopt},
        {"Tue, 15 Dec 2026 14:03:37", std::nullopt},
        {"Tue, 15 Dec 2026 14:03:37 GMT x", std::nullopt},
        {"2026-12-15T14:03:37Z", std::nullopt},
        {"Tue, 15 Dec 2026 14:03:37 +2400", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_date(text), expected) << text;
    }
}

TEST(Reads, RangesOfTenBytes) {
    using R = std::optional<Range>;
    // Stands for a thrown refusal; it is compared with the error's status turned into text.
    const std::string refused = "416";
    // Three outcomes must stay apart: an interval, an empty optional for a header that is ignored,
    // and text for a 416. The two largest numbers sit on both sides of the 64-bit limit:
    // 18446744073709551615 is cut to the object's size, while one more does not read and gives the
    // empty optional.
    const std::vector<std::tuple<std::string, std::uint64_t, std::variant<R, std::string>>> cases =
        {
            {"bytes=0-0", 10, R(Range{0, 1})},
            {"bytes=-3", 10, R(Range{7, 10})},
            {"bytes=-30", 10, R(Range{0, 10})},
            {"bytes=-0", 10, refused},
            {"bytes=5-3", 10, refused},
            {"bytes=2-", 10, R(Range{2, 10})},
            {"bytes=2-400", 10, R(Range{2, 10})},
            {"bytes=+2-+4", 10, R(Range{2, 5})},
            {"bytes=0-18446744073709551615", 10, R(Range{0, 10})},
            {"bytes=5-", 5, refused},
            {"bytes=0-0", 0, refused},
            {"bytes=-1", 0, refused},
            {"bytes=0-1,3-4", 10, R()},
            {"Bytes=0-1", 10, R()},
            {"bytes= 0-1", 10, R()},
            {"bytes=-", 10, R()},
            {"bytes=1", 10, R()},
            {"bytes=a-1", 10, R()},
            {"bytes=18446744073709551616-", 10, R()},
            {"items=0-1", 10, R()},
        };
    for (const auto& [value, size, expected] : cases) {
        // Starts as an empty optional and is overwritten on both paths, by the result or by the
        // status.
        std::variant<R, std::string> got;
        try {
            got = parse_range(value, size);
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "InvalidRange") << value;
            got = std::to_string(error.status);
        }
        // The size is printed as well, because "bytes=0-0" appears with two sizes and opposite
        // results.
        EXPECT_EQ(got, expected) << value << " of " << size;
    }
}

}  // namespace
}  // namespace quoravin::routes::s3::reads
