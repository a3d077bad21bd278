#include "services/s3/reports/tiering.hpp"

#include <gtest/gtest.h>

#include "models/date_time.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_reports_provider.hpp"

namespace quoravin::services::s3 {
namespace {

using nlohmann::json;
using std::chrono::hours;
namespace tiering = reports::tiering;

models::s3::Instant tiering_time(std::string_view text) { return *models::date_time::parse_rfc3339(text); }

constexpr auto kTieringDay = hours(24);

class AllowArchive final : public role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view,
                 const std::optional<std::string>&) const override {}
};

json tierings(std::initializer_list<std::pair<int, const char*>> entries,
              const char* status = "Enabled") {
    json list = json::array();
    for (const auto& [days, tier] : entries) list.push_back({{"AccessTier", tier}, {"Days", days}});
    return {{"Id", "t"}, {"Status", status}, {"Tierings", list}};
}

struct TieringFixture : ::testing::Test {
    TieringFixture()
        : clock(std::make_shared<clock::ManualClock>(tiering_time("2026-01-01T00:00:00Z"))),
          s3(testing::memory_s3(clock)) {
        s3->reports().set_reports_provider(std::make_shared<testing::RecordingReports>());
        s3->archive().set_archive_authorizer(std::make_shared<AllowArchive>());
        s3->bucket_settings().create_bucket_with_acl("cool", "us-east-1", {});
    }

    void put(const std::string& key, std::size_t size,
             const char* storage_class = "INTELLIGENT_TIERING") {
        s3->objects().put_object("cool", key, std::string(size, 'x'),
                                 {{"x-amz-storage-class", storage_class}}, {});
    }
    // The archive tier of the current version of `key`, empty in the access tiers.
    std::string tier(const std::string& key) const {
        const auto& headers = (*s3->bucket("cool")->objects.find(key))->headers;
        const auto found = headers.find(std::string(archive::tier_header));
        return found == headers.end() ? std::string() : found->second;
    }

    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<S3> s3;
};

TEST_F(TieringFixture, IdleVersionsMoveOnTheirDayAndReadsPutThatOff) {
    s3->reports().configure_report("cool", "tiering", "t", tierings({{90, "ARCHIVE_ACCESS"}}));
    put("big", 131'072);
    put("small", 131'071);
    put("standard", 131'072, "STANDARD");
    put("read", 131'072);

    clock->advance(50 * kTieringDay);
    // As the endpoint stamps a read (inline here: no runner is started).
    s3->report_worker().record_tiering_access_later("cool", "read", std::nullopt);
    s3->report_worker().record_tiering_access_later("cool", "standard", std::nullopt);
    EXPECT_FALSE((*s3->bucket("cool")->objects.find("standard"))
                     ->headers.contains(std::string(tiering::kLastAccessHeader)));

    clock->advance(40 * kTieringDay - std::chrono::seconds(1));
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    clock->advance(std::chrono::seconds(1));  // 90 days after the writes
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(tier("big"), "ARCHIVE_ACCESS");
    EXPECT_EQ((*s3->bucket("cool")->objects.find("big"))->headers.at("x-amz-storage-class"),
              "INTELLIGENT_TIERING");
    EXPECT_EQ(tier("small"), "");
    EXPECT_EQ(tier("standard"), "");
    EXPECT_EQ(tier("read"), "");
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);

    clock->advance(50 * kTieringDay);  // 90 days after the read
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(tier("read"), "ARCHIVE_ACCESS");
    EXPECT_EQ(tier("small"), "");
}

TEST_F(TieringFixture, TwoHundredIdleDaysGoStraightToDeepArchive) {
    s3->reports().configure_report(
        "cool", "tiering", "t", tierings({{90, "ARCHIVE_ACCESS"}, {180, "DEEP_ARCHIVE_ACCESS"}}));
    put("a", 131'072);
    // The index is built before the object falls due, then follows the clock.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    // Written after the index was built: found through the difference of the commits.
    clock->advance(kTieringDay);
    put("late", 131'072);
    clock->advance(199 * kTieringDay);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 2u);
    EXPECT_EQ(tier("a"), "DEEP_ARCHIVE_ACCESS");
    EXPECT_EQ(tier("late"), "DEEP_ARCHIVE_ACCESS");
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    // Restored, read, then idle for 90 days: back to the shallower tier, the restore gone.
    s3->state().update("cool", [](Bucket& working) {
        const auto current = *working.objects.find("a");
        models::s3::Object restored = *current;
        restored.headers[std::string(archive::restore_header)] = "{}";
        restored.headers["x-amz-restore"] = "ongoing-request=\"false\"";
        objects::replace(working, "a", current, std::move(restored));
    });
    s3->report_worker().record_tiering_access("cool", "a", std::nullopt);
    clock->advance(90 * kTieringDay);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(tier("a"), "ARCHIVE_ACCESS");
    const auto& headers = (*s3->bucket("cool")->objects.find("a"))->headers;
    EXPECT_FALSE(headers.contains(std::string(archive::restore_header)));
    EXPECT_FALSE(headers.contains("x-amz-restore"));
}

TEST_F(TieringFixture, DisabledConfigurationsMoveNothing) {
    s3->reports().configure_report("cool", "tiering", "t",
                                   tierings({{90, "ARCHIVE_ACCESS"}}, "Disabled"));
    put("a", 131'072);
    clock->advance(100 * kTieringDay);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    EXPECT_EQ(tier("a"), "");
    s3->reports().configure_report("cool", "tiering", "t", tierings({{90, "ARCHIVE_ACCESS"}}));
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
}

TEST_F(TieringFixture, NoncurrentVersionsMoveLikeCurrentOnes) {
    s3->bucket_settings().put_setting(
        "cool", "versioning",
        "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
    s3->reports().configure_report("cool", "tiering", "t", tierings({{90, "ARCHIVE_ACCESS"}}));
    put("k", 131'072);
    put("k", 131'072, "STANDARD");
    clock->advance(90 * kTieringDay);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    const auto& list = *s3->bucket("cool")->versions.find("k");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0]->headers.contains(std::string(archive::tier_header)));
    EXPECT_EQ(list[1]->headers.at(std::string(archive::tier_header)), "ARCHIVE_ACCESS");
}

TEST(TieringRules, TargetTiersAndWhenTheyFallDue) {
    const std::vector<tiering::Tiering> two = {{90, "ARCHIVE_ACCESS"},
                                               {180, "DEEP_ARCHIVE_ACCESS"}};
    struct Case {
        std::int64_t idle;
        const char* target;
    };
    const Case cases[] = {{89, ""}, {90, "ARCHIVE_ACCESS"}, {179, "ARCHIVE_ACCESS"},
                          {180, "DEEP_ARCHIVE_ACCESS"}, {200, "DEEP_ARCHIVE_ACCESS"}, {-3, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(tiering::target_tier(two, c.idle).value_or(""), c.target) << c.idle;
    }
    const auto start = tiering_time("2026-01-01T00:00:00Z");
    EXPECT_EQ(tiering::idle_days(start, start + 90 * kTieringDay - std::chrono::seconds(1)), 89);
    EXPECT_EQ(tiering::idle_days(start + kTieringDay, start), -1);

    models::s3::Object version;
    version.size = 131'072;
    version.modified = start;
    version.headers["x-amz-storage-class"] = "INTELLIGENT_TIERING";
    EXPECT_TRUE(tiering::eligible(version));
    EXPECT_EQ(tiering::next_due(two, version, start), start + 90 * kTieringDay);
    version.headers[std::string(archive::tier_header)] = "ARCHIVE_ACCESS";
    EXPECT_EQ(tiering::next_due(two, version, start), start + 180 * kTieringDay);
    EXPECT_EQ(tiering::next_due(two, version, start + 200 * kTieringDay), start + 200 * kTieringDay);
    version.headers[std::string(archive::tier_header)] = "DEEP_ARCHIVE_ACCESS";
    EXPECT_EQ(tiering::next_due(two, version, start + 200 * kTieringDay), std::nullopt);
    // A last access that does not read counts as absent.
    version.headers[std::string(tiering::kLastAccessHeader)] = "yesterday";
    EXPECT_EQ(tiering::last_access(version), start);
    version.size = 131'071;
    EXPECT_FALSE(tiering::eligible(version));
}

}  // namespace
}  // namespace quoravin::services::s3
