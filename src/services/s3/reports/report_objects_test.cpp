/*
 * Pins the exact output of the report helpers: period numbers, the inventory and analytics CSV,
 * the metrics JSON, object keys and checkpoints. Two small builders turn literal text into sealed
 * version records, which the body tests pair with a key and an is-latest flag. Results are
 * compared as whole strings, so a change of column, order, quoting or time format fails here. All
 * times come from the test data, so no result depends on when the tests run.
 */
#include <gtest/gtest.h>

#include "models/date_time.hpp"
#include "services/s3/reports/report_objects.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports {
namespace {

using nlohmann::json;

// The text must be a valid RFC 3339 time, because the parsed result is dereferenced directly.
models::date_time::Instant report_time(std::string_view text) {
    return *models::date_time::parse_rfc3339(text);
}

// Leaving `id` out makes a null version, which the inventory prints as "null". The storage class
// and checksums have no parameter of their own: they are passed as headers.
models::s3::ObjectPtr report_version(std::uint64_t size, std::string etag, std::string modified,
                              std::optional<std::string> id = std::nullopt,
                              models::s3::Headers headers = {}, bool marker = false) {
    models::s3::Object record;
    record.size = size;
    record.etag = std::move(etag);
    record.modified = report_time(modified);
    record.version_id = std::move(id);
    record.headers = std::move(headers);
    record.delete_marker = marker;
    return models::s3::seal(std::move(record));
}

TEST(ReportPeriods, DailyAndWeeklyFromTheEpoch) {
    const json daily = {{"Schedule", {{"Frequency", "Daily"}}}};
    const json weekly = {{"Schedule", {{"Frequency", "Weekly"}}}};
    EXPECT_EQ(period_length(daily), 86'400);
    // A configuration without a schedule counts as daily.
    EXPECT_EQ(period_length(json::object()), 86'400);
    EXPECT_EQ(period_length(weekly), 604'800);
    struct Case {
        const char* now;
        std::int64_t length;
        std::int64_t period;
    };
    // A period is the seconds since the epoch divided by the length, rounded down. 2026-12-17 is
    // day 20804, and 20804 / 7 = 2972 exactly, so a new week starts there, while the day before
    // still gives 2971. One second before the epoch must give -1; truncation towards zero would
    // give 0.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 86'400, 0},
        {"2025-12-13T23:59:59.999Z", 86'400, 20435},
        {"2025-12-14T00:00:00Z", 86'400, 20436},
        {"1969-12-31T23:59:59Z", 86'400, -1},
        // Weekly periods begin on Thursdays at 00:00 UTC.
        {"2026-12-16T23:59:59Z", 604'800, 2971},  // a Wednesday
        {"2026-12-17T00:00:00Z", 604'800, 2972},  // a Thursday
        {"2026-12-23T23:59:59Z", 604'800, 2972},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(period_number(report_time(c.now), c.length), c.period) << c.now;
    }
}

TEST(ReportBodies, InventoryQuotesEveryFieldAndDoublesQuotes) {
    // The entity tag carries its own quotes, which are doubled inside the quoted field: "abc"
    // becomes """abc""".
    const auto plain = report_version(5, "\"abc\"", "2026-12-15T13:35:07Z");
    // Two checksums are given, and the single Checksum column is expected to show the CRC32 one.
    // The fraction .250 must survive in LastModified.
    const auto checked = report_version(131072, "\"e\"", "2026-12-15T13:35:07.250Z", "v1",
                                 {{"x-amz-checksum-crc32", "AAAA"},
                                  {"x-amz-checksum-sha256", "BBBB"},
                                  {"x-amz-storage-class", "INTELLIGENT_TIERING"}});
    // A marker still gets a full row: size 0, an empty ETag and, having no storage class header,
    // STANDARD.
    const auto marker = report_version(0, "", "2026-12-16T00:00:00.000001Z", "v2", {}, true);
    // The second key holds a comma and a line break, which stay as they are inside the quotes;
    // only a quote is changed.
    const std::vector<VersionEntry> entries = {
        {"a\"b", plain, true}, {"x,y\nz", checked, false}, {"m", marker, true}};
    EXPECT_EQ(inventory_csv("photos", entries),
              "Bucket,Key,VersionId,IsLatest,DeleteMarker,Size,ETag,StorageClass,LastModified,"
              "Checksum\n"
              "\"photos\",\"a\"\"b\",\"null\",\"true\",\"false\",\"5\",\"\"\"abc\"\"\","
              "\"STANDARD\",\"2026-12-15T13:35:07+00:00\",\"\"\n"
              "\"photos\",\"x,y\nz\",\"v1\",\"false\",\"false\",\"131072\",\"\"\"e\"\"\","
              "\"INTELLIGENT_TIERING\",\"2026-12-15T13:35:07.250+00:00\",\"AAAA\"\n"
              "\"photos\",\"m\",\"v2\",\"true\",\"true\",\"0\",\"\",\"STANDARD\","
              "\"2026-12-16T00:00:00.000001+00:00\",\"\"\n");
    // Without entries the header line is still written.
    EXPECT_EQ(inventory_csv("empty", {}),
              "Bucket,Key,VersionId,IsLatest,DeleteMarker,Size,ETag,StorageClass,LastModified,"
              "Checksum\n");
    EXPECT_EQ(csv_field("a\"b"), "\"a\"\"b\"");
}

TEST(ReportBodies, AnalyticsAndMetricsCountTheLatestVersionsThatAreNoMarkers) {
    // Neither version names a storage class, so both count as STANDARD: 2 objects, 1024 + 1024 =
    // 2048 bytes.
    const auto a = report_version(1024, "\"1\"", "2026-12-15T00:00:00Z");
    const auto b = report_version(1024, "\"2\"", "2026-12-15T00:00:00Z");
    const auto cold = report_version(7, "\"3\"", "2026-12-15T00:00:00Z", "v",
                              {{"x-amz-storage-class", "GLACIER"}});
    // This version is not the latest, so analytics leaves out its 100 bytes and only the metrics'
    // version totals include them.
    const auto old = report_version(100, "\"4\"", "2026-12-14T00:00:00Z", "o");
    const auto marker = report_version(0, "", "2026-12-15T00:00:00Z", "d", {}, true);
    const std::vector<VersionEntry> entries = {
        {"a", a, true}, {"b", b, true}, {"c", cold, true}, {"c", old, false}, {"d", marker, true}};
    // The rows come in order of storage class, not of entry: GLACIER is first although its object
    // is the third.
    EXPECT_EQ(analytics_csv("photos", entries),
              "Bucket,StorageClass,ObjectCount,Bytes\n"
              "\"photos\",\"GLACIER\",1,7\n"
              "\"photos\",\"STANDARD\",2,2048\n");
    EXPECT_EQ(analytics_csv("photos", {{"d", marker, true}}),
              "Bucket,StorageClass,ObjectCount,Bytes\n");
    // Current bytes are 1024 + 1024 + 7 = 2055 over 3 objects. The version totals add the old
    // version's 100 bytes, giving 2155, and count all 5 entries, the marker included. Half a
    // second is written as .500, a whole second without a fraction.
    EXPECT_EQ(metrics_document("photos", "m", entries, report_time("2026-12-15T10:00:00.5Z")),
              "{\"current_bytes\":2055,\"current_objects\":3,\"id\":\"m\","
              "\"measured_at\":\"2026-12-15T10:00:00.500Z\",\"source\":\"photos\","
              "\"version_bytes\":2155,\"versions\":5}");
    EXPECT_EQ(metrics_document("photos", "m", {}, report_time("2026-12-15T10:00:00Z")),
              "{\"current_bytes\":0,\"current_objects\":0,\"id\":\"m\","
              "\"measured_at\":\"2026-12-15T10:00:00Z\",\"source\":\"photos\","
              "\"version_bytes\":0,\"versions\":0}");
}

TEST(ReportBodies, KeysAndCheckpoints) {
    struct Case {
        const char* kind;
        const char* prefix;
        const char* key;
    };
    // Slashes at the end of a prefix shrink to one, and a prefix of slashes alone counts as none.
    // Metrics ignore the prefix and go under the reserved reports prefix as JSON, without the
    // bucket's name in the key.
    const Case cases[] = {
        {"inventory", "reports/", "reports/photos/daily/20434.csv"},
        {"inventory", "", "photos/daily/20434.csv"},
        {"inventory", "/", "photos/daily/20434.csv"},
        {"analytics", "a//", "a/photos/daily/20434.csv"},
        {"metrics", "ignored", "_quoravin/reports/metrics/daily/20434.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report_key(c.kind, "photos", "daily", c.prefix, 20434), c.key) << c.prefix;
    }
    const json configuration = {{"Id", "daily"}};
    // The checkpoint is the digest of exactly these values in this order, so reordering them would
    // change every checkpoint.
    EXPECT_EQ(report_checkpoint("photos", "inventory", "daily", 20434, configuration),
              digest(json::array({"photos", "inventory", "daily", 20434, configuration})));
    EXPECT_NE(report_checkpoint("photos", "inventory", "daily", 20435, configuration),
              report_checkpoint("photos", "inventory", "daily", 20434, configuration));
}

}  // namespace
}  // namespace quoravin::services::s3::reports
