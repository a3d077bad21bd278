/*
 * Runs a table of calls through recorded_action and compares the action name it reports. The name
 * can come from the Action query parameter, from the x-amz-target header or from the method and
 * path, and a call that matches no known operation is reported as "Unknown". Small builders shape
 * the request for these styles.
 */
#include "routes/gateway/call_facts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/service_request.hpp"

namespace quoravin::routes::gateway {
namespace {

AwsRequest request(std::string service, std::string method, std::string path) {
    return test_support::service_request(std::move(service), std::move(method), std::move(path));
}

TEST(VerifiedUse, RecordedActionIsAnOperationTheRegistryKnows) {
    struct Case {
        AwsRequest request;
        std::string expected;
    };
    auto query = [](std::string service, models::request::Pairs query_string) {
        auto out = request(std::move(service), "GET", "/");
        out.query = std::move(query_string);
        return out;
    };
    // Takes a query string as well, so that a misleading Action can be sent next to the target
    // header; the rows below expect the header to win.
    auto json_call = [](std::string service, std::string target,
                        models::request::Pairs query_string) {
        auto out = request(std::move(service), "POST", "/");
        out.headers["x-amz-target"] = std::move(target);
        out.headers["content-type"] = "application/x-amz-json-1.1";
        out.query = std::move(query_string);
        out.body = std::string("{}");
        return out;
    };
    // In the DynamoDB row the target "DynamoDB_20120810.PutItem" gives PutItem, the part after the
    // dot, although the query says GetItem. An S3 path with a key gives GetObject on GET, while
    // one with just a bucket gives CreateBucket on PUT.
    const Case cases[] = {
        {query("iam", {{"Action", "ListUsers"}, {"Version", "2010-05-08"}}), "ListUsers"},
        {query("sts", {{"Action", "GetCallerIdentity"}}), "GetCallerIdentity"},
        {query("iam", {{"Action", "Bogus7f3a"}, {"Version", "2010-05-08"}}), "Unknown"},
        {json_call("cloudtrail",
                   "com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.LookupEvents",
                   {{"Action", "Bogus"}}),
         "LookupEvents"},
        {json_call("dynamodb", "DynamoDB_20120810.PutItem", {{"Action", "GetItem"}}), "PutItem"},
        {request("s3", "GET", "/bucket/key"), "GetObject"},
        {request("s3", "PUT", "/bucket"), "CreateBucket"},
        {request("nosuchservice", "GET", "/x"), "Unknown"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.service.as_str() + " " + input.method + " " + input.path + " " +
                     input.header("x-amz-target").value_or(""));
        EXPECT_EQ(recorded_action(input), expected);
    }
}

}  // namespace
}  // namespace quoravin::routes::gateway
