#include "services/s3/reports/journal.hpp"

#include <gtest/gtest.h>

#include "models/date_time.hpp"
#include "services/s3/reports/reports_shared_test.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::reports {
namespace {

// "event_id event_type key version_id is_latest" of each row.
std::vector<std::string> journal_lines(const State& state) {
    std::vector<std::string> out;
    for (const auto& row : state.journal) {
        out.push_back(std::to_string(row["event_id"].get<std::uint64_t>()) + " " +
                      row["event_type"].get<std::string>() + " " + row["key"].get<std::string>() +
                      " " + row["version_id"].get<std::string>() + " " +
                      (row["is_latest"].get<bool>() ? "latest" : "older"));
    }
    return out;
}

TEST(ReportJournal, RowsOfVersionsAddedChangedAndGone) {
    const auto now = *models::date_time::parse_rfc3339("2026-12-15T13:35:07.250Z");
    models::s3::Bucket bucket;
    bucket.name = "src";
    State state;
    state.sequence = 4;
    const auto first = test_version("a1", "1");
    bucket.objects.insert_or_assign("a", first);
    bucket.versions.insert_or_assign("a", models::s3::VersionList{first});
    bucket.objects.insert_or_assign("_quoravin/reports/metrics/m/1.json",
                                    test_version("r", std::nullopt));
    record_journal(nullptr, bucket, state, now);
    EXPECT_EQ(journal_lines(state), (std::vector<std::string>{"5 UPSERT a 1 latest"}));
    EXPECT_EQ(state.journal[0]["recorded_at"], "2026-12-15T13:35:07.250+00:00");

    // A second version: the new one and the older one, now not latest, in identity order.
    auto later = bucket;
    const auto second = test_version("a2", "2");
    later.objects.insert_or_assign("a", second);
    later.versions.insert_or_assign("a", models::s3::VersionList{second, first});
    state.journal.clear();
    record_journal(&bucket, later, state, now);
    EXPECT_EQ(journal_lines(state),
              (std::vector<std::string>{"6 UPSERT a 1 older", "7 UPSERT a 2 latest"}));

    // A delete marker on top, and the first version removed for good.
    auto marked = later;
    const auto marker = test_version("m", "3", true);
    marked.objects.erase("a");
    marked.versions.insert_or_assign("a", models::s3::VersionList{marker, second});
    state.journal.clear();
    record_journal(&later, marked, state, now);
    EXPECT_EQ(journal_lines(state),
              (std::vector<std::string>{"8 UPSERT a 2 older", "9 DELETE_MARKER a 3 latest",
                                        "10 DELETE a 1 older"}));
    EXPECT_EQ(state.sequence, 10u);

    // No change, no row.
    state.journal.clear();
    record_journal(&marked, marked, state, now);
    EXPECT_TRUE(state.journal.empty());
}

// A commit into a bucket of many keys, with many versions each, records the rows of the keys it
// changed and of no other: those of the new version and of the one it makes older.
TEST(ReportJournal, ACommitRecordsTheRowsOfTheKeysItChangedAlone) {
    models::s3::Bucket bucket;
    bucket.name = "src";
    for (int n = 0; n < 2000; ++n) {
        const auto key = "key-" + std::to_string(n);
        const auto newer = test_version(key + "/2", "2");
        bucket.objects.insert_or_assign(key, newer);
        bucket.versions.insert_or_assign(
            key, models::s3::VersionList{newer, test_version(key + "/1", "1")});
    }
    State state;
    state.sequence = 40;
    auto next = bucket;
    const auto put = test_version("key-1234/3", "3");
    next.objects.insert_or_assign("key-1234", put);
    auto list = *next.versions.find("key-1234");
    list.insert(list.begin(), put);
    next.versions.insert_or_assign("key-1234", list);
    // A key whose version list alone changes (its current version stays), and a report object.
    auto trimmed = *next.versions.find("key-7");
    trimmed.pop_back();
    next.versions.insert_or_assign("key-7", trimmed);
    next.objects.insert_or_assign("_quoravin/reports/metrics/m/1.json",
                                  test_version("r", std::nullopt));
    record_journal(&bucket, next, state, {});
    EXPECT_EQ(journal_lines(state),
              (std::vector<std::string>{"41 UPSERT key-1234 2 older", "42 UPSERT key-1234 3 latest",
                                        "43 DELETE key-7 1 older"}));
    // A value compared with itself records nothing.
    state.journal.clear();
    record_journal(&next, next, state, {});
    EXPECT_TRUE(state.journal.empty());
}

TEST(ReportJournal, AtMostAHundredThousandRows) {
    models::s3::Bucket bucket;
    bucket.name = "src";
    bucket.objects.insert_or_assign("k", test_version("b", std::nullopt));
    State state;
    state.journal.assign(max_journal_rows - 1, nlohmann::json::object());
    EXPECT_EQ(testing::outcome([&] { record_journal(nullptr, bucket, state, {}); }), "passed");
    EXPECT_EQ(state.journal.back()["version_id"], "null");
    EXPECT_EQ(testing::outcome([&] { record_journal(nullptr, bucket, state, {}); }),
              "ServiceQuotaExceeded 400 Metadata journal exceeds 100000 rows");
}

}  // namespace
}  // namespace quoravin::services::s3::reports
