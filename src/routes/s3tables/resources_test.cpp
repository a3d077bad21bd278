/*
 * Tests which ARN a request is resolved to and what is then gathered for that ARN: policies, tags
 * and facts about the caller. The fixture fills a catalog with one bucket, one namespace and one
 * table, and gtest builds it anew for each test, so a policy or tag set in one test does not reach
 * the next. The first test calls the resolution alone, the second the store's authorization
 * lookup, and the third the endpoint, which adds a key to that lookup's result.
 */
#include "services/s3tables/resources.hpp"

#include <gtest/gtest.h>

#include "models/internal_headers.hpp"
#include "routes/s3tables/requests.hpp"
#include "routes/s3tables/s3tables_endpoint.hpp"
#include "test_support/s3tables_table_store_fixture.hpp"

namespace quoravin::routes::s3tables {
namespace {

using nlohmann::json;
using services::s3tables::S3TablesStoreFixture;
using services::s3tables::Table;

class S3TablesResources : public S3TablesStoreFixture {
  protected:
    S3TablesResources() {
        arn = create("demo");
        call("CreateNamespace", {{"tableBucketARN", arn}, {"namespace", {"ns"}}});
        // The callback sets tags and policy on the stored table directly. The tag's value "table"
        // differs from the "bucket" value a test later gives the same key on the bucket, so a
        // mix-up of the two shows.
        put_table(arn, "ns", "t", "t-1", [](Table& table) {
            table.tags = {{"level", "table"}};
            table.policy = "table policy";
        });
        // A table's ARN ends in its id "t-1", not in its name "t", so a request that gives only
        // names has to be looked up in the catalog to reach this ARN.
        table_arn = arn + "/table/t-1";
    }

    // Folds both outcomes into one text, the ARN or status and code such as "404
    // NotFoundException", so that a row of cases can expect either. Exceptions other than AwsError
    // pass through and fail the test.
    std::string resolved(std::string_view operation, const json& input,
                         const std::string& region = "us-east-1") {
        try {
            return resource(*store, region, operation, input);
        } catch (const AwsError& error) {
            return std::to_string(error.status) + " " + error.code;
        }
    }

    std::string arn;
    std::string table_arn;
};

TEST_F(S3TablesResources, TheResourceOfARequest) {
    // The bucket name matches the fixture's but the region is not the "us-east-1" that `resolved`
    // uses by default, so the rows with this ARN turn on the region alone.
    const std::string foreign = bucket_arn("demo", "us-west-2");
    // An ARN given outright is returned even if nothing exists under it, as with the bucket
    // "absent" and the table "none". Names must be looked up, so GetTable of "u" ends in 404.
    // CreateTable by names yields the bucket whether the table exists ("t") or not ("u").
    const struct {
        const char* operation;
        json input;
        std::string resource;
    } cases[] = {
        {"ListTableBuckets", {{"tableBucketARN", foreign}}, "*"},
        {"CreateTableBucket", {{"name", "fresh"}}, bucket_arn("fresh")},
        {"CreateTableBucket", {{"name", "-bad"}}, "400 BadRequestException"},
        {"CreateTableBucket", json::object(), "400 BadRequestException"},
        {"TagResource", {{"resourceArn", table_arn}}, table_arn},
        {"ListTagsForResource", {{"resourceArn", foreign}}, "403 AccessDeniedException"},
        {"UntagResource", {{"resourceArn", ""}}, "400 BadRequestException"},
        {"GetNamespace", {{"tableBucketARN", arn}, {"namespace", "ns"}}, arn},
        {"GetTableBucket", {{"tableBucketARN", bucket_arn("absent")}}, bucket_arn("absent")},
        {"GetNamespace", {{"tableBucketARN", foreign}}, "403 AccessDeniedException"},
        {"ListTables", {{"tableBucketARN", arn}}, arn},
        {"CreateTable", {{"tableBucketARN", arn}, {"namespace", "ns"}, {"name", "t"}}, arn},
        {"GetTable", {{"tableBucketARN", arn}, {"namespace", "ns"}, {"name", "t"}}, table_arn},
        {"GetTable",
         {{"tableBucketARN", arn}, {"namespace", "ns"}, {"name", "u"}},
         "404 NotFoundException"},
        {"GetTable", {{"tableArn", arn + "/table/none"}}, arn + "/table/none"},
        {"GetTable", {{"tableArn", foreign + "/table/t-1"}}, "403 AccessDeniedException"},
        // A tag operation names its "resourceArn" alone; a "tableArn" goes before the bucket
        // of a new table.
        {"TagResource", {{"tableArn", table_arn}}, "400 BadRequestException"},
        {"CreateTable", {{"tableArn", table_arn}, {"name", "t"}}, table_arn},
        {"CreateTable", {{"tableBucketARN", arn}, {"namespace", "ns"}, {"name", "u"}}, arn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.input.dump());
        EXPECT_EQ(resolved(c.operation, c.input), c.resource);
    }
}

TEST_F(S3TablesResources, AuthorizationTakesThePoliciesAndTagsOfTheResource) {
    call(
        "PutTableBucketPolicy",
        {{"tableBucketARN", arn},
         {"resourcePolicy",
          R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*","Action":"s3tables:*","Resource":"*"}]})"}});
    call("TagResource", {{"resourceArn", arn}, {"tags", {{"level", "bucket"}}}});
    // The expected text is read back from the catalog, so the comparisons below hold for whatever
    // form the store keeps the policy in.
    const auto bucket_policy = catalog_now().buckets.at(arn)->policy.value();

    AwsRequest request;
    // `request` is captured by reference: the calls before the caller's header is set see no
    // caller, and those after it do.
    const auto authorization = [&](const std::string& resource) {
        return services::s3tables::authorization(
            *store, request.header(models::request::verified_arn_header), resource);
    };
    const auto of_bucket = authorization(arn);
    ASSERT_EQ(of_bucket.policies.size(), 1u);
    EXPECT_EQ(of_bucket.policies[0].source, arn);
    EXPECT_EQ(of_bucket.policies[0].document, bucket_policy);
    EXPECT_EQ(of_bucket.context,
              (models::authorization::Context{{"aws:ResourceTag/level", {"bucket"}}}));

    const auto of_table = authorization(table_arn);
    // The order counts: the bucket's policy comes first and the table's own second.
    ASSERT_EQ(of_table.policies.size(), 2u);
    EXPECT_EQ(of_table.policies[0].document, bucket_policy);
    EXPECT_EQ(of_table.policies[1].document, "table policy");
    // Only the table's tag appears, since the bucket's value for the same key is not merged in.
    EXPECT_EQ(of_table.context,
              (models::authorization::Context{{"aws:ResourceTag/level", {"table"}}}));

    // An unknown table sees the bucket's policy alone; "*" nothing.
    const auto of_none = authorization(arn + "/table/none");
    EXPECT_EQ(of_none.policies.size(), 1u);
    EXPECT_TRUE(of_none.context.empty());
    EXPECT_TRUE(authorization("*").policies.empty());

    // With the header set, even "*", which has no policies or tags, gets a context holding the
    // caller's ARN.
    request.headers[std::string(models::request::verified_arn_header)] =
        "arn:aws:iam::123456789012:user/alice";
    EXPECT_EQ(authorization("*").context,
              (models::authorization::Context{
                  {"aws:PrincipalArn", {"arn:aws:iam::123456789012:user/alice"}}}));
}

TEST_F(S3TablesResources, OnlyThePassRoleTargetNamesTheService) {
    const S3TablesEndpoint endpoint(store);
    AwsRequest request;
    const auto role = "arn:aws:iam::123456789012:role/replicator";
    EXPECT_EQ(
        endpoint.authorization(request, "iam:PassRole", role).context,
        (models::authorization::Context{{"iam:PassedToService", {"s3tables.amazonaws.com"}}}));
    // The fixture's bucket has no tags and the request no caller, so an empty context proves that
    // the service key is bound to "iam:PassRole".
    EXPECT_TRUE(
        endpoint.authorization(request, "s3tables:PutTableBucketReplication", arn).context.empty());
}

}  // namespace
}  // namespace quoravin::routes::s3tables
