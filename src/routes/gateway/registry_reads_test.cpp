#include "routes/gateway/registry_reads.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/observability/registry/registry.hpp"
#include "test_support/service_request.hpp"

namespace quoravin::routes::gateway::registry_reads {
namespace {

using nlohmann::json;

AwsRequest request(std::string service, std::string method, std::string path,
                   std::optional<std::string> target = std::nullopt, std::string body = {}) {
    auto out =
        test_support::service_request(std::move(service), std::move(method), std::move(path));
    if (target) out.headers["x-amz-target"] = *target;
    out.body = std::move(body);
    return out;
}

json flags(bool read_only, bool management) {
    return {{"read_only", read_only}, {"management", management}};
}

// A small inventory in the generated shape, so that the rules are tested apart from which
// request layers exist.
const json& test_inventory() {
    static const json inventory = {
        {"dynamodb",
         {{"GetItem", flags(true, false)},
          {"PutItem", flags(false, false)},
          {"DescribeStream", flags(true, true)},
          {"ExecuteStatement", flags(false, false)},
          {"ExecuteTransaction", flags(false, false)},
          {"BatchExecuteStatement", flags(false, false)}}},
        {"ecs", {{"ListClusters", flags(true, true)}}},
        {"ecr", {{"DescribeRepositories", flags(true, true)}}},
        {"sqs", {{"SendMessage", flags(false, false)}, {"Broken", {{"read_only", "yes"}}}}},
        {"cloudtrail", {{"LookupEvents", flags(true, true)}}},
        {"_dispatch_fingerprints", json::object()}};
    return inventory;
}

TEST(OperationRegistry, TargetPrefixes) {
    struct Case {
        AwsRequest request;
        std::optional<Operation> expected;
    };
    auto form = [](std::string service, std::string body) {
        auto out = request(std::move(service), "POST", "/", std::nullopt, std::move(body));
        out.headers["content-type"] = "application/x-www-form-urlencoded";
        return out;
    };
    const Case cases[] = {
        {request("dynamodb", "POST", "/", "DynamoDB_20120810.GetItem"),
         Operation{"GetItem", true, false}},
        {request("dynamodb", "POST", "/tables", "DynamoDB_20120810.GetItem"), std::nullopt},
        {request("dynamodb", "GET", "/", "DynamoDB_20120810.GetItem"), std::nullopt},
        // The streams actions carry their own prefix.
        {request("dynamodb", "POST", "/", "DynamoDBStreams_20120810.DescribeStream"),
         Operation{"DescribeStream", true, true}},
        {request("dynamodb", "POST", "/", "DynamoDB_20120810.DescribeStream"), std::nullopt},
        {request("ecs", "POST", "/", "AmazonEC2ContainerServiceV20141113.ListClusters"),
         Operation{"ListClusters", true, true}},
        {request("ecs", "POST", "/", "Other.ListClusters"), std::nullopt},
        {request("cloudtrail", "POST", "/",
                 "com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.LookupEvents"),
         Operation{"LookupEvents", true, true}},
        {request("cloudtrail", "POST", "/", "CloudTrail_20131101.LookupEvents"), std::nullopt},
        // "api.ecr" reads the "ecr" table; ECR's prefix is not checked.
        {request("api.ecr", "POST", "/", "AnyPrefix.DescribeRepositories"),
         Operation{"DescribeRepositories", true, true}},
        // Query protocol: the Action parameter names it.
        {form("sqs", "Action=SendMessage&QueueUrl=x"), Operation{"SendMessage", false, false}},
        // Flags that are not booleans, an unknown action, a service without a table.
        {form("sqs", "Action=Broken"), std::nullopt},
        {form("sqs", "Action=Nothing"), std::nullopt},
        {form("kms", "Action=ListKeys"), std::nullopt},
        // Named by their own decoders, which are not part of the registry's table.
        {request("monitoring", "POST", "/", "GraniteServiceVersion20100801.ListMetrics"),
         std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.service.as_str() + " " + input.method + " " + input.path + " " +
                     input.header("x-amz-target").value_or("") + " " + input.body.str());
        EXPECT_EQ(operation(input, test_inventory()), expected);
    }
}

TEST(OperationRegistry, PartiqlIsReadOnlyOnlyWhenEverythingSelects) {
    struct Case {
        std::string action;
        std::string body;
        bool read_only;
    };
    const Case cases[] = {
        {"ExecuteStatement", R"({"Statement":"  SeLeCt * FROM t"})", true},
        {"ExecuteStatement", "{\"Statement\":\"\\tselect\\n* FROM t\"}", true},
        {"ExecuteStatement", R"({"Statement":"selectx * FROM t"})", false},
        {"ExecuteStatement", R"({"Statement":"UPDATE t SET a=1"})", false},
        {"ExecuteStatement", R"({"Statement":5})", false},
        {"ExecuteStatement", "not json", false},
        {"ExecuteTransaction",
         R"({"TransactStatements":[{"Statement":"SELECT a FROM t"},{"Statement":"UPDATE t"}]})",
         false},
        {"ExecuteTransaction",
         R"({"TransactStatements":[{"Statement":"SELECT a FROM t"},{"Statement":"select b"}]})",
         true},
        {"BatchExecuteStatement", R"({"Statements":[]})", false},
        {"BatchExecuteStatement", R"({"Statements":[{"Statement":"select 1"}]})", true},
        {"BatchExecuteStatement", R"({"Statements":[{"Statement":"select 1"}, 3]})", false},
    };
    for (const auto& [action, body, read_only] : cases) {
        SCOPED_TRACE(action + " " + body);
        auto found =
            operation(request("dynamodb", "POST", "/", "DynamoDB_20120810." + action, body),
                      test_inventory());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->read_only, read_only);
        EXPECT_FALSE(found->management);
    }
}

// S3 requests are named by their classification: object operations and multi-object deletes are
// data events, and a request that names no operation has none.
TEST(OperationRegistry, S3OperationsComeFromTheClassification) {
    struct Case {
        std::string service, method, path;
        std::optional<Operation> expected;
    };
    const Case cases[] = {
        {"s3", "PUT", "/b", Operation{"CreateBucket", false, true}},
        {"s3", "GET", "/", Operation{"ListBuckets", true, true}},
        {"s3", "GET", "/b/k", Operation{"GetObject", true, false}},
        {"s3express", "DELETE", "/b/k", Operation{"DeleteObject", false, false}},
        {"s3-outposts", "HEAD", "/b", Operation{"HeadBucket", true, true}},
        {"s3", "PATCH", "/b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service + " " + c.method + " " + c.path);
        EXPECT_EQ(operation(request(c.service, c.method, c.path)), c.expected);
    }
    auto deletes = request("s3", "POST", "/b");
    deletes.query.emplace_back("delete", "");
    EXPECT_EQ(operation(deletes), (Operation{"DeleteObjects", false, false}));
    deletes.query.emplace_back("delete", "");
    EXPECT_EQ(operation(deletes), std::nullopt);
}

TEST(OperationRegistry, PathRules) {
    struct Case {
        std::string service;
        std::string method;
        std::string path;
        std::optional<Operation> expected;
    };
    const Case cases[] = {
        {"lambda", "GET", "/2015-03-31/functions/", Operation{"ListFunctions", true, true}},
        {"lambda", "GET", "/2015-03-31/functions/f", Operation{"GetFunction", true, true}},
        {"lambda", "POST", "/2015-03-31/functions/f/invocations",
         Operation{"Invoke", false, false}},
        {"lambda", "GET", "/2015-03-31/functions/f/invocations", std::nullopt},
        {"lambda", "DELETE", "/2015-03-31/functions/f/policy/s1",
         Operation{"RemovePermission", false, true}},
        {"lambda", "GET", "/2017-03-31/tags/arn:aws:lambda:us-east-1:1:function:f",
         Operation{"ListTags", true, true}},
        {"lambda", "PATCH", "/2015-03-31/functions/f", std::nullopt},
        {"apigateway", "GET", "/restapis", Operation{"GetRestApis", true, true}},
        {"apigateway", "POST", "/restapis", Operation{"CreateRestApi", false, true}},
        {"apigateway", "PATCH", "/restapis/a1", Operation{"UpdateRestApi", false, true}},
        {"apigateway", "HEAD", "/restapis", std::nullopt},
        {"apigateway", "GET", "/restapis/a1/stages/prod", Operation{"GetStage", true, true}},
        {"apigateway", "GET", "/restapis/a1/stages", Operation{"GetStages", true, true}},
        {"apigateway", "PUT", "/restapis/a1/resources/r1/methods/GET/integration/responses/200",
         Operation{"PutIntegrationResponse", false, true}},
        {"apigateway", "DELETE", "/domainnames/d/basepathmappings/b",
         Operation{"DeleteBasePathMapping", false, true}},
        {"apigateway", "PUT", "/tags/arn", Operation{"TagResource", false, true}},
        {"apigateway", "POST", "/tags/arn", std::nullopt},
        {"apigateway", "GET", "/restapis/a1/unknown", std::nullopt},
        {"route53", "GET", "/2013-04-01/hostedzone", Operation{"ListHostedZones", true, true}},
        {"route53", "POST", "/2013-04-01/tags/healthcheck/h1",
         Operation{"ChangeTagsForResource", false, true}},
        {"route53", "GET", "/hostedzone", std::nullopt},
        {"elasticfilesystem", "GET", "/2015-02-01/file-systems/fs-1",
         Operation{"DescribeFileSystems", true, true}},
        {"elasticfilesystem", "DELETE", "/2015-02-01/resource-tags/fs-1",
         Operation{"UntagResource", false, true}},
        {"sqs", "GET", "/2015-03-31/functions", std::nullopt},
    };
    for (const auto& [service, method, path, expected] : cases) {
        SCOPED_TRACE(service + " " + method + " " + path);
        EXPECT_EQ(operation(request(service, method, path), test_inventory()), expected);
    }
}

// The S3 family is named by its recognised operation; vector reads and writes are data events.
TEST(OperationRegistry, S3FamilyOperationsByRecognition) {
    struct Case {
        std::string service;
        std::string method;
        std::string path;
        std::optional<Operation> expected;
        std::string action;
    };
    const Case cases[] = {
        {"s3tables", "GET", "/buckets/B/policy", Operation{"GetTableBucketPolicy", true, true},
         "GetTableBucketPolicy"},
        {"s3vectors", "POST", "/PutVectors", Operation{"PutVectors", false, false}, "PutVectors"},
        {"s3vectors", "POST", "/QueryVectors", Operation{"QueryVectors", true, false},
         "QueryVectors"},
        {"s3vectors", "POST", "/CreateIndex", Operation{"CreateIndex", false, true}, "CreateIndex"},
        {"s3", "GET", "/v20180820/accesspoint/ap1", Operation{"GetAccessPoint", true, true},
         "GetAccessPoint"},
        {"s3-outposts", "GET", "/S3Outposts/ListEndpoints", Operation{"ListEndpoints", true, true},
         "ListEndpoints"},
        {"s3tables", "PATCH", "/buckets", std::nullopt, "Unknown"},
    };
    for (const auto& [service, method, path, expected, action] : cases) {
        SCOPED_TRACE(service + " " + method + " " + path);
        auto input = request(service, method, path);
        EXPECT_EQ(operation(input, test_inventory()), expected);
        EXPECT_EQ(activity_action(input), action);
    }
}

TEST(OperationRegistry, ParametersKeepAcceptableAllowListedIdentifiers) {
    auto sqs = request("sqs", "POST", "/", "AmazonSQS.CreateQueue",
                       R"({"QueueName":"from-body","Attributes":{"A":"1"}})");
    sqs.query = {{"QueueName", "from-query"}, {"TopicArn", "arn:aws:sns:us-east-1:1:t"}};
    auto found = parameters(sqs);
    EXPECT_EQ(found.parameters,
              (json{{"QueueName", "from-body"}, {"TopicArn", "arn:aws:sns:us-east-1:1:t"}}));
    ASSERT_EQ(found.resources.size(), 2u);
    EXPECT_EQ(found.resources[0].resource_type, "sqs:QueueName");
    EXPECT_EQ(found.resources[0].resource_name, "from-body");

    // Too long, a blank, an unacceptable body value (the query is not asked then); "Engine" is
    // recorded but names no resource.
    auto rds = request("rds", "POST", "/");
    rds.headers["content-type"] = "application/x-www-form-urlencoded";
    rds.body = "Action=CreateDBInstance&DBInstanceIdentifier=" + std::string(513, 'a') +
               "&Engine=postgres&RoleName=two+words&UserName=ok";
    found = parameters(rds);
    EXPECT_EQ(found.parameters, (json{{"Engine", "postgres"}, {"UserName", "ok"}}));
    ASSERT_EQ(found.resources.size(), 1u);
    EXPECT_EQ(found.resources[0].resource_type, "rds:UserName");

    auto ddb = request("dynamodb", "POST", "/", "DynamoDB_20120810.GetItem",
                       R"({"TableName":"has space"})");
    ddb.query = {{"TableName", "fallback"}};
    EXPECT_EQ(parameters(ddb).parameters, json::object());

    // Identifiers from the path; the body's value replaces the path's.
    EXPECT_EQ(
        parameters(request("lambda", "GET", "/2015-03-31/functions/f1/configuration")).parameters,
        (json{{"FunctionName", "f1"}}));
    EXPECT_EQ(parameters(request("apigateway", "GET", "/restapis/a1/stages")).parameters,
              (json{{"RestApiId", "a1"}}));
    EXPECT_EQ(parameters(request("s3", "PUT", "//bucket-1/key/x")).parameters,
              (json{{"bucketName", "bucket-1"}}));
    EXPECT_EQ(parameters(request("route53", "GET", "/2013-04-01/hostedzone/Z1", std::nullopt,
                                 R"({"HostedZoneId":"Z1"})"))
                  .parameters,
              json::object());
}

}  // namespace
}  // namespace quoravin::routes::gateway::registry_reads
