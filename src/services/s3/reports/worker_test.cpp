/*
 * Drives the S3 report worker pass by pass under a manually advanced clock and checks what each
 * pass leaves behind: object versions at the report's key, and receipts and errors in the source
 * bucket's report state. Most tests configure a report, call reconcile_reports with a budget and
 * compare its result with the number of reports written. A provider that refuses an action makes
 * work fail, while InterruptingReports changes a configuration in the middle of production. The
 * period number taken from the clock is part of both the object key and the receipt key, so
 * advancing the clock by a day starts a new report.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "models/date_time.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/reports/report_objects.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/state.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_reports_provider.hpp"

namespace quoravin::services::s3 {
namespace {

using nlohmann::json;

// The parsed optional is dereferenced unchecked, so the text must be a valid RFC 3339 instant.
models::s3::Instant worker_time(std::string_view text) { return *models::date_time::parse_rfc3339(text); }

// The destination and prefix here fix where the tests look for output: id "daily" for bucket "src"
// lands in "dst" at "inv/src/daily/PERIOD.csv". Switching `versions` between "All" and "Current"
// is how tests get a changed document under the same id.
json inventory(std::string id, std::string versions = "All") {
    return {{"Id", id},
            {"IsEnabled", true},
            {"IncludedObjectVersions", versions},
            {"Schedule", {{"Frequency", "Daily"}}},
            {"Destination",
             {{"S3BucketDestination",
               {{"Bucket", "arn:aws:s3:::dst"}, {"Format", "CSV"}, {"Prefix", "inv"}}}}}};
}

// Calls `during` once, at the first check of `action` after it is armed: a change made while
// the report is being produced.
class InterruptingReports final : public reports::ReportsProvider {
  public:
    // Metadata checks pass and never run the callback, so only `require` can interrupt.
    void require_metadata(std::string_view, std::string_view,
                          const std::optional<std::string>&) const override {}
    // Returning without a throw grants the action, so every check passes and only the callback's
    // effects can disturb the pass.
    void require(std::string_view action, std::string_view,
                 const std::optional<std::string>&) const override {
        if (!during || action != armed) return;
        // The callback is taken out and cleared before it runs, so a check of the armed action
        // made from inside it finds nothing to call and cannot recurse. The explicit null is
        // needed because a moved-from std::function has an unspecified value.
        auto call = std::move(during);
        during = nullptr;
        call();
    }
    // Stays set after the callback has run, so assigning `during` again is enough to interrupt the
    // same action once more.
    std::string armed;
    // Mutable because `require` is const in the interface yet has to use the callback up.
    mutable std::function<void()> during;
};

struct WorkerFixture : ::testing::Test {
    WorkerFixture()
        : clock(std::make_shared<clock::ManualClock>(worker_time("2026-12-15T10:00:00Z"))),
          catalog(std::make_shared<testing::MemoryCatalog>()),
          s3(S3::persistent(std::make_shared<testing::TestObjects>(), catalog,
                            std::make_shared<ids::RandomIds>(), clock)),
          provider(std::make_shared<testing::RecordingReports>()) {
        // Has to be in place before a pass runs: without a provider, reconcile_reports throws
        // "NotImplemented".
        s3->reports().set_reports_provider(provider);
        for (const char* name : {"src", "dst"})
            s3->bucket_settings().create_bucket_with_acl(name, "us-east-1", {});
        // Versioning on "dst" makes each rewrite of a report add a version at the same key, which
        // is what lets `writes` count productions. "src" stays unversioned, so its objects are
        // listed with version id "null".
        s3->bucket_settings().put_setting("dst", "versioning",
                                          "<VersioningConfiguration><Status>Enabled</Status>"
                                          "</VersioningConfiguration>");
        s3->objects().put_object("src", "a", "alpha", {}, {});
        // The quote in this key exercises CSV escaping: b"c must come out as "b""c".
        s3->objects().put_object("src", "b\"c", "beta", {}, {});
    }

    std::int64_t today() const {
        // Computed from the clock at each call, so a key built before the clock moves to another
        // day still names the old period.
        return reports::period_number(clock->now(), reports::kDailyPeriod);
    }
    // The number of versions written at `key` of `bucket`.
    std::size_t writes(const std::string& bucket, const std::string& key) const {
        // The bucket must exist, as its pointer is dereferenced; a key that was never written has
        // no version list and counts as 0.
        const auto* list = s3->bucket(bucket)->versions.find(key);
        return list ? list->size() : 0;
    }
    std::string body(const std::string& bucket, const std::string& key) const {
        // Without a version id this reads the current version, so after a rewrite it returns the
        // newest report.
        return s3->objects().fetch_version(bucket, key, std::nullopt).body;
    }
    reports::State state(const std::string& bucket) const {
        // Reads the bucket again on each call, so an assertion after a pass sees that pass's
        // receipts and errors.
        return reports::state(*s3->bucket(bucket));
    }

    // Members are initialized in declaration order and `s3` is built from `clock` and `catalog`,
    // so both must stay declared above it.
    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<testing::MemoryCatalog> catalog;
    std::shared_ptr<S3> s3;
    std::shared_ptr<testing::RecordingReports> provider;
};

// One daily inventory is taken through each event that makes it due: its first put, a changed
// document, the same document put again, and a new day. Passes in between must write nothing.
TEST_F(WorkerFixture, InventoryOncePerPeriodAgainWhenChanged) {
    s3->reports().configure_report("src", "inventory", "daily", inventory("daily"));
    EXPECT_EQ(s3->report_worker().report_buckets(), std::vector<std::string>{"src"});
    const std::string key = "inv/src/daily/" + std::to_string(today()) + ".csv";
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    const auto csv = body("dst", key);
    // Pins the header row and the start of the first data row together, so a reordered column or
    // object fails here.
    EXPECT_TRUE(csv.starts_with("Bucket,Key,VersionId,IsLatest,DeleteMarker,Size,ETag,"
                                "StorageClass,LastModified,Checksum\n\"src\",\"a\",\"null\","))
        << csv;
    EXPECT_NE(csv.find("\"b\"\"c\""), std::string::npos);
    const auto stored = s3->objects().metadata("dst", key, std::nullopt);
    EXPECT_EQ(stored->headers.at("content-type"), "text/csv");
    // The checkpoint is derived from bucket, kind, id, period, document and generation, so the
    // stored object can be matched to the exact put that it answers.
    EXPECT_EQ(stored->headers.at("x-quoravin-report-checkpoint"),
              reports::report_checkpoint("src", "inventory", "daily", today(),
                                         inventory("daily"),
                                         reports::generation(state("src"), "inventory", "daily")));
    // The receipt holds until the period or the configuration changes.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    EXPECT_EQ(writes("dst", key), 1u);
    // A receipt is keyed KIND/ID/PERIOD and holds the digest of the document that was reported,
    // not of the CSV.
    EXPECT_EQ(state("src").receipts.at("inventory/daily/" + std::to_string(today())),
              reports::digest(inventory("daily")));

    s3->reports().configure_report("src", "inventory", "daily", inventory("daily", "Current"));
    // "Current" gives another digest than the receipt's, so the report is due again within the
    // same period and becomes the second version at the same key.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(writes("dst", key), 2u);
    // The same configuration put again writes the period's report again, once.
    s3->reports().configure_report("src", "inventory", "daily", inventory("daily", "Current"));
    // The digest equals the one in the receipt this time, so a matching digest alone does not keep
    // a report from being due after a put.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(writes("dst", key), 3u);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    EXPECT_EQ(writes("dst", key), 3u);

    // From 10:00 to 10:00 the next day is one daily period further; the new key starts with a
    // single version while the old one keeps its three.
    clock->advance(std::chrono::hours(24));
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(writes("dst", "inv/src/daily/" + std::to_string(today()) + ".csv"), 1u);
}

TEST_F(WorkerFixture, DisabledInventoryIsNeverProduced) {
    // Same document apart from the flag, so nothing else can account for the missing report.
    auto disabled = inventory("off");
    disabled["IsEnabled"] = false;
    s3->reports().configure_report("src", "inventory", "off", disabled);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    EXPECT_FALSE(s3->bucket("dst")->versions.find("inv/src/off/" + std::to_string(today()) +
                                                  ".csv"));
}

// A metrics report is stored in the bucket it measures, so its own output could inflate the next
// day's counts.
TEST_F(WorkerFixture, MetricsInTheSourceNeverCountThemselves) {
    s3->reports().configure_report("src", "metrics", "m", {{"Id", "m"}});
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    const std::string key = "_quoravin/reports/metrics/m/" + std::to_string(today()) + ".json";
    const auto first = json::parse(body("src", key));
    // The two objects are the fixture's "a" and b"c, with one version each.
    EXPECT_EQ(first["current_objects"], 2);
    EXPECT_EQ(first["versions"], 2);
    EXPECT_EQ(s3->objects().metadata("src", key, std::nullopt)->headers.at("content-type"),
              "application/json");
    clock->advance(std::chrono::hours(24));
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    const auto next = json::parse(
        body("src", "_quoravin/reports/metrics/m/" + std::to_string(today()) + ".json"));
    // By now "src" also holds the first day's report; counting it would give 3.
    EXPECT_EQ(next["current_objects"], 2);
}

TEST_F(WorkerFixture, ABudgetOfAHundredLeavesTheRestForTheNextPass) {
    for (int i = 0; i < 150; ++i) {
        // Ids run from "m1000" to "m1149", all of one width, so their text order is also their
        // numeric order.
        const std::string id = "m" + std::to_string(1000 + i);
        s3->reports().configure_report("src", "metrics", id, {{"Id", id}});
    }
    // The argument caps the reports of one pass: 150 due reports take 100, then 50, then none, and
    // each one leaves its own receipt.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 100u);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 50u);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    EXPECT_EQ(state("src").receipts.size(), 150u);
}

TEST_F(WorkerFixture, RefusedWorkIsRetriedUntilItSucceeds) {
    s3->reports().configure_report("src", "inventory", "daily", inventory("daily"));
    // Refuses a permission that producing the inventory needs; the pass must absorb the refusal
    // and record it rather than throw.
    provider->refuse("s3:ListBucketVersions");
    const std::string key = "inventory/daily/" + std::to_string(today());
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    // The error sits under the key its receipt would have had, and no receipt is stored, so the
    // report stays due.
    EXPECT_EQ(state("src").errors, (std::map<std::string, std::string>{{key, "AccessDenied"}}));
    EXPECT_TRUE(state("src").receipts.empty());
}

TEST_F(WorkerFixture, FailedWorkBacksOffAndIsWrittenOnceItsDestinationWorks) {
    s3->reports().configure_report("src", "inventory", "daily", inventory("daily"));
    provider->refuse("s3:ListBucketVersions");
    // Counts how often the worker asked for the refused action, which stands for its attempts;
    // each comparison adds 0 or 1.
    const auto attempts = [&] {
        std::size_t count = 0;
        for (const auto& [action, resource] : provider->asked()) {
            count += action == "s3:ListBucketVersions";
        }
        return count;
    };
    std::size_t saves = 0;
    // Hooked in after the configuration was put, so that put's own save is not counted.
    catalog->on_save = [&](const std::string& bucket) { saves += bucket == "src"; };
    // A pass every second for an hour: the attempts back off (1 s, doubling, at most 5
    // minutes) and only the first failure is committed.
    for (int second = 0; second < 3600; ++second) {
        EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
        clock->advance(std::chrono::seconds(1));
    }
    // With waits of 1, 2, 4 and so on to 256 seconds, attempts fall at 0, 1, 3, 7 and on to 511
    // seconds, ten in all; waits of 300 seconds then add ten more, up to 3511. The bounds leave
    // room around those 20 while ruling out both a retry every second and giving up.
    EXPECT_GE(attempts(), 10u);
    EXPECT_LE(attempts(), 25u);
    EXPECT_EQ(saves, 1u);
    // An hour after 10:00 is still the same day, so the period and this key are those of the first
    // failure.
    const std::string key = "inventory/daily/" + std::to_string(today());
    EXPECT_EQ(state("src").errors, (std::map<std::string, std::string>{{key, "AccessDenied"}}));
    // Once the destination works, the report arrives within the longest wait.
    provider->permit("s3:ListBucketVersions");
    // Stops at the first pass that writes. Passes run at 0 to 300 seconds, which covers a full
    // longest wait wherever the previous attempt fell.
    std::size_t written = 0;
    for (int second = 0; second <= 300 && written == 0; ++second) {
        written = s3->report_worker().reconcile_reports(100);
        clock->advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(writes("dst", "inv/src/daily/" + std::to_string(today()) + ".csv"), 1u);
    // Success removes the error and stores the receipt, so the key is never left in both maps.
    EXPECT_TRUE(state("src").errors.empty());
    EXPECT_EQ(state("src").receipts.at(key), reports::digest(inventory("daily")));
}

TEST_F(WorkerFixture, APutOfTheFailedConfigurationIsTriedAtOnce) {
    s3->reports().configure_report("src", "metrics", "m", {{"Id", "m"}});
    provider->refuse("s3:PutObject");
    // The clock stands still throughout this test, so after the first failure no waiting time can
    // elapse by itself.
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    provider->permit("s3:PutObject");
    // Waiting for its next attempt ...
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    // ... unless its configuration is put again.
    s3->reports().configure_report("src", "metrics", "m", {{"Id", "m"}});
    // The document is unchanged and no time has passed, so the put itself must have ended the
    // wait.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
}

TEST_F(WorkerFixture, AConfigurationChangedDuringProductionAborts) {
    auto interrupting = std::make_shared<InterruptingReports>();
    // Replaces the fixture's recording provider, so nothing is refused in this test and each
    // failure comes from the interruption.
    s3->reports().set_reports_provider(interrupting);
    s3->reports().configure_report("src", "inventory", "daily", inventory("daily"));
    // Armed only after the first put, so that the callback can run only within the pass. The check
    // of this action comes after the worker has read the configuration and before the report is
    // stored, which leaves a gap for the change.
    interrupting->armed = "s3:PutObject";
    interrupting->during = [&] {
        s3->reports().configure_report("src", "inventory", "daily", inventory("daily", "Current"));
    };
    const std::string key = "inventory/daily/" + std::to_string(today());
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    // The abort is recorded as an error and leaves no object behind, so a report of the outdated
    // document never becomes visible.
    EXPECT_EQ(state("src").errors.at(key), "OperationAborted");
    EXPECT_FALSE(s3->bucket("dst")->versions.find("inv/src/daily/" + std::to_string(today()) +
                                                  ".csv"));
    // The next pass reads the new configuration, writes its report and clears the error.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    // The clock has not moved since the abort, so an interrupted report is not held back as a
    // refused one is.
    EXPECT_TRUE(state("src").errors.empty());
    EXPECT_EQ(state("src").receipts.at(key), reports::digest(inventory("daily", "Current")));
    // The same document put again during production aborts it too: that put asks for a report
    // of its own, which the next pass writes.
    const std::string csv = "inv/src/daily/" + std::to_string(today()) + ".csv";
    // Makes the report due again; with the receipt still holding, the pass would produce nothing
    // and the callback would not run.
    s3->reports().configure_report("src", "inventory", "daily", inventory("daily", "Current"));
    interrupting->during = [&] {
        s3->reports().configure_report("src", "inventory", "daily", inventory("daily", "Current"));
    };
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    EXPECT_EQ(state("src").errors.at(key), "OperationAborted");
    // The single version is the one from the earlier successful pass; the aborted pass added none.
    EXPECT_EQ(writes("dst", csv), 1u);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(writes("dst", csv), 2u);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
}

// Fills both maps to their limit of 10,000, then adds one entry to each to see which key gives
// way.
TEST_F(WorkerFixture, ReceiptsAndErrorsKeepTheGreatestTenThousandKeys) {
    s3->state().update("src", [](Bucket& working) {
        reports::State seeded;
        for (int i = 0; i < 10'000; ++i) {
            // Numbers run from 10000 to 19999, always five digits, so the maps' text order agrees
            // with numeric order and the smallest number is the smallest key.
            seeded.receipts[fmt::format("metrics/m/{:05}", 10'000 + i)] = "d";
            seeded.errors[fmt::format("inventory/i/{:05}", 10'000 + i)] = "AccessDenied";
        }
        reports::save(working, seeded);
    });
    // Adds the 10,001st receipt; "metrics/m/10000" is the smallest key and is dropped.
    s3->report_worker().report_receipt("src", "metrics/m/20000", "d", std::nullopt);
    // "inventory/z/1" sorts after every "inventory/i/" key, so it stays although its number is
    // low, and "inventory/i/10000" goes. A failure passes an empty digest and an error code, a
    // success a digest and no code.
    s3->report_worker().report_receipt("src", "inventory/z/1", "", "AccessDenied");
    auto kept = state("src");
    EXPECT_EQ(kept.receipts.size(), 10'000u);
    EXPECT_FALSE(kept.receipts.contains("metrics/m/10000"));
    EXPECT_TRUE(kept.receipts.contains("metrics/m/10001"));
    EXPECT_EQ(kept.errors.size(), 10'000u);
    EXPECT_FALSE(kept.errors.contains("inventory/i/10000"));
    EXPECT_TRUE(kept.errors.contains("inventory/z/1"));
    // A later receipt of a configuration clears all of its error entries, of every period.
    s3->report_worker().report_receipt("src", "inventory/i/30000", "d", std::nullopt);
    kept = state("src");
    // The receipt for period 30000 removes the 9,999 remaining errors of "inventory/i", none of
    // which has that period; the entry of "inventory/z" belongs to another configuration and
    // stays.
    EXPECT_EQ(kept.errors, (std::map<std::string, std::string>{{"inventory/z/1", "AccessDenied"}}));
}

TEST(ReportBuckets, ThePassVisitsTheBucketsHoldingConfigurations) {
    auto catalog = std::make_shared<testing::MemoryCatalog>();
    auto clock = std::make_shared<clock::ManualClock>(worker_time("2026-12-15T10:00:00Z"));
    // Each call builds a new service with its own object store and provider over the same catalog
    // and clock, so whatever the second service knows of buckets and reports came through the
    // catalog.
    const auto open = [&] {
        std::shared_ptr<S3> s3 =
            S3::persistent(std::make_shared<testing::TestObjects>(), catalog,
                           std::make_shared<ids::RandomIds>(), clock);
        s3->reports().set_reports_provider(std::make_shared<testing::RecordingReports>());
        return s3;
    };
    auto s3 = open();
    for (const char* name : {"one", "two", "three"}) {
        s3->bucket_settings().create_bucket_with_acl(name, "us-east-1", {});
    }
    s3->reports().configure_report("two", "metrics", "m", {{"Id", "m"}});
    s3->reports().configure_report("one", "metrics", "m", {{"Id", "m"}});
    // "two" was configured first yet is listed second, and "three" has no configuration and is
    // left out.
    EXPECT_EQ(s3->report_worker().report_buckets(), (std::vector<std::string>{"one", "two"}));
    // Receipts and report objects keep the bucket listed; deleting its last configuration does not.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 2u);
    s3->reports().delete_report_configuration("one", "metrics", "m");
    EXPECT_EQ(s3->report_worker().report_buckets(), std::vector<std::string>{"two"});
    // A restart lists them from what was stored.
    s3 = open();
    EXPECT_EQ(s3->report_worker().report_buckets(), std::vector<std::string>{"two"});
    // The receipt of "two" survived the reopening: the period is the same, so its report is not
    // written again.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
}

TEST_F(WorkerFixture, StatusAndTheMissingProvider) {
    // A bucket without configurations still reports each field, empty rather than absent; the
    // exact text also pins the key order and the compact form.
    EXPECT_EQ(s3->report_worker().report_status("src").dump(),
              R"({"errors":{},"journalRows":0,"receipts":{},"targets":[]})");
    EXPECT_THROW(s3->report_worker().report_status("gone"), AwsError);
    auto bare = testing::memory_s3(clock);
    try {
        // Nothing is configured in this service, so the pass must check for its provider before it
        // looks for work.
        bare->report_worker().reconcile_reports(100);
        FAIL() << "a pass without a provider";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "NotImplemented");
        EXPECT_EQ(error.message, "A configured reports worker and Iceberg provider are required");
    }
}

}  // namespace
}  // namespace quoravin::services::s3
