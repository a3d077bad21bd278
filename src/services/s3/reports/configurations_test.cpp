/*
 * Drives the report configuration calls of an S3 service kept in memory and compares what they
 * answer or throw, the latter through `outcome`, which turns a call into one text: "passed", or
 * the error's code, status and message. The fixture gives every test a source bucket, a
 * destination in the same region, a bucket in another region and a recording provider. Small
 * builders make valid documents, which the tests store as they are or alter in one place. Tiering
 * documents are accepted only in tests that first install an archive authorizer, since the fixture
 * installs none.
 */
#include "services/s3/reports/configurations.hpp"

#include <gtest/gtest.h>

#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/reports/state.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_reports_provider.hpp"

namespace quoravin::services::s3::reports {
namespace {

using nlohmann::json;

// Grants the archive capability by returning without a throw. A tiering configuration needs some
// authorizer installed; without one even a valid document ends in the 501 that the refusal table
// expects.
class AllowArchive final : public role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view,
                 const std::optional<std::string>&) const override {}
};

using testing::outcome;

// The text `outcome` gives for the general 400 refusal, in its order of code, status and message.
// Many different faults share it, so a test that expects it must make sure that only the intended
// fault is present.
const std::string kInvalid = "InvalidArgument 400 Invalid reporting configuration";

// A valid destination. The bucket is written as an ARN because a bare name is refused, and the
// prefix "inv" comes back in the provider's questions as "arn:aws:s3:::dst/inv*".
json destination(std::string bucket = "dst") {
    return {{"Bucket", "arn:aws:s3:::" + bucket}, {"Format", "CSV"}, {"Prefix", "inv"}};
}

// A complete inventory document that is accepted unchanged. Its `Id` has to equal the id passed to
// `configure_report`, so a caller that uses another id passes it here too.
json inventory(std::string id = "daily") {
    return {{"Id", id},
            {"IsEnabled", true},
            {"IncludedObjectVersions", "All"},
            {"Schedule", {{"Frequency", "Daily"}}},
            {"Destination", {{"S3BucketDestination", destination()}}}};
}

// The smallest analytics document used here. The export block is part of it because a document
// without `DataExport` is refused with 501.
json analytics(std::string id = "a") {
    return {{"Id", id},
            {"StorageClassAnalysis",
             {{"DataExport",
               {{"OutputSchemaVersion", "V_1"},
                {"Destination", {{"S3BucketDestination", destination()}}}}}}}};
}

// Takes the tierings as raw JSON so that a test can also pass an empty list or wrongly typed
// members. The `Id` is fixed at "t", so the document must be stored under "t" or have its `Id`
// overwritten first.
json tiering(json tierings, std::string status = "Enabled") {
    return {{"Id", "t"}, {"Status", status}, {"Tierings", std::move(tierings)}};
}

// `days` becomes a JSON number; the case with the days as text is therefore written out by hand in
// the tiering table.
json tier(std::string name, std::int64_t days) { return {{"AccessTier", name}, {"Days", days}}; }

// State shared by the tests of this file. gtest builds a new fixture for each test, so buckets,
// configurations and the provider's record never carry over from one test to the next.
struct ConfigurationsFixture : ::testing::Test {
    // The clock is set by hand to 20,000 days, given as hours, and no test moves it, so results do
    // not depend on when the tests run.
    ConfigurationsFixture()
        : s3(testing::memory_s3(std::make_shared<clock::ManualClock>(
              models::s3::Instant(std::chrono::hours(24 * 20000))))),
          provider(std::make_shared<testing::RecordingReports>()) {
        s3->bucket_settings().create_bucket_with_acl("src", "us-east-1", std::nullopt);
        s3->bucket_settings().create_bucket_with_acl("dst", "us-east-1", std::nullopt);
        // Lies in another region than "src", so that a destination can exist and still break the
        // region rule.
        s3->bucket_settings().create_bucket_with_acl("far", "eu-west-1", std::string("eu-west-1"));
        // Storing is refused with 501 until a provider is installed, so this has to come before
        // any `configure_report`.
        s3->reports().set_reports_provider(provider);
    }

    // The report state of "src" as the raw text in its settings, or empty text while the setting
    // is absent. Comparing two of these shows whether anything at all was written, not just
    // whether one configuration can be read.
    std::string stored() const {
        return s3->bucket("src")->settings.count("x-quoravin-reports")
                   ? s3->bucket("src")->settings.at("x-quoravin-reports")
                   : std::string();
    }

    std::shared_ptr<S3> s3;
    // The same object the service holds, kept here so that a test can read its questions and make
    // it refuse after it has been installed.
    std::shared_ptr<testing::RecordingReports> provider;
};

TEST_F(ConfigurationsFixture, StoresReadsListsAndDeletesEachKind) {
    // Needed for the tiering entry of the table; the other kinds are stored without it in other
    // tests.
    s3->archive().set_archive_authorizer(std::make_shared<AllowArchive>());
    const std::pair<std::string, json> kinds[] = {
        {"inventory", inventory()},
        {"analytics", analytics("daily")},
        {"metrics", {{"Id", "daily"}, {"Filter", {{"Prefix", "logs/"}}}}},
        {"tiering", tiering(json::array({tier("ARCHIVE_ACCESS", 90)}))},
    };
    // All four kinds are stored under the one id "daily" before any is deleted, so a store that
    // ignored the kind would mix them up and fail the one-item page check.
    for (const auto& [kind, document] : kinds) {
        auto stored = document;
        // The tiering builder always writes "t", which would not match the id passed below and
        // would be refused.
        stored["Id"] = "daily";
        EXPECT_EQ(outcome([&] { s3->reports().configure_report("src", kind, "daily", stored); }),
                  "passed")
            << kind;
        EXPECT_EQ(s3->reports().report_configuration("src", kind, "daily"), stored) << kind;
        const auto page = s3->reports().report_configurations("src", kind, std::nullopt);
        EXPECT_EQ(page["items"], json::array({stored}));
        EXPECT_EQ(page["truncated"], false);
        EXPECT_TRUE(page["next"].is_null());
    }
    for (const auto& [kind, document] : kinds) {
        s3->reports().delete_report_configuration("src", kind, "daily");
        EXPECT_EQ(outcome([&] { s3->reports().report_configuration("src", kind, "daily"); }),
                  "NoSuchConfiguration 404 Configuration does not exist");
    }
    // Deleting what was never stored is no error.
    EXPECT_EQ(
        outcome([&] { s3->reports().delete_report_configuration("src", "metrics", "never"); }),
        "passed");
}

// The provider is asked about writing first and listing second. Metrics reports go under the
// source bucket's own "_quoravin/reports/metrics/m/", inventory reports to the destination's
// prefix, while listing is asked for the source in both cases.
TEST_F(ConfigurationsFixture, AsksTheProviderForEveryPlaceItWritesAndReads) {
    s3->reports().configure_report("src", "metrics", "m", {{"Id", "m"}});
    s3->reports().configure_report("src", "inventory", "daily", inventory());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"s3:PutObject", "arn:aws:s3:::src/_quoravin/reports/metrics/m/*"},
        {"s3:ListBucket", "arn:aws:s3:::src"},
        {"s3:PutObject", "arn:aws:s3:::dst/inv*"},
        {"s3:ListBucket", "arn:aws:s3:::src"},
    };
    // Compares whole vectors, so an additional, missing or reordered question fails too.
    EXPECT_EQ(provider->asked(), expected);
    // Refuses the second of the two questions: the write has already been allowed when the refusal
    // comes, and still "n" must not be stored.
    provider->refuse("s3:ListBucket");
    EXPECT_EQ(outcome([&] {
                  s3->reports().configure_report("src", "metrics", "n", {{"Id", "n"}});
              }),
              "AccessDenied 403 Reporting worker capability denied");
    EXPECT_EQ(outcome([&] { s3->reports().report_configuration("src", "metrics", "n"); }),
              "NoSuchConfiguration 404 Configuration does not exist");
}

// Each row is one call with the exact error it must give. Where a document breaks more than one
// rule, the expected text also fixes which check comes first.
TEST_F(ConfigurationsFixture, RefusesBadConfigurationsAndStoresNothing) {
    // Takes the document by value, so each row alters its own copy. Indexing with a pointer adds a
    // member that is absent, which is how `Filter`, `Encryption` and `OptionalFields` get into
    // documents that lack them.
    auto with = [](json document, const json::json_pointer& where, json value) {
        document[where] = std::move(value);
        return document;
    };
    // Erases through the parent, because a member can only be removed from the object that holds
    // it; for "/Id" the parent is the whole document.
    auto without = [](json document, const json::json_pointer& where) {
        document[where.parent_pointer()].erase(where.back());
        return document;
    };
    const json::json_pointer bucket_destination("/Destination/S3BucketDestination");
    struct Row {
        std::string kind;
        std::string id;
        json document;
        std::string outcome;
    };
    // The document built from it carries the same 65 letters, so the refusal comes from the length
    // and not from differing ids.
    const std::string too_long(65, 'a');
    // A bucket given as "dst" or "arn:aws:s3:::dst/x" is refused for its form with 400, whereas a
    // well-formed ARN of an absent bucket gives 404. The tiering row with status "On" gives 400
    // although no authorizer is installed, so the status is judged before the archive capability.
    const Row rows[] = {
        {"inventory", too_long, inventory(too_long), kInvalid},
        {"inventory", "", inventory(""), kInvalid},
        {"inventory", "a/b", inventory("a/b"), kInvalid},
        {"inventory", "a b", inventory("a b"), kInvalid},
        {"inventory", "daily", inventory("other"), kInvalid},
        {"inventory", "daily", without(inventory(), json::json_pointer("/Id")), kInvalid},
        {"inventory", "daily", with(inventory(), bucket_destination / "Format", "Parquet"),
         "NotImplemented 501 Only CSV report output is implemented"},
        {"inventory", "daily",
         with(inventory(), bucket_destination / "Encryption", {{"SSEKMS", {{"KeyId", "k"}}}}),
         "NotImplemented 501 Report-specific KMS overrides are unavailable; destination default "
         "encryption applies"},
        {"inventory", "daily", with(inventory(), bucket_destination / "Bucket", "arn:aws:s3:::far"),
         "AccessDenied 403 Report destination must be owned in the source region"},
        {"inventory", "daily", with(inventory(), bucket_destination / "AccountId", "111111111111"),
         "AccessDenied 403 Report destination must be owned in the source region"},
        {"inventory", "daily",
         with(inventory(), bucket_destination / "Bucket", "arn:aws:s3:::none"),
         "NoSuchBucket 404 The specified bucket does not exist"},
        {"inventory", "daily", with(inventory(), bucket_destination / "Bucket", "dst"), kInvalid},
        {"inventory", "daily",
         with(inventory(), bucket_destination / "Bucket", "arn:aws:s3:::dst/x"), kInvalid},
        {"inventory", "daily",
         with(inventory(), bucket_destination / "Prefix", std::string(1025, 'p')), kInvalid},
        {"inventory", "daily",
         with(inventory(), json::json_pointer("/OptionalFields"), {"Size", "Owner"}),
         "NotImplemented 501 Unsupported inventory field"},
        {"inventory", "daily", with(inventory(), json::json_pointer("/IsEnabled"), "true"),
         kInvalid},
        {"inventory", "daily",
         with(inventory(), json::json_pointer("/IncludedObjectVersions"), "Some"), kInvalid},
        {"inventory", "daily",
         with(inventory(), json::json_pointer("/Schedule/Frequency"), "Hourly"), kInvalid},
        {"inventory", "daily",
         with(inventory(), json::json_pointer("/Filter"), {{"AccessPointArn", "a"}}),
         "NotImplemented 501 Unsupported report filter"},
        {"analytics", "a",
         without(analytics(), json::json_pointer("/StorageClassAnalysis/DataExport")),
         "NotImplemented 501 Only local storage-class analysis V_1 is supported"},
        {"analytics", "a",
         with(analytics(),
              json::json_pointer(
                  "/StorageClassAnalysis/DataExport/Destination/S3BucketDestination/Format"),
              "ORC"),
         "NotImplemented 501 Only CSV report output is implemented"},
        {"tiering", "t", tiering(json::array({tier("ARCHIVE_ACCESS", 90)}), "On"), kInvalid},
        {"tiering", "t", tiering(json::array({tier("ARCHIVE_ACCESS", 90)})),
         "NotImplemented 501 Intelligent tiering requires the archive worker capability"},
        {"other", "x", {{"Id", "x"}}, kInvalid},
    };
    const auto before = stored();
    for (const auto& row : rows) {
        EXPECT_EQ(
            outcome([&] { s3->reports().configure_report("src", row.kind, row.id, row.document); }),
            row.outcome)
            << row.kind << " " << row.document;
    }
    // Checked once after all rows: a single refused call that had written anything would change
    // the text.
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(outcome([&] {
                  s3->reports().configure_report("none", "metrics", "m", {{"Id", "m"}});
              }),
              "NoSuchBucket 404 The specified bucket does not exist");
}

// The days are tried on both sides of their limits: 90 passes and 89 fails for ARCHIVE_ACCESS, 180
// passes and 179 or 731 fails for DEEP_ARCHIVE_ACCESS, and 730 is accepted. A tier may appear once
// only, even with different days, and an empty list is refused.
TEST_F(ConfigurationsFixture, TieringTable) {
    s3->archive().set_archive_authorizer(std::make_shared<AllowArchive>());
    struct Row {
        json tierings;
        bool stored;
    };
    const Row rows[] = {
        {json::array({tier("ARCHIVE_ACCESS", 90)}), true},
        {json::array({tier("ARCHIVE_ACCESS", 730), tier("DEEP_ARCHIVE_ACCESS", 180)}), true},
        {json::array({tier("ARCHIVE_ACCESS", 89)}), false},
        {json::array({tier("DEEP_ARCHIVE_ACCESS", 179)}), false},
        {json::array({tier("DEEP_ARCHIVE_ACCESS", 731)}), false},
        {json::array({tier("ARCHIVE_ACCESS", 90), tier("ARCHIVE_ACCESS", 100)}), false},
        {json::array(), false},
        {json::array({tier("ARCHIVE_ACCESS", 90), tier("DEEP_ARCHIVE_ACCESS", 180),
                      tier("ARCHIVE_ACCESS", 91)}),
         false},
        {json::array({{{"AccessTier", "ARCHIVE_ACCESS"}, {"Days", "90"}}}), false},
        {json::array({tier("GLACIER", 90)}), false},
    };
    // Every row uses the id "t", so an accepted one replaces the one before it and the rows do not
    // add up.
    for (const auto& row : rows) {
        EXPECT_EQ(outcome([&] {
                      s3->reports().configure_report("src", "tiering", "t", tiering(row.tierings));
                  }),
                  row.stored ? "passed" : kInvalid)
            << row.tierings;
    }
}

TEST_F(ConfigurationsFixture, PagesAHundredAtATimeAndTokensFollowTheKind) {
    for (int n = 0; n < 250; ++n) {
        // Zero padding makes the text order equal to the number order: "m099" sorts before "m100",
        // while "m99" would sort after it.
        const auto id = fmt::format("m{:03}", n);
        s3->reports().configure_report("src", "metrics", id, {{"Id", id}});
    }
    std::vector<std::size_t> sizes;
    std::optional<std::string> token;
    std::string last;
    for (;;) {
        auto page = s3->reports().report_configurations("src", "metrics", token);
        sizes.push_back(page["items"].size());
        // The page's first id must come after the last id of the page before, which rules out
        // repeats across a page border. `last` starts empty, so the first page passes.
        EXPECT_LT(last, page["items"][0]["Id"].get<std::string>());
        last = page["items"].back()["Id"];
        // `next` is a text exactly when more pages follow and null otherwise, so either member can
        // end the loop.
        EXPECT_EQ(page["truncated"], page["next"].is_string());
        if (!page["truncated"]) break;
        token = page["next"];
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));

    // `auto` copies the member out of the temporary page, which is gone at the end of the
    // statement.
    const auto first = s3->reports().report_configurations("src", "metrics", std::nullopt)["next"];
    const std::optional<std::string> kept = first.get<std::string>();
    // An identical document and a change of another kind leave the token valid.
    s3->reports().configure_report("src", "metrics", "m000", {{"Id", "m000"}});
    s3->reports().configure_report("src", "inventory", "daily", inventory());
    EXPECT_EQ(s3->reports().report_configurations("src", "metrics", kept)["items"].size(), 100u);
    // "m249" is far beyond the first page, yet its removal ends the token: the token depends on
    // all configurations of the kind, not only on those already listed.
    s3->reports().delete_report_configuration("src", "metrics", "m249");
    EXPECT_EQ(outcome([&] { s3->reports().report_configurations("src", "metrics", kept); }),
              kInvalid);
    // Only an absent token asks for the first page; one that is present but empty is refused.
    EXPECT_EQ(
        outcome([&] { s3->reports().report_configurations("src", "metrics", std::string()); }),
        kInvalid);
}

// A full page must not be taken as a sign that more follows: with exactly 100 stored, nothing is
// left and no token is given.
TEST_F(ConfigurationsFixture, ExactlyAHundredIsOnePageWithoutAToken) {
    for (int n = 0; n < 100; ++n) {
        const auto id = fmt::format("m{:03}", n);
        s3->reports().configure_report("src", "metrics", id, {{"Id", id}});
    }
    const auto page = s3->reports().report_configurations("src", "metrics", std::nullopt);
    EXPECT_EQ(page["items"].size(), 100u);
    EXPECT_EQ(page["truncated"], false);
    EXPECT_TRUE(page["next"].is_null());
}

TEST_F(ConfigurationsFixture, AThousandOfAKindAtMost) {
    for (int n = 0; n < 1000; ++n) {
        const auto id = fmt::format("m{:04}", n);
        s3->reports().configure_report("src", "metrics", id, {{"Id", id}});
    }
    // This would be number 1,001 of its kind.
    EXPECT_EQ(outcome([&] {
                  s3->reports().configure_report("src", "metrics", "extra", {{"Id", "extra"}});
              }),
              "TooManyConfigurations 400 At most 1000 configurations are supported");
    // Replacing a stored id does not raise the count, so it still works at the limit.
    EXPECT_EQ(outcome([&] {
                  s3->reports().configure_report("src", "metrics", "m0001",
                                                 {{"Id", "m0001"}, {"Filter", {{"Prefix", "x"}}}});
              }),
              "passed");
    // The limit is counted per kind, so full metrics leave room for inventory.
    EXPECT_EQ(
        outcome([&] { s3->reports().configure_report("src", "inventory", "daily", inventory()); }),
        "passed");
}

TEST_F(ConfigurationsFixture, StoringOrDeletingDropsTheConfigurationsReceiptsOnly) {
    s3->reports().configure_report("src", "metrics", "m", {{"Id", "m"}});
    // Puts receipts in directly, as no report is produced here. `state` is a local value, so the
    // entries reach the bucket only through `save`. "metrics/mm/1" and "inventory/m/1" resemble
    // the id "m" on purpose and must survive.
    s3->state().update("src", [](Bucket& working) {
        auto state = reports::state(working);
        state.receipts = {{"metrics/m/1", "a"},
                          {"metrics/m/2", "b"},
                          {"metrics/mm/1", "c"},
                          {"inventory/m/1", "d"}};
        state.errors = {{"metrics/m/1", "AccessDenied"}};
        reports::save(working, state);
    });
    // The document is the same as before, and its receipts must go all the same.
    s3->reports().configure_report("src", "metrics", "m", {{"Id", "m"}});
    auto state = reports::state(*s3->bucket("src"));
    EXPECT_EQ(state.receipts,
              (std::map<std::string, std::string>{{"inventory/m/1", "d"}, {"metrics/mm/1", "c"}}));
    // Receipts are dropped, but the error noted under "metrics/m/1" stays.
    EXPECT_EQ(state.errors.size(), 1u);
    // "mm" was never stored as a configuration, and deleting it still removes the receipt under
    // its name.
    s3->reports().delete_report_configuration("src", "metrics", "mm");
    state = reports::state(*s3->bucket("src"));
    EXPECT_EQ(state.receipts, (std::map<std::string, std::string>{{"inventory/m/1", "d"}}));
}

TEST_F(ConfigurationsFixture, WithoutAProviderOnlyStoringIsRefused) {
    s3->reports().configure_report("src", "metrics", "m", {{"Id", "m"}});
    // A second service is needed because the fixture's constructor has already installed a
    // provider in the first.
    auto bare = testing::memory_s3(std::make_shared<clock::ManualClock>(models::s3::Instant()));
    bare->bucket_settings().create_bucket_with_acl("src", "us-east-1", std::nullopt);
    EXPECT_EQ(outcome([&] {
                  bare->reports().configure_report("src", "metrics", "m", {{"Id", "m"}});
              }),
              "NotImplemented 501 A configured reports worker and Iceberg provider are required");
    // The id is judged before the provider is asked for.
    EXPECT_EQ(outcome([&] {
                  bare->reports().configure_report("src", "metrics", "a/b", {{"Id", "a/b"}});
              }),
              kInvalid);
    EXPECT_EQ(bare->reports().report_configurations("src", "metrics", std::nullopt)["items"],
              json::array());
    EXPECT_EQ(outcome([&] { bare->reports().delete_report_configuration("src", "metrics", "m"); }),
              "passed");
    EXPECT_EQ(
        outcome([&] { bare->reports().delete_report_configuration("src", "metrics", "a/b"); }),
        kInvalid);
    // Without an id the two kinds differ: metrics needs one and is refused with 400, while
    // metadata has a single record per bucket and gets as far as the 404.
    EXPECT_EQ(
        outcome([&] { bare->reports().report_configuration("src", "metrics", std::nullopt); }),
        kInvalid);
    EXPECT_EQ(
        outcome([&] { bare->reports().report_configuration("src", "metadata", std::nullopt); }),
        "NoSuchConfiguration 404 Configuration does not exist");
}

}  // namespace
}  // namespace quoravin::services::s3::reports
