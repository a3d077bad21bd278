/*
 * Tests the local reports provider against a real table store and IAM directory, with a small
 * shell script standing in for the Python interpreter. A configuration goes through
 * prepare_metadata, which answers one target per table. The tests read those targets back through
 * the store's own operations and hand one to project. The script on disk is shared state: tests
 * rewrite it to change what the dependency probe and the writer answer, so its content at the
 * moment of a call matters. Refusals are compared as whole texts of code, status and message, or
 * by their leading exception name.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "routes/s3tables/metadata_tables.hpp"
#include "services/iam/roles/component.hpp"
#include "services/s3/production_reports/local_reports.hpp"
#include "services/s3tables/metadata_provider.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_roles.hpp"
#include "test_support/s3tables_table_store_fixture.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::s3::production_reports {
namespace {

using nlohmann::json;
using testing::outcome;

// A table store over S3, an IAM directory holding the reports role (trusting the metadata
// service, allowed everything on S3 and S3 Tables) and a provider over both whose interpreter
// passes the dependency probe.
struct MetadataTablesFixture : s3tables::S3TablesStoreFixture {
    // The role, its policy, the work directory, the interpreter and the table bucket all come
    // before make, because the provider's configuration names them and creation requires the
    // interpreter and work directory to exist.
    MetadataTablesFixture() {
        testing::create_role(
            *iam, "reporter", "/",
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":)"
            R"("metadata.s3.amazonaws.com"},"Action":"sts:AssumeRole"}]})");
        iam->roles().put_role_policy(
            "reporter", "all",
            R"({"Statement":[{"Effect":"Allow","Action":["s3:*","s3tables:*"],"Resource":"*"}]})");
        std::filesystem::create_directories(directory.path() / "work");
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(python()) << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(python(), std::filesystem::perms::owner_all);
        table_bucket = create("meta-tables");
        provider = make(table_bucket);
    }
    std::filesystem::path python() const { return directory.path() / "python3"; }
    // Passing std::nullopt gives a provider with no V2 destination, which can still be created but
    // refuses V2 configurations. The interpreter scripts of these tests open no connection, so
    // nothing has to listen at the origin.
    std::shared_ptr<LocalReports> make(std::optional<std::string> v2_bucket) {
        auto made = LocalReports::create(
            {"arn:aws:iam::123456789012:role/reporter", python(), "http://127.0.0.1:9/",
             directory.path() / "work", std::move(v2_bucket)},
            s3, iam, iam->account());
        // The store is attached after creation. A provider that skips this step answers that
        // metadata tables are unsupported, which the refusal test checks by calling
        // LocalReports::create directly.
        made->set_table_store(
            std::make_shared<quoravin::routes::s3tables::StoreMetadataTables>(store));
        return made;
    }
    // A V1 configuration names its table bucket and table itself, so two sources can ask for the
    // same table. V2 carries no table name.
    json v1(std::string name = "journal") const {
        return {{"S3TablesDestination", {{"TableBucketArn", table_bucket}, {"TableName", name}}}};
    }
    // The journal entry has no on/off state, so v2(false, false) still asks for one table, while
    // v2(true, true) asks for three.
    static json v2(bool inventory, bool annotation) {
        const auto state = [](bool on) { return on ? "ENABLED" : "DISABLED"; };
        return {{"JournalTableConfiguration", {{"RecordExpiration", {{"Expiration", "DISABLED"}}}}},
                {"InventoryTableConfiguration", {{"ConfigurationState", state(inventory)}}},
                {"AnnotationTableConfiguration", {{"ConfigurationState", state(annotation)}}}};
    }
    // Keeps the order of the targets, so comparing the result checks the order of the kinds as
    // well as the names.
    static std::vector<std::string> names(const std::vector<json>& targets) {
        std::vector<std::string> out;
        for (const auto& target : targets) out.push_back(target["tuple"]["name"]);
        return out;
    }

    // Declared ahead of iam, whose initialiser opens it. Members are destroyed in reverse order,
    // so the provider goes first and the stored directory last.
    test_support::StoredIam stored;
    std::shared_ptr<iam::directory::Iam> iam = stored.open();
    std::string table_bucket;
    std::shared_ptr<LocalReports> provider;
};

TEST_F(MetadataTablesFixture, V1MakesTheJournalTableOnceAndAnotherSourceConflicts) {
    const auto first = provider->prepare_metadata("us-east-1", "src", "v1", v1());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["kind"], "journal");
    EXPECT_EQ(first[0]["source_arn"], "arn:aws:s3:::src");
    EXPECT_EQ(first[0]["tuple"], (json{{"name", "journal"},
                                       {"namespace", "aws_s3_metadata"},
                                       {"tableBucketARN", table_bucket}}));
    // A target's tuple is itself a valid GetTable request, so the table is looked up with exactly
    // what the provider handed out.
    const auto table = call("GetTable", first[0]["tuple"]);
    EXPECT_EQ(table["managedByService"], "s3");
    EXPECT_EQ(first[0]["arn"], table["tableARN"]);
    // Repeating the call for the same source answers equal targets, ARN included, instead of
    // failing on a table that already exists.
    EXPECT_EQ(provider->prepare_metadata("us-east-1", "src", "v1", v1()), first);
    // Same table name and bucket, different source: the existing table stays tied to "src", so
    // "other" gets a 409.
    EXPECT_EQ(outcome([&] { provider->prepare_metadata("us-east-1", "other", "v1", v1()); }),
              "MetadataDestinationConflict 409 Metadata table belongs to another projection");
}

TEST_F(MetadataTablesFixture, V2NamesItsTablesAfterTheBucketInKindOrder) {
    const auto journal_only =
        provider->prepare_metadata("us-east-1", "my-bucket.x", "v2", v2(false, false));
    EXPECT_EQ(names(journal_only),
              std::vector<std::string>{metadata_table_name("my-bucket.x", "journal")});
    // Both "-" and "." turn into "_". The prefix is 9 characters of "metadata_", 11 of
    // "my_bucket_x" and a closing "_", which makes the 21 compared here.
    EXPECT_EQ(metadata_table_name("my-bucket.x", "journal").substr(0, 21), "metadata_my_bucket_x_");
    // The expected length is 21 + 20 + 8 = 49, with 20 characters besides the prefix and the
    // kind's suffix.
    EXPECT_EQ(metadata_table_name("my-bucket.x", "journal").size(),
              std::string("metadata_my_bucket_x_").size() + 20 + std::string("_journal").size());
    const auto all = provider->prepare_metadata("us-east-1", "my-bucket.x", "v2", v2(true, true));
    EXPECT_EQ(names(all),
              (std::vector<std::string>{metadata_table_name("my-bucket.x", "journal"),
                                        metadata_table_name("my-bucket.x", "inventory"),
                                        metadata_table_name("my-bucket.x", "annotation")}));
    // Index 2 is the annotation table, the last in kind order.
    const auto schema = call("GetTable", all[2]["tuple"]);
    EXPECT_EQ(schema["managedByService"], "s3");
}

// The refusals come first and the only successful preparation last, so the NotFoundException check
// between them can show that none of the refused V1 calls left a "journal" table behind.
TEST_F(MetadataTablesFixture, RefusalsBeforeAnyTable) {
    const auto no_v2 = make(std::nullopt);
    EXPECT_EQ(outcome([&] { no_v2->prepare_metadata("us-east-1", "src", "v2", v2(false, false)); }),
              "NotImplemented 501 V2 metadata requires a configured local table bucket");
    // Only the region differs from the call that succeeds at the end of this test, so the region
    // alone causes this denial.
    EXPECT_EQ(outcome([&] { provider->prepare_metadata("eu-west-1", "src", "v1", v1()); }),
              "AccessDenied 403 Reporting worker capability denied");
    // The annotation table is enabled here so that its role is relevant. The role must equal the
    // configured reports role, not merely belong to the same account.
    auto other_role = v2(false, true);
    other_role["AnnotationTableConfiguration"]["Role"] = "arn:aws:iam::123456789012:role/other";
    EXPECT_EQ(outcome([&] { provider->prepare_metadata("us-east-1", "src", "v2", other_role); }),
              "NotImplemented 501 Annotation role must match the configured local reports "
              "capability");
    // Without the store: the unsupported answer.
    const auto alone =
        LocalReports::create({"arn:aws:iam::123456789012:role/reporter", python(),
                              "http://127.0.0.1:9/", directory.path() / "work", table_bucket},
                             s3, iam, iam->account());
    EXPECT_EQ(outcome([&] { alone->prepare_metadata("us-east-1", "src", "v1", v1()); }),
              "NotImplemented 501 S3 metadata tables are not supported yet");
    // An interpreter without the libraries: the probe's text, and no table made.
    std::ofstream(python()) << "#!/bin/sh\nexit 1\n";
    // Creation succeeds even with the failing interpreter. The refusal appears when
    // prepare_metadata needs the libraries.
    const auto unprobed = make(table_bucket);
    EXPECT_EQ(outcome([&] { unprobed->prepare_metadata("us-east-1", "src", "v1", v1()); }),
              "InvalidConfiguration 400 PyIceberg and PyArrow provider dependencies are "
              "unavailable");
    const json tuple = {
        {"tableBucketARN", table_bucket}, {"namespace", "aws_s3_metadata"}, {"name", "journal"}};
    // The refusal text starts with the exception name. Its first 17 characters are compared so
    // that the message may vary.
    EXPECT_EQ(refusal("GetTable", tuple).substr(0, 17), "NotFoundException");
    // Outside the provider the reserved namespace's tables take only reads.
    std::ofstream(python()) << "#!/bin/sh\nexit 0\n";
    provider->prepare_metadata("us-east-1", "src", "v1", v1());
    // This call runs outside any MetadataScope, unlike the policy writes in the next test, and is
    // refused although the table exists.
    EXPECT_EQ(refusal("DeleteTable", tuple).substr(0, 21), "AccessDeniedException");
}

// A policy document of one statement of `effect` for `principal` on `action`.
std::string policy_of(std::string_view effect, std::string_view principal,
                      std::string_view action) {
    // json::array makes the statement a list of one object whatever the nested braces would
    // otherwise be deduced as.
    return json{{"Version", "2012-10-17"},
                {"Statement", json::array({{{"Effect", effect},
                                            {"Principal", {{"AWS", principal}}},
                                            {"Action", action},
                                            {"Resource", "*"}}})}}
        .dump();
}

// The table bucket's and the table's policies judge each S3 Tables call of a projection as they
// judge a request the role signs: a deny there fails the projection before its writer runs.
TEST_F(MetadataTablesFixture, ResourcePoliciesJudgeTheProjectionsTableCalls) {
    // The writer reports the location it was given: the table stays as it is.
    std::ofstream(python())
        << "#!/bin/sh\nsed -n "
           "'s/.*\"metadata\":\"\\([^\"]*\\)\".*/{\"metadataLocation\":\"\\1\"}/p'\n";
    // The script ignores its arguments, and sed exits with 0 even when no line matches, so the
    // same file passes the dependency probe here and later acts as the writer.
    const auto target = provider->prepare_metadata("us-east-1", "src", "v1", v1()).at(0);
    const std::string location =
        call("GetTableMetadataLocation", target["tuple"])["metadataLocation"];
    const std::string role = "arn:aws:iam::123456789012:role/reporter";
    const std::string other = "arn:aws:iam::123456789012:role/other";
    const std::string denied = "AccessDenied 403 Reporting worker capability denied";
    // An empty policy means that the policy is removed for the row, and expected is either
    // "passed" or the full denial text.
    struct Row {
        std::string_view what;
        std::string bucket_policy;  // none when empty
        std::string table_policy;
        std::string expected;
    };
    // The role's own policy allows every S3 Tables action, so the passing rows need no resource
    // policy and each denial comes from the one set in its row. Denying the location read alone is
    // enough to stop a projection.
    const std::vector<Row> rows = {
        {"no policy", "", "", "passed"},
        {"the bucket denies the role its location read",
         policy_of("Deny", role, "s3tables:GetTableMetadataLocation"), "", denied},
        {"the bucket denies the role everything", policy_of("Deny", role, "s3tables:*"), "",
         denied},
        {"the bucket denies another role", policy_of("Deny", other, "s3tables:*"), "", "passed"},
        {"the bucket allows the role", policy_of("Allow", role, "s3tables:*"), "", "passed"},
        {"the table denies the role", "", policy_of("Deny", role, "s3tables:*"), denied},
    };
    json table = target["tuple"];
    for (const auto& row : rows) {
        {
            // The scope covers only the test's own policy changes. It ends with the inner braces,
            // before project runs, so the projection is not judged under it.
            s3tables::metadata_provider::MetadataScope scope;
            const json bucket = {{"tableBucketARN", table_bucket}};
            // Both policies are set or deleted in every row, so nothing carries over. The last
            // row, for example, removes the bucket policy left by the allowing row.
            if (row.bucket_policy.empty()) {
                call("DeleteTableBucketPolicy", bucket);
            } else {
                call("PutTableBucketPolicy",
                     {{"tableBucketARN", table_bucket}, {"resourcePolicy", row.bucket_policy}});
            }
            if (row.table_policy.empty()) {
                call("DeleteTablePolicy", table);
            } else {
                // Works on a copy, because table must stay a plain table address for the deletions
                // in later rows.
                json put = table;
                put["resourcePolicy"] = row.table_policy;
                call("PutTablePolicy", put);
            }
        }
        // Two checks in one: when project returns, the inner comparison checks the location; when
        // it is denied, it throws before that comparison and outcome yields the denial text.
        EXPECT_EQ(outcome([&] {
                      EXPECT_EQ(provider->project("us-east-1", target, {}, "checkpoint"), location);
                  }),
                  row.expected)
            << row.what;
    }
    // The same policies judge the tables a configuration makes: nothing is made past a deny.
    {
        // Removes the table's deny left by the last row, then denies only CreateTable. The
        // preparation below therefore asks for "second", a table that does not exist yet.
        s3tables::metadata_provider::MetadataScope scope;
        call("DeleteTablePolicy", table);
        call("PutTableBucketPolicy",
             {{"tableBucketARN", table_bucket},
              {"resourcePolicy", policy_of("Deny", role, "s3tables:CreateTable")}});
    }
    EXPECT_EQ(outcome([&] { provider->prepare_metadata("us-east-1", "src", "v1", v1("second")); }),
              denied);
    EXPECT_EQ(refusal("GetTable", {{"tableBucketARN", table_bucket},
                                   {"namespace", "aws_s3_metadata"},
                                   {"name", "second"}})
                  .substr(0, 17),
              "NotFoundException");
}

}  // namespace
}  // namespace quoravin::services::s3::production_reports
