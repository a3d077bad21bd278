#include <gtest/gtest.h>

#include <fstream>

#include "services/iam/roles/component.hpp"
#include "services/s3/production_reports/local_reports.hpp"
#include "services/s3/testing/outcome.hpp"
#include "services/s3tables/metadata_tables.hpp"
#include "services/s3tables/table_store_fixture.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::s3::production_reports {
namespace {

using nlohmann::json;
using testing::outcome;

// A table store over S3, an IAM directory holding the reports role (trusting the metadata
// service, allowed everything on S3 and S3 Tables) and a provider over both whose interpreter
// passes the dependency probe.
struct MetadataTablesFixture : s3tables::S3TablesStoreFixture {
    MetadataTablesFixture() {
        models::iam::NewRole role;
        role.name = "reporter";
        role.path = "/";
        role.assume_role_policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":)"
            R"("metadata.s3.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
        role.max_session_duration = 3600;
        iam->roles().create_role_with_boundary(std::move(role), std::nullopt);
        iam->roles().put_role_policy(
            "reporter", "all",
            R"({"Statement":[{"Effect":"Allow","Action":["s3:*","s3tables:*"],"Resource":"*"}]})");
        std::filesystem::create_directories(directory.path() / "work");
        std::ofstream(python()) << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(python(), std::filesystem::perms::owner_all);
        table_bucket = create("meta-tables");
        provider = make(table_bucket);
    }
    std::filesystem::path python() const { return directory.path() / "python3"; }
    std::shared_ptr<LocalReports> make(std::optional<std::string> v2_bucket) {
        auto made = LocalReports::create(
            {"arn:aws:iam::123456789012:role/reporter", python(), "http://127.0.0.1:9/",
             directory.path() / "work", std::move(v2_bucket)},
            s3, iam, iam->account());
        made->set_table_store(std::make_shared<s3tables::StoreMetadataTables>(store));
        return made;
    }
    json v1(std::string name = "journal") const {
        return {{"S3TablesDestination", {{"TableBucketArn", table_bucket}, {"TableName", name}}}};
    }
    static json v2(bool inventory, bool annotation) {
        const auto state = [](bool on) { return on ? "ENABLED" : "DISABLED"; };
        return {{"JournalTableConfiguration", {{"RecordExpiration", {{"Expiration", "DISABLED"}}}}},
                {"InventoryTableConfiguration", {{"ConfigurationState", state(inventory)}}},
                {"AnnotationTableConfiguration", {{"ConfigurationState", state(annotation)}}}};
    }
    static std::vector<std::string> names(const std::vector<json>& targets) {
        std::vector<std::string> out;
        for (const auto& target : targets) out.push_back(target["tuple"]["name"]);
        return out;
    }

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
    const auto table = call("GetTable", first[0]["tuple"]);
    EXPECT_EQ(table["managedByService"], "s3");
    EXPECT_EQ(first[0]["arn"], table["tableARN"]);
    EXPECT_EQ(provider->prepare_metadata("us-east-1", "src", "v1", v1()), first);
    EXPECT_EQ(outcome([&] { provider->prepare_metadata("us-east-1", "other", "v1", v1()); }),
              "MetadataDestinationConflict 409 Metadata table belongs to another projection");
}

TEST_F(MetadataTablesFixture, V2NamesItsTablesAfterTheBucketInKindOrder) {
    const auto journal_only =
        provider->prepare_metadata("us-east-1", "my-bucket.x", "v2", v2(false, false));
    EXPECT_EQ(names(journal_only),
              std::vector<std::string>{metadata_table_name("my-bucket.x", "journal")});
    EXPECT_EQ(metadata_table_name("my-bucket.x", "journal").substr(0, 21), "metadata_my_bucket_x_");
    EXPECT_EQ(metadata_table_name("my-bucket.x", "journal").size(),
              std::string("metadata_my_bucket_x_").size() + 20 + std::string("_journal").size());
    const auto all = provider->prepare_metadata("us-east-1", "my-bucket.x", "v2", v2(true, true));
    EXPECT_EQ(names(all),
              (std::vector<std::string>{metadata_table_name("my-bucket.x", "journal"),
                                        metadata_table_name("my-bucket.x", "inventory"),
                                        metadata_table_name("my-bucket.x", "annotation")}));
    const auto schema = call("GetTable", all[2]["tuple"]);
    EXPECT_EQ(schema["managedByService"], "s3");
}

TEST_F(MetadataTablesFixture, RefusalsBeforeAnyTable) {
    const auto no_v2 = make(std::nullopt);
    EXPECT_EQ(outcome([&] { no_v2->prepare_metadata("us-east-1", "src", "v2", v2(false, false)); }),
              "NotImplemented 501 V2 metadata requires a configured local table bucket");
    EXPECT_EQ(outcome([&] { provider->prepare_metadata("eu-west-1", "src", "v1", v1()); }),
              "AccessDenied 403 Reporting worker capability denied");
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
    const auto unprobed = make(table_bucket);
    EXPECT_EQ(outcome([&] { unprobed->prepare_metadata("us-east-1", "src", "v1", v1()); }),
              "InvalidConfiguration 400 PyIceberg and PyArrow provider dependencies are "
              "unavailable");
    const json tuple = {
        {"tableBucketARN", table_bucket}, {"namespace", "aws_s3_metadata"}, {"name", "journal"}};
    EXPECT_EQ(refusal("GetTable", tuple).substr(0, 17), "NotFoundException");
    // Outside the provider the reserved namespace's tables take only reads.
    std::ofstream(python()) << "#!/bin/sh\nexit 0\n";
    provider->prepare_metadata("us-east-1", "src", "v1", v1());
    EXPECT_EQ(refusal("DeleteTable", tuple).substr(0, 21), "AccessDeniedException");
}

}  // namespace
}  // namespace quoravin::services::s3::production_reports
