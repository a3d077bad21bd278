#include <gtest/gtest.h>

#include <regex>

#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "test_support/s3tables_table_store_fixture.hpp"

namespace quoravin::services::s3tables {
namespace {

using nlohmann::json;
using TableBuckets = S3TablesStoreFixture;

const std::string bad_input = "BadRequestException: Invalid S3 Tables request (400)";
const std::string absent_resource = "NotFoundException: Table resource does not exist (404)";

TEST_F(TableBuckets, CreateMakesTheBucketAndItsBackingBucket) {
    const auto arn = create("demo");
    EXPECT_EQ(arn, bucket_arn("demo"));
    const auto got = call("GetTableBucket", {{"tableBucketARN", arn}});
    EXPECT_EQ(got.at("name"), "demo");
    EXPECT_EQ(got.at("type"), "customer");
    EXPECT_EQ(got.at("ownerAccountId"), tables_account);
    EXPECT_TRUE(got.at("createdAt").get<std::string>().ends_with("+00:00"));
    const auto bucket = catalog_now().buckets.at(arn);
    EXPECT_TRUE(std::regex_match(bucket->warehouse, std::regex("tables-[0-9a-f]{32}")));
    EXPECT_EQ(bucket->warehouse, "tables-" + std::regex_replace(bucket->id, std::regex("-"), ""));
    EXPECT_TRUE(s3_has(bucket->warehouse));
    EXPECT_EQ(s3->bucket(bucket->warehouse)->region, "us-east-1");
    EXPECT_EQ(refusal("CreateTableBucket", {{"name", "demo"}}),
              "ConflictException: Resource exists or version token does not match (409)");

    // In another region, the backing bucket carries that region.
    const auto west = create("demo", "us-west-2");
    EXPECT_NE(west, arn);
    EXPECT_EQ(s3->bucket(catalog_now().buckets.at(west)->warehouse)->region, "us-west-2");
    EXPECT_EQ(call("ListTableBuckets", json::object(), "us-west-2").at("tableBuckets").size(), 1u);
}

TEST_F(TableBuckets, BucketNames) {
    const std::pair<std::string, bool> cases[] = {
        {"abc", true},
        {std::string(63, 'a'), true},
        {"my-bucket-1", true},
        {"ab", false},
        {std::string(64, 'a'), false},
        {"-bad", false},
        {"bad-", false},
        {"Bad", false},
        {"my_bucket", false},
    };
    for (const auto& [name, passes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(refusal("CreateTableBucket", {{"name", name}}), passes ? "" : bad_input);
    }
    EXPECT_EQ(refusal("CreateTableBucket", {{"name", 5}}), bad_input);
    EXPECT_EQ(catalog_now().buckets.size(), 3u);
}

TEST_F(TableBuckets, TheHundredAndFirstBucketOfARegionIsRefused) {
    for (int k = 0; k < 100; ++k) create("bucket-" + std::to_string(k));
    const auto held = s3->buckets().size();
    EXPECT_EQ(refusal("CreateTableBucket", {{"name", "one-more"}}),
              "ServiceQuotaExceededException: Local quota is 100 table buckets per region (402)");
    EXPECT_EQ(s3->buckets().size(), held);
    EXPECT_EQ(refusal("CreateTableBucket", {{"name", "one-more"}}, "eu-west-1"), "");
}

TEST_F(TableBuckets, ListingFiltersAndPages) {
    for (const auto* name : {"alpha", "beta", "bravo"}) create(name);
    create("other", "us-west-2");
    const auto names = [](const json& reply) {
        std::vector<std::string> out;
        for (const auto& bucket : reply.at("tableBuckets")) out.push_back(bucket.at("name"));
        return out;
    };
    EXPECT_EQ(names(call("ListTableBuckets", json::object())),
              (std::vector<std::string>{"alpha", "beta", "bravo"}));
    EXPECT_EQ(names(call("ListTableBuckets", {{"prefix", "b"}})),
              (std::vector<std::string>{"beta", "bravo"}));
    EXPECT_EQ(call("ListTableBuckets", {{"type", "aws"}, {"maxBuckets", 0}}),
              json({{"tableBuckets", json::array()}}));
    auto first = call("ListTableBuckets", {{"maxBuckets", 1}});
    EXPECT_EQ(names(first), std::vector<std::string>{"alpha"});
    const auto token = first.at("continuationToken");
    EXPECT_EQ(names(call("ListTableBuckets", {{"maxBuckets", 1}, {"continuationToken", token}})),
              std::vector<std::string>{"beta"});
    // A read leaves the token valid; a committed change anywhere makes it stale.
    call("GetTableBucket", {{"tableBucketARN", bucket_arn("alpha")}});
    EXPECT_EQ(refusal("ListTableBuckets", {{"maxBuckets", 1}, {"continuationToken", token}}), "");
    create("late", "us-west-2");
    EXPECT_EQ(refusal("ListTableBuckets", {{"maxBuckets", 1}, {"continuationToken", token}}),
              bad_input);
    EXPECT_EQ(refusal("ListTableBuckets", {{"maxBuckets", 0}}), bad_input);
}

TEST_F(TableBuckets, PolicyEncryptionStorageClassAndMetrics) {
    const auto arn = create("demo");
    const json bucket = {{"tableBucketARN", arn}};
    const auto with = [&](json extra) {
        auto input = bucket;
        input.update(extra);
        return input;
    };
    const std::string text =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":"*","Action":"s3tables:GetTableBucket","Resource":"*"}]})";
    EXPECT_EQ(refusal("GetTableBucketPolicy", bucket), absent_resource);
    call("PutTableBucketPolicy", with({{"resourcePolicy", text}}));
    EXPECT_EQ(call("GetTableBucketPolicy", bucket), json({{"resourcePolicy", text}}));
    EXPECT_EQ(refusal("PutTableBucketPolicy", with({{"resourcePolicy", "{"}})),
              "InvalidInput: Malformed policy JSON (400)");
    call("DeleteTableBucketPolicy", bucket);
    EXPECT_EQ(call("DeleteTableBucketPolicy", bucket), json::object());
    EXPECT_EQ(refusal("GetTableBucketPolicy", bucket), absent_resource);

    EXPECT_EQ(
        refusal(
            "PutTableBucketEncryption",
            with({{"encryptionConfiguration", {{"sseAlgorithm", "aws:kms"}, {"kmsKeyArn", "k"}}}})),
        "NotImplementedException: S3 Tables SSE-KMS requires a table KMS provider; no "
        "configuration was committed (501)");
    call("DeleteTableBucketEncryption", bucket);
    EXPECT_EQ(call("GetTableBucketEncryption", bucket),
              json({{"encryptionConfiguration", {{"sseAlgorithm", "AES256"}}}}));
    EXPECT_EQ(
        refusal("PutTableBucketStorageClass",
                with({{"storageClassConfiguration", {{"storageClass", "INTELLIGENT_TIERING"}}}})),
        "NotImplementedException: INTELLIGENT_TIERING is unavailable for local table "
        "storage (501)");
    EXPECT_EQ(call("GetTableBucketStorageClass", bucket),
              json({{"storageClassConfiguration", {{"storageClass", "STANDARD"}}}}));

    EXPECT_EQ(refusal("GetTableBucketMetricsConfiguration", bucket), absent_resource);
    call("PutTableBucketMetricsConfiguration", bucket);
    EXPECT_EQ(call("GetTableBucketMetricsConfiguration", bucket),
              json({{"id", catalog_now().buckets.at(arn)->id}, {"tableBucketARN", arn}}));
    call("DeleteTableBucketMetricsConfiguration", bucket);
    EXPECT_EQ(refusal("GetTableBucketMetricsConfiguration", bucket), absent_resource);

    // Keys: another region, a malformed ARN, an absent bucket.
    EXPECT_EQ(refusal("GetTableBucket", {{"tableBucketARN", bucket_arn("demo", "us-west-2")}}),
              "AccessDeniedException: Resource belongs to another account or region (403)");
    EXPECT_EQ(refusal("GetTableBucket", {{"tableBucketARN", arn + "/x"}}),
              "AccessDeniedException: Resource belongs to another account or region (403)");
    EXPECT_EQ(refusal("GetTableBucket", {{"tableBucketARN", ""}}), bad_input);
    EXPECT_EQ(refusal("GetTableBucket", {{"tableBucketARN", bucket_arn("nope")}}), absent_resource);
}

TEST_F(TableBuckets, Tags) {
    const auto arn = create("demo");
    json initial = json::object();
    for (int k = 0; k < 48; ++k) initial["k" + std::to_string(k)] = "v";
    call("TagResource", {{"resourceArn", arn}, {"tags", initial}});
    EXPECT_EQ(refusal("TagResource",
                      {{"resourceArn", arn}, {"tags", {{"n1", "v"}, {"n2", "v"}, {"n3", "v"}}}}),
              bad_input);
    EXPECT_EQ(call("ListTagsForResource", {{"resourceArn", arn}}).at("tags"), initial);
    call("TagResource",
         {{"resourceArn", arn}, {"tags", {{"k0", "new"}, {"k1", "v"}, {"n1", "v"}}}});
    auto tags = call("ListTagsForResource", {{"resourceArn", arn}}).at("tags");
    EXPECT_EQ(tags.size(), 49u);
    EXPECT_EQ(tags.at("k0"), "new");
    EXPECT_EQ(refusal("UntagResource", {{"resourceArn", arn}, {"tagKeys", {"k0", 5}}}), bad_input);
    EXPECT_EQ(call("ListTagsForResource", {{"resourceArn", arn}}).at("tags").size(), 49u);
    const auto revision = catalog_now().revision;
    call("UntagResource", {{"resourceArn", arn}, {"tagKeys", json::array()}});
    call("UntagResource", {{"resourceArn", arn}, {"tagKeys", {"absent"}}});
    EXPECT_EQ(catalog_now().revision, revision);
    call("UntagResource", {{"resourceArn", arn}, {"tagKeys", {"k0", "absent"}}});
    EXPECT_FALSE(call("ListTagsForResource", {{"resourceArn", arn}}).at("tags").contains("k0"));

    // A table named by its identifier.
    store->transact([&](Change& change) {
        change.put_namespace(arn, "ns", Namespace{"n", "t"});
        auto table = std::make_shared<Table>();
        table->id = "t-1";
        table->arn = arn + "/table/t-1";
        table->name_space = "ns";
        table->name = "orders";
        change.put_table(arn, "ns/orders", table);
        return json();
    });
    call("TagResource", {{"resourceArn", arn + "/table/t-1"}, {"tags", {{"team", "a"}}}});
    EXPECT_EQ(call("ListTagsForResource", {{"resourceArn", arn + "/table/t-1"}}).at("tags"),
              json({{"team", "a"}}));
    EXPECT_EQ(refusal("TagResource", {{"resourceArn", arn + "/table/t-2"}, {"tags", {{"a", "b"}}}}),
              absent_resource);
    EXPECT_EQ(refusal("ListTagsForResource", {{"resourceArn", bucket_arn("demo", "us-west-2")}}),
              "AccessDeniedException: Resource belongs to another account or region (403)");
    EXPECT_EQ(refusal("ListTagsForResource", {{"resourceArn", ""}}), bad_input);
}

TEST_F(TableBuckets, DeleteRemovesTheBackingBucketWithEveryObject) {
    const auto arn = create("demo");
    const auto warehouse = catalog_now().buckets.at(arn)->warehouse;
    store->transact([&](Change& change) {
        change.put_namespace(arn, "ns", Namespace{"n", "t"});
        return json();
    });
    EXPECT_EQ(refusal("DeleteTableBucket", {{"tableBucketARN", arn}}),
              "ConflictException: Table bucket is not empty (409)");
    store->transact([&](Change& change) {
        change.put_namespace(arn, "ns", std::nullopt);
        return json();
    });
    s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", std::nullopt);
    EXPECT_EQ(call("DeleteTableBucket", {{"tableBucketARN", arn}}), json::object());
    EXPECT_FALSE(s3_has(warehouse));
    EXPECT_TRUE(s3_has("plain"));
    EXPECT_EQ(refusal("DeleteTableBucket", {{"tableBucketARN", arn}}), absent_resource);

    // A backing bucket already gone from S3 changes nothing.
    const auto again = create("again");
    s3->bucket_settings().delete_bucket(catalog_now().buckets.at(again)->warehouse);
    EXPECT_EQ(call("DeleteTableBucket", {{"tableBucketARN", again}}), json::object());
    EXPECT_TRUE(catalog_now().buckets.empty());
}

TEST_F(TableBuckets, EverythingReadsBackAfterARestart) {
    const auto arn = create("demo");
    call("TagResource", {{"resourceArn", arn}, {"tags", {{"team", "a"}}}});
    call("PutTableBucketMetricsConfiguration", {{"tableBucketARN", arn}});
    const auto before = models::s3tables::catalog_json(catalog_now());
    reopen();
    EXPECT_EQ(models::s3tables::catalog_json(catalog_now()), before);
    EXPECT_EQ(catalog_now().revision, 3u);
    EXPECT_EQ(call("ListTagsForResource", {{"resourceArn", arn}}).at("tags"),
              json({{"team", "a"}}));
}

TEST_F(TableBuckets, OperationsNoFamilyServes) {
    const auto arn = create("demo");
    EXPECT_EQ(refusal("GetTableCompactionPlan",
                      {{"tableBucketARN", arn}, {"namespace", "ns"}, {"name", "t"}}),
              "NotImplementedException: Unsupported S3 Tables table operation (501)");
    EXPECT_EQ(refusal("GetTableBucketCompactionPlan", {{"tableBucketARN", arn}}),
              "NotImplementedException: Unsupported S3 Tables operation (501)");
    EXPECT_EQ(refusal("ListTables", {{"tableBucketARN", bucket_arn("nope")}}), absent_resource);
}

}  // namespace
}  // namespace quoravin::services::s3tables
