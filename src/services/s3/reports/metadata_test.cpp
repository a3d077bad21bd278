/*
 * Exercises metadata reporting from the validation of a document to the rows a provider receives.
 * The fixture tests run a service in memory under a manual clock, with a provider that records
 * what it is asked and can be told to refuse; they configure a bucket, change objects, run the
 * worker and then compare the provider's record with the stored state. One test restarts a service
 * on a SQLite catalog to follow the journal rows through storage. The last calls the projection
 * directly, with no service behind it.
 */
#include "services/s3/reports/metadata.hpp"

#include <gtest/gtest.h>

#include "clients/sqlite/database.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/catalog/sqlite_catalog.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_reports_provider.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3::reports {
namespace {

using nlohmann::json;
using testing::outcome;

// The form in which `outcome` reports an AwsError: code, status and message. A call that does not
// throw gives "passed".
const std::string kRefusedDocument = "InvalidArgument 400 Invalid reporting configuration";

json journal_section(json expiration) { return {{"RecordExpiration", std::move(expiration)}}; }

// `more` adds members beside the journal section at the top level; one of the same name would
// replace the journal.
json v2(json journal, json more = json::object()) {
    json out = {{"JournalTableConfiguration", std::move(journal)}};
    for (auto& [name, value] : more.items()) out[name] = value;
    return out;
}

// The smallest "v1" document that is accepted: validation asks for these two texts and nothing
// else.
json v1() {
    return {{"S3TablesDestination",
             {{"TableBucketArn", "arn:aws:s3tables:us-east-1:123456789012:bucket/tb"},
              {"TableName", "journal"}}}};
}

TEST(MetadataValidation, DocumentsOfBothGenerations) {
    const json disabled = {{"Expiration", "DISABLED"}};
    // Expiry is enabled here so that the day count is looked at. It takes any JSON value, which
    // lets the cases pass a fraction or a text.
    const auto days = [](json value) { return json{{"Expiration", "ENABLED"}, {"Days", value}}; };
    const std::string sse =
        "NotImplemented 501 Metadata projections currently support "
        "destination SSE-S3 only";
    // The day cases sit on both sides of each bound: 1 and 3653 pass, 0 and 3654 do not. An
    // encryption section without an algorithm expects the 501 of unsupported encryption, in all
    // three sections, rather than the 400 of a malformed document.
    const struct {
        std::string name;
        std::string generation;
        json document;
        std::string expected;
    } cases[] = {
        {"v1", "v1", v1(), "passed"},
        {"v1 without name",
         "v1",
         {{"S3TablesDestination", {{"TableBucketArn", "arn"}}}},
         kRefusedDocument},
        {"v1 name not text",
         "v1",
         {{"S3TablesDestination", {{"TableBucketArn", "arn"}, {"TableName", 3}}}},
         kRefusedDocument},
        {"other generation", "v3", v1(), kRefusedDocument},
        {"v2 disabled", "v2", v2(journal_section(disabled)), "passed"},
        {"v2 disabled any days", "v2",
         v2(journal_section({{"Expiration", "DISABLED"}, {"Days", -5}})), "passed"},
        {"v2 no journal", "v2", json::object(), kRefusedDocument},
        {"v2 journal not object", "v2", v2("x"), kRefusedDocument},
        {"v2 no expiration", "v2", v2(json::object()), kRefusedDocument},
        {"days 1", "v2", v2(journal_section(days(1))), "passed"},
        {"days 3653", "v2", v2(journal_section(days(3653))), "passed"},
        {"days 0", "v2", v2(journal_section(days(0))), kRefusedDocument},
        {"days 3654", "v2", v2(journal_section(days(3654))), kRefusedDocument},
        {"days -1", "v2", v2(journal_section(days(-1))), kRefusedDocument},
        {"days 1.5", "v2", v2(journal_section(days(1.5))), kRefusedDocument},
        {"days text", "v2", v2(journal_section(days("7"))), kRefusedDocument},
        {"journal SSE-S3", "v2",
         v2({{"RecordExpiration", disabled},
             {"EncryptionConfiguration", {{"SseAlgorithm", "AES256"}}}}),
         "passed"},
        {"journal KMS", "v2",
         v2({{"RecordExpiration", disabled},
             {"EncryptionConfiguration", {{"SseAlgorithm", "aws:kms"}}}}),
         sse},
        {"journal encryption without algorithm", "v2",
         v2({{"RecordExpiration", disabled}, {"EncryptionConfiguration", json::object()}}), sse},
        {"inventory enabled", "v2",
         v2(journal_section(disabled),
            {{"InventoryTableConfiguration", {{"ConfigurationState", "ENABLED"}}}}),
         "passed"},
        {"inventory state bad", "v2",
         v2(journal_section(disabled),
            {{"InventoryTableConfiguration", {{"ConfigurationState", "ON"}}}}),
         kRefusedDocument},
        {"inventory encryption without algorithm", "v2",
         v2(journal_section(disabled),
            {{"InventoryTableConfiguration",
              {{"ConfigurationState", "DISABLED"}, {"EncryptionConfiguration", json::object()}}}}),
         sse},
        {"annotation state missing", "v2",
         v2(journal_section(disabled), {{"AnnotationTableConfiguration", json::object()}}),
         kRefusedDocument},
        {"annotation encryption without algorithm", "v2",
         v2(journal_section(disabled),
            {{"AnnotationTableConfiguration",
              {{"ConfigurationState", "ENABLED"}, {"EncryptionConfiguration", json::object()}}}}),
         sse},
    };
    for (const auto& row : cases) {
        // The case's name is printed on a mismatch, as the expected text is shared by many rows.
        EXPECT_EQ(outcome([&] { validate_metadata(row.generation, row.document); }), row.expected)
            << row.name;
    }
}

struct MetadataFixture : ::testing::Test {
    // The clock stands still at 20000 days after its epoch until a test advances it, so row times
    // and cutoffs can be worked out exactly.
    MetadataFixture()
        : clock(std::make_shared<clock::ManualClock>(
              models::s3::Instant(std::chrono::hours(24 * 20000)))),
          s3(testing::memory_s3(clock)),
          provider(std::make_shared<testing::RecordingReports>()) {
        s3->bucket_settings().create_bucket_with_acl("src", "us-east-1", std::nullopt);
        s3->reports().set_reports_provider(provider);
    }
    // Reads the bucket anew on each call; a state kept from an earlier call does not show later
    // commits.
    State stored() const { return reports::state(*s3->bucket("src")); }
    // Counts the projections of one kind that reached the provider. A refusal while permissions
    // are checked comes before that and adds nothing.
    std::size_t projections_of(std::string_view kind) const {
        std::size_t count = 0;
        for (const auto& entry : provider->projected()) {
            if (entry["kind"].get<std::string>() == kind) ++count;
        }
        return count;
    }

    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<S3> s3;
    std::shared_ptr<testing::RecordingReports> provider;
};

TEST_F(MetadataFixture, CreateStoresTheRecordAndTargetsOnceAndDeleteClearsThem) {
    // Put before the configuration exists, so that the empty journal below shows that creation
    // does not fill in rows for older objects.
    s3->objects().put_object("src", "before", "x", {}, {});
    EXPECT_EQ(outcome([&] { s3->reports().configure_metadata("src", "v1", v1()); }), "passed");
    auto state = stored();
    EXPECT_EQ(state.metadata, (json{{"configuration", v1()}, {"generation", "v1"}}));
    ASSERT_EQ(state.targets.size(), 1u);
    EXPECT_EQ(state.targets[0]["kind"], "journal");
    EXPECT_TRUE(state.journal.empty());
    // The leave to list versions is the first thing asked, before any table is prepared.
    EXPECT_EQ(provider->asked().front(),
              (std::pair<std::string, std::string>("s3:ListBucketVersions", "arn:aws:s3:::src")));
    const auto asked = provider->asked().size();
    EXPECT_EQ(outcome([&] { s3->reports().configure_metadata("src", "v1", v1()); }),
              "MetadataConfigurationAlreadyExists 409 Delete existing configuration first");
    // Refused before the provider is asked anything.
    EXPECT_EQ(provider->asked().size(), asked);
    // A v1 configuration takes no section updates.
    EXPECT_EQ(outcome([&] {
                  s3->reports().update_metadata("src", "JournalTableConfiguration",
                                                journal_section({{"Expiration", "DISABLED"}}));
              }),
              kRefusedDocument);
    // Object changes now reach the journal.
    s3->objects().put_object("src", "after", "y", {}, {});
    // One row and not two: "before" is still absent now that the journal is being written.
    ASSERT_EQ(stored().journal.size(), 1u);
    EXPECT_EQ(stored().journal[0]["key"], "after");
    EXPECT_EQ(stored().journal[0]["event_type"], "UPSERT");
    // The second round shows that deleting a configuration that is already gone succeeds too.
    for (int time = 0; time < 2; ++time) {
        EXPECT_EQ(outcome([&] {
                      s3->reports().delete_report_configuration("src", "metadata", std::nullopt);
                  }),
                  "passed");
    }
    state = stored();
    EXPECT_TRUE(state.metadata.is_null());
    EXPECT_TRUE(state.targets.empty());
    EXPECT_TRUE(state.journal.empty());
    // The empty section would not pass validation, but the missing record is noticed first and
    // decides the answer.
    EXPECT_EQ(outcome([&] {
                  s3->reports().update_metadata("src", "JournalTableConfiguration", json::object());
              }),
              "NoSuchConfiguration 404 Configuration does not exist");
}

TEST_F(MetadataFixture, ARefusedCreateStoresNothing) {
    // The settings as a whole are compared at the end, so a partly written state would show as
    // well as a complete one.
    const auto before = s3->bucket("src")->settings;
    provider->refuse("s3:ListBucketVersions");
    EXPECT_EQ(outcome([&] { s3->reports().configure_metadata("src", "v1", v1()); }),
              "AccessDenied 403 Reporting worker capability denied");
    provider->permit("s3:ListBucketVersions");
    // The first permission is given back so that this call gets past the role's check and fails in
    // the next stage, the preparing of the tables.
    provider->refuse("prepare_metadata");
    EXPECT_EQ(outcome([&] { s3->reports().configure_metadata("src", "v1", v1()); }),
              "AccessDenied 403 Reporting worker capability denied");
    // `prepare_metadata` is still refused here, yet the answer is the document's error: validation
    // runs before the provider is used.
    EXPECT_EQ(outcome([&] { s3->reports().configure_metadata("src", "v2", v1()); }),
              kRefusedDocument);
    // The first 12 characters are exactly the error code, which leaves the rest of the message out
    // of the comparison.
    EXPECT_EQ(outcome([&] { s3->reports().configure_metadata("none", "v1", v1()); }).substr(0, 12),
              "NoSuchBucket");
    EXPECT_EQ(s3->bucket("src")->settings, before);
}

TEST_F(MetadataFixture, TheWorkerProjectsEachChangeOnceAndAnUpdateAddsItsTable) {
    s3->objects().put_object("src", "a", "alpha", {}, {});
    s3->reports().configure_metadata("src", "v2",
                                     v2(journal_section({{"Expiration", "DISABLED"}})));
    // The journal is empty, but there is no receipt yet, so the first pass projects an empty table
    // and counts it as work.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(projections_of("journal"), 1u);
    EXPECT_EQ(provider->projected()[0]["rows"], json::array());
    // The receipt now equals the checkpoint, so a pass without changes does nothing.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    s3->objects().put_object("src", "b", "beta", {}, {});
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    ASSERT_EQ(projections_of("journal"), 2u);
    EXPECT_EQ(provider->projected()[1]["rows"][0]["key"], "b");
    // The receipt stored is the very checkpoint the provider was given with the rows.
    EXPECT_EQ(stored().receipts.at("metadata/journal"), provider->projected()[1]["checkpoint"]);
    // Enabling the inventory adds its table; the pending journal stays.
    s3->reports().update_metadata("src", "InventoryTableConfiguration",
                                  {{"ConfigurationState", "ENABLED"}});
    EXPECT_EQ(stored().targets.size(), 2u);
    EXPECT_EQ(stored().journal.size(), 1u);
    EXPECT_FALSE(stored().receipts.contains("metadata/journal"));
    // Two and not one: the update dropped the journal's receipt, so its unchanged rows are sent
    // again together with the new inventory.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 2u);
    const auto inventory = provider->projected().back();
    EXPECT_EQ(inventory["kind"], "inventory");
    // The inventory lists "a" and "b", although the journal has a row for "b" alone: it is built
    // from the versions present and not from recorded changes.
    EXPECT_EQ(inventory["rows"].size(), 2u);
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
}

TEST_F(MetadataFixture, AProjectionReadsTheRoleOnceForAllItsVersions) {
    for (const auto* key : {"a", "b", "c"}) s3->objects().put_object("src", key, "x", {}, {});
    s3->reports().configure_metadata("src", "v1", v1());
    // Both counts are taken after the configuration, which asks the provider questions of its own.
    const auto readings = provider->readings();
    const auto asked = provider->asked().size();
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    // One reading for three versions, because the worker hands over all its requirements in a
    // single call.
    EXPECT_EQ(provider->readings(), readings + 1);
    // The list, each of the three versions, then the projection itself.
    const auto after = provider->asked();
    // 1 for the list, 3 for the versions and 1 for the projection make the 5.
    ASSERT_EQ(after.size(), asked + 5);
    EXPECT_EQ(after[asked].first, "s3:ListBucketVersions");
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(after[asked + i].first, "s3:GetObjectVersion");
    // The versions are asked in key order, so the third is "c".
    EXPECT_EQ(after[asked + 3].second, "arn:aws:s3:::src/c");
}

TEST_F(MetadataFixture, ARefusedProjectionIsRecordedAndRetried) {
    s3->objects().put_object("src", "a", "alpha", {}, {});
    s3->reports().configure_metadata("src", "v1", v1());
    provider->refuse("s3:GetObjectVersion");
    // A refused projection is not counted as done, although its error is recorded.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    EXPECT_EQ(stored().errors.at("metadata/journal"), "AccessDenied");
    // The permissions are checked before the rows are handed over, so the provider was given none.
    EXPECT_EQ(projections_of("journal"), 0u);
    provider->permit("s3:GetObjectVersion");
    // No object has changed in between. The target is tried again because no receipt matches its
    // checkpoint, and success clears the recorded error.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_FALSE(stored().errors.contains("metadata/journal"));
}

TEST_F(MetadataFixture, ExpiredJournalRowsAreNeitherProjectedNorKept) {
    s3->reports().configure_metadata("src", "v2",
                                     v2(journal_section({{"Expiration", "ENABLED"}, {"Days", 1}})));
    // "old" is recorded at hour 0 and "new" at hour 25. With 1 day of expiry the cutoff at hour 25
    // is hour 1, which leaves "new" alone.
    s3->objects().put_object("src", "old", "x", {}, {});
    clock->advance(std::chrono::hours(25));
    s3->objects().put_object("src", "new", "y", {}, {});
    // A row without "recorded_at" counts as expired.
    s3->state().update("src", [](models::s3::Bucket& working) {
        auto state = reports::state(working);
        state.journal.push_back({{"key", "undated"}});
        save(working, state);
    });
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    const auto rows = provider->projected().back()["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["key"], "new");
    // After the projection the worker also removed the two expired rows from the stored journal.
    ASSERT_EQ(stored().journal.size(), 1u);
    EXPECT_EQ(stored().journal[0]["key"], "new");
    // Dropping rows that were not projected leaves the checkpoint as it was, so the trimming does
    // not set off another pass of work.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 0u);
    // Nothing changes, but the cutoff passes the last row: the table is emptied.
    clock->advance(std::chrono::hours(25));
    // It is hour 50 and the cutoff is hour 26, past the row of hour 25. The bucket has not
    // changed, so this also checks that a cached projection is not used beyond its oldest row.
    EXPECT_EQ(s3->report_worker().reconcile_reports(100), 1u);
    EXPECT_EQ(provider->projected().back()["rows"], json::array());
    EXPECT_TRUE(stored().journal.empty());
}

// The journal's rows are catalog rows of their own: they survive a restart, and a catalog whose
// setting still holds them (as it was written before) gives them up to those rows when loaded.
TEST(MetadataJournalStorage, RowsSurviveARestartAndAnOldSettingMovesIntoThem) {
    // Declared first and so destroyed last, after the services that use the catalog inside it.
    test_support::TempDirectory dir;
    const auto path = dir.path() / "catalog.sqlite";
    const auto objects = std::make_shared<testing::TestObjects>();
    const auto clock =
        std::make_shared<clock::ManualClock>(models::s3::Instant(std::chrono::hours(24 * 20000)));
    // Each call builds a service on the same catalog file, object store and clock, which is what a
    // restart amounts to here. The provider is set again every time because it belongs to the
    // running service.
    const auto open = [&] {
        std::shared_ptr<S3> s3 =
            S3::persistent(objects, catalog::SqliteCatalog::open(path, "000000000000"),
                           std::make_shared<ids::RandomIds>(), clock);
        s3->reports().set_reports_provider(std::make_shared<testing::RecordingReports>());
        return s3;
    };
    // Counts the rows in the database itself, through a connection of its own, so the result does
    // not depend on what a service has in memory.
    const auto journal_rows = [&] {
        auto raw = clients::sqlite::Database::open(path, 1000);
        auto count = raw.prepare("SELECT count(*) FROM entries WHERE kind='journal'");
        count.step();
        return count.integer(0);
    };
    auto s3 = open();
    s3->bucket_settings().create_bucket_with_acl("src", "us-east-1", std::nullopt);
    s3->reports().configure_metadata("src", "v1", v1());
    for (const auto* key : {"a", "b", "c"}) s3->objects().put_object("src", key, "x", {}, {});
    const auto written = reports::state(*s3->bucket("src"));
    ASSERT_EQ(written.journal.size(), 3u);
    EXPECT_EQ(journal_rows(), 3);
    // The service is released before the next one opens the same file.
    s3.reset();

    s3 = open();
    // The whole state is compared, so the sequence, record and targets must come back as well as
    // the rows.
    EXPECT_EQ(reports::state(*s3->bucket("src")), written);
    // A bucket row as it was written while the setting held the journal, without journal rows.
    models::s3::Bucket old = *s3->bucket("src");
    // `written` holds the journal, so encoding it puts the rows into the setting, while the
    // bucket's own journal is emptied next. Together these make the older layout.
    old.settings[std::string(setting_name)] = encode(written);
    old.journal.clear();
    // Released before the database is edited by hand, so that no running service holds the
    // bucket's former value.
    s3.reset();
    {
        // The block closes this connection before the service is opened again.
        auto raw = clients::sqlite::Database::open(path, 1000);
        raw.prepare("UPDATE buckets SET value=?1 WHERE name='src'")
            .bind(1, models::s3::seal(old)->encoded())
            .run();
        // Without this the rows would still be there on their own, and the checks below would pass
        // even if nothing were moved out of the setting.
        raw.prepare("DELETE FROM entries WHERE kind='journal'").run();
    }
    EXPECT_EQ(journal_rows(), 0);
    s3 = open();
    EXPECT_EQ(reports::state(*s3->bucket("src")), written);
    EXPECT_EQ(s3->bucket("src")->journal.size(), 3u);
    // Opening alone has written the three rows back to the catalog; no change of the bucket was
    // needed.
    EXPECT_EQ(journal_rows(), 3);
    s3->objects().put_object("src", "d", "x", {}, {});
    s3.reset();
    s3 = open();
    const auto after = reports::state(*s3->bucket("src"));
    ASSERT_EQ(after.journal.size(), 4u);
    // The three earlier puts took 1 to 3, so a 4 shows that the numbering goes on through the
    // restarts and the move.
    EXPECT_EQ(after.journal.back()["event_id"], 4);
    EXPECT_EQ(after.journal.back()["key"], "d");
    // The setting keeps the member as an empty list, so the rows are not stored twice.
    EXPECT_NE(s3->bucket("src")->settings.at(std::string(setting_name)).find(R"("journal":[])"),
              std::string::npos);
}

TEST(MetadataProjection, KindsAndTheRowLimit) {
    models::s3::Bucket bucket;
    bucket.name = "src";
    State state;
    state.metadata = {{"configuration", v1()}, {"generation", "v1"}};
    // A kind that is not text, an unknown kind and a missing one all get the same refusal.
    for (const json& target : {json{{"kind", 1}}, json{{"kind", "other"}}, json::object()}) {
        EXPECT_EQ(outcome([&] { metadata_projection(bucket, state, target, {}); }),
                  kRefusedDocument);
    }
    // These rows have no "recorded_at". They are kept because the "v1" record has no expiry, which
    // is also why an empty `now` will do.
    state.journal.assign(max_projection_rows, json{{"key", "k"}});
    const json journal = {{"kind", "journal"}};
    const auto first = metadata_projection(bucket, state, journal, {});
    EXPECT_EQ(first.rows.size(), max_projection_rows);
    EXPECT_EQ(first.key, "metadata/journal");
    // Another target or another record gives another checkpoint.
    EXPECT_NE(
        metadata_projection(bucket, state, {{"kind", "journal"}, {"arn", "x"}}, {}).checkpoint,
        first.checkpoint);
    // This makes 100001 rows, one past the limit; the same call with exactly 100000 passed above.
    state.journal.push_back({{"key", "k"}});
    EXPECT_EQ(outcome([&] { metadata_projection(bucket, state, journal, {}); }),
              "NotImplemented 501 Metadata projection exceeds 100000 rows");
}

}  // namespace
}  // namespace quoravin::services::s3::reports
