#include "routes/s3family/success.hpp"

#include <gtest/gtest.h>

#include "routes/s3family/models.hpp"

namespace quoravin::routes::s3family {
namespace {

using nlohmann::json;

AwsRequest request_with_id() {
    AwsRequest out;
    out.method = "GET";
    out.path = "/v20180820/accesspoint/ap1";
    out.request_id = "req-1";
    return out;
}

AwsResponse answer(std::string_view family, std::string_view operation, json output) {
    return success(request_with_id(), Decoded{json::object(), family, operation},
                   std::move(output));
}

const std::string ns = R"( xmlns="http://awss3control.amazonaws.com/doc/2018-08-20/")";

TEST(S3FamilySuccess, StatusBodyAndHeadersFromTheModel) {
    struct Case {
        std::string_view family;
        std::string_view operation;
        json output;
        std::uint16_t status;
        std::string content_type;
        std::string body;
        quoravin::models::request::Pairs headers;
    };
    const Case cases[] = {
        {"s3tables",
         "CreateTableBucket",
         {{"arn", "arn:aws:s3tables:us-east-1:1:bucket/tb1"}},
         200,
         "application/json",
         R"({"arn":"arn:aws:s3tables:us-east-1:1:bucket/tb1"})",
         {{"x-amz-request-id", "req-1"}}},
        {"s3control",
         "GetAccessPoint",
         {{"Name", "ap1"}, {"Bucket", "b1"}},
         200,
         "application/xml",
         "<GetAccessPoint" + ns + "><Bucket>b1</Bucket><Name>ap1</Name></GetAccessPoint>",
         {{"x-amz-request-id", "req-1"}}},
        {"s3control",
         "ListStorageLensConfigurations",
         {{"StorageLensConfigurationList", {{{"Id", "a"}}, {{"Id", "b"}}}}},
         200,
         "application/xml",
         "<ListStorageLensConfigurationResult" + ns +
             "><StorageLensConfiguration><Id>a</Id></StorageLensConfiguration>"
             "<StorageLensConfiguration><Id>b</Id></StorageLensConfiguration>"
             "</ListStorageLensConfigurationResult>",
         {{"x-amz-request-id", "req-1"}}},
        {"s3control",
         "DeleteBucketTagging",
         json::object(),
         204,
         "application/xml",
         "<DeleteBucketTagging" + ns + "></DeleteBucketTagging>",
         {{"x-amz-request-id", "req-1"}}},
        {"s3control",
         "CreateBucket",
         {{"Location", "/b1"}, {"BucketArn", "arn:b1"}},
         200,
         "application/xml",
         "<CreateBucket" + ns + "><BucketArn>arn:b1</BucketArn></CreateBucket>",
         {{"Location", "/b1"}, {"x-amz-request-id", "req-1"}}},
        {"s3control",
         "CreateBucket",
         {{"Location", 5}, {"BucketArn", nullptr}},
         200,
         "application/xml",
         "<CreateBucket" + ns + "></CreateBucket>",
         {{"Location", "5"}, {"x-amz-request-id", "req-1"}}},
        // A structure payload is the document's root.
        {"s3control",
         "GetPublicAccessBlock",
         {{"PublicAccessBlockConfiguration",
           {{"BlockPublicAcls", true}, {"IgnorePublicAcls", false}}}},
         200,
         "application/xml",
         "<PublicAccessBlockConfiguration" + ns +
             "><BlockPublicAcls>true</BlockPublicAcls><IgnorePublicAcls>false</IgnorePublicAcls>"
             "</PublicAccessBlockConfiguration>",
         {{"x-amz-request-id", "req-1"}}},
        // Null members are left out at every depth and as headers.
        {"s3control",
         "ListJobs",
         {{"Jobs", {{{"JobId", "j1"}, {"Description", nullptr}}}}, {"NextToken", nullptr}},
         200,
         "application/xml",
         "<ListJobs" + ns + "><Jobs><member><JobId>j1</JobId></member></Jobs></ListJobs>",
         {{"x-amz-request-id", "req-1"}}},
        {"s3control",
         "CreateBucket",
         {{"Location", nullptr}},
         200,
         "application/xml",
         "<CreateBucket" + ns + "></CreateBucket>",
         {{"x-amz-request-id", "req-1"}}},
        {"s3tables",
         "ListTableBuckets",
         {{"tableBuckets", json::array()}, {"continuationToken", nullptr}},
         200,
         "application/json",
         R"({"tableBuckets":[]})",
         {{"x-amz-request-id", "req-1"}}},
    };
    for (const auto& [family, operation, output, status, type, body, headers] : cases) {
        SCOPED_TRACE(std::string(operation));
        auto reply = answer(family, operation, output);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.content_type, type);
        EXPECT_EQ(reply.body.str(), body);
        EXPECT_EQ(reply.headers, headers);
    }
}

TEST(S3FamilySuccess, XmlNodesOfMapsAndScalars) {
    const json model = {
        {"shapes",
         {{"M", {{"type", "map"}, {"key", {{"shape", "S"}}}, {"value", {{"shape", "S"}}}}},
          {"S", {{"type", "string"}}}}}};
    auto nodes = xml_nodes(model, {{"shape", "M"}}, "Tags", json{{"b", "2"}, {"a", "1"}});
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].render(),
              "<Tags><entry><key>a</key><value>1</value></entry>"
              "<entry><key>b</key><value>2</value></entry></Tags>");
    EXPECT_EQ(scalar(json(12)), "12");
    EXPECT_EQ(scalar(json(true)), "true");
    EXPECT_EQ(scalar(json("text")), "text");
    EXPECT_EQ(scalar(json::array({1, "a"})), R"([1,"a"])");
}

TEST(S3FamilySuccess, ErrorReplyIsTheS3ErrorDocument) {
    auto request = request_with_id();
    auto reply = error_reply(AwsError("InvalidRequest", "Invalid S3 family request", 400), request);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(
        reply.body.str(),
        R"(<?xml version="1.0" encoding="UTF-8"?><Error><Code>InvalidRequest</Code>)"
        "<Message>Invalid S3 family request</Message>"
        "<Resource>/v20180820/accesspoint/ap1</Resource><RequestId>req-1</RequestId></Error>");
    EXPECT_EQ(reply.header("x-amz-request-id"), "req-1");
    request.method = "HEAD";
    EXPECT_TRUE(error_reply(AwsError("NoSuch", "x", 404), request).body.empty());
}

TEST(S3FamilyModels, CollectionHoldsTheFiveFamiliesAndRefusesBrokenReferences) {
    const auto& all = models::collection();
    EXPECT_EQ(all["s3control"]["operations"].size(), 97u);
    EXPECT_EQ(all["s3control"]["shapes"].size(), 543u);
    EXPECT_EQ(all["s3vectors"]["operations"].size(), 19u);
    EXPECT_EQ(all["s3tables"]["metadata"]["protocol"], "rest-json");
    auto broken = all;
    broken["s3files"]["shapes"].erase(
        broken["s3files"]["operations"]["ListFileSystems"]["input"]["shape"].get<std::string>());
    EXPECT_THROW(models::validate(broken), std::runtime_error);
    broken.erase("s3outposts");
    EXPECT_THROW(models::validate(broken), std::runtime_error);
}

}  // namespace
}  // namespace quoravin::routes::s3family
