/*
 * Drives the endpoint over a real ParameterStore, with no gateway in between. Requests go through
 * respond and come back as one line of status and text, which the tests compare whole or parse as
 * JSON. The first test covers refusals, the second replies and paging on a store that fills and
 * shrinks step by step, so its order of calls matters. The last asks permission_targets directly,
 * without sending the request.
 */
#include "routes/ssm/parameter_store_endpoint.hpp"

#include <gtest/gtest.h>

#include "services/ssm/parameter_store.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::routes::ssm {
namespace {

using nlohmann::json;

// GoogleTest makes a new fixture object for each test, so every test has its own store and
// endpoint and none relies on parameters put by another.
class ParameterStoreEndpointTest : public ::testing::Test {
  protected:
    // A POST "/" of the target as the gateway hands it to the endpoint.
    static AwsRequest request(const std::string& target, std::string body) {
        auto out = test_support::target_call(target, std::move(body));
        out.service = ServiceName("ssm");
        return out;
    }
    // "status code message" of a refusal, or "status" and the reply of a success.
    std::string call(const std::string& target, const std::string& body,
                     const std::string& method = "POST", const std::string& path = "/") const {
        // The qualified name is needed: the local variable request already hides the static method
        // inside its own initializer.
        auto request = ParameterStoreEndpointTest::request(target, body);
        // Set after the request is built, so a case can pair a good target with a wrong method or
        // path.
        request.method = method;
        request.path = path;
        return test_support::reply_line(endpoint.respond(std::move(request)), false);
    }
    std::string ssm(const std::string& operation, const std::string& body) const {
        return call("AmazonSSM." + operation, body);
    }

    std::shared_ptr<services::ssm::ParameterStore> store =
        std::make_shared<services::ssm::ParameterStore>(
            "123456789012", std::make_shared<services::clock::SystemClock>(), "x/ssm");
    // Declared after store because members are initialized in that order, and the endpoint takes
    // the pointer.
    ParameterStoreEndpoint endpoint{store};
};

TEST_F(ParameterStoreEndpointTest, WireRefusals) {
    // The answer when the envelope is wrong: method, path, prefix or the form of the target. It
    // has the same code as the next text, so only the message tells a malformed target from a
    // well-formed one that has no handler.
    const std::string target =
        "400 UnknownOperationException Invalid JSON operation target or HTTP path";
    const std::string unknown =
        "400 UnknownOperationException Operation is not implemented by Parameter Store";
    // Comes from decoding a whole record or the filters, and names no member. The accessor texts
    // below come from reading one member and do name it, so the expected text also shows which way
    // a handler reads its input.
    const std::string members = "400 ValidationException Missing or invalid request members";
    const auto accessor = [](const std::string& member, const std::string& rule) {
        return "400 ValidationException 1 validation error detected: Value at '" + member +
               "' failed to satisfy constraint: " + rule;
    };
    // Each row is a target, body, method, path and the full expected line. Several rows hold two
    // faults to pin which is reported: Path "a" with MaxResults 11 must give the path error, and a
    // "Document" without ResourceId the type error. An empty body is a missing Name for
    // GetParameter but invalid JSON for PutParameter. "name" in lower case does not count as
    // "Name".
    const struct {
        std::string target;
        std::string body;
        std::string method;
        std::string path;
        std::string expected;
    } cases[] = {
        {"AmazonSSM.GetParameter", R"({"Name": "/a"})", "GET", "/", target},
        {"AmazonSSM.GetParameter", R"({"Name": "/a"})", "POST", "/x", target},
        {"AmazonSSM.", "{}", "POST", "/", target},
        {"AmazonSSM.Get.Parameter", "{}", "POST", "/", target},
        {"AmazonSSMx.GetParameter", "{}", "POST", "/", target},
        {"AmazonSSM.getparameter", "{}", "POST", "/", unknown},
        {"AmazonSSM.SendCommand", "{}", "POST", "/", unknown},
        {"AmazonSSM.GetParameter", "{", "POST", "/",
         "400 SerializationException Malformed JSON request body: EOF while parsing an object at "
         "line 1 column 1"},
        {"AmazonSSM.GetParameter", "[]", "POST", "/",
         "400 SerializationException The request body must be a JSON object"},
        {"AmazonSSM.GetParameter", "", "POST", "/", accessor("Name", "Member must not be null")},
        {"AmazonSSM.GetParameter", R"({"name": "/a"})", "POST", "/",
         accessor("Name", "Member must not be null")},
        {"AmazonSSM.GetParameter", R"({"Name": 5})", "POST", "/",
         accessor("Name", "Member must be a string")},
        {"AmazonSSM.GetParameter", R"({"Name": "/a", "WithDecryption": "yes"})", "POST", "/",
         accessor("WithDecryption", "Member must be a boolean")},
        {"AmazonSSM.PutParameter", "", "POST", "/", "400 SerializationException Invalid JSON body"},
        {"AmazonSSM.PutParameter", R"({"Name": "/a", "Value": "v", "Overwrite": null})", "POST",
         "/", members},
        {"AmazonSSM.PutParameter", R"({"Name": "/a", "Value": "v", "Tags": null})", "POST", "/",
         members},
        {"AmazonSSM.PutParameter", R"({"Name": "/a", "Value": "v", "Tags": [{"Value": "x"}]})",
         "POST", "/", members},
        {"AmazonSSM.PutParameter", R"({"Name": "/a"})", "POST", "/", members},
        {"AmazonSSM.PutParameter", R"({"name": "/a", "Value": "v"})", "POST", "/", members},
        {"AmazonSSM.DescribeParameters", R"({"Filters": []})", "POST", "/",
         "400 UnsupportedOperation Legacy filters and shared parameters are not implemented"},
        {"AmazonSSM.DescribeParameters", R"({"Shared": true})", "POST", "/",
         "400 UnsupportedOperation Legacy filters and shared parameters are not implemented"},
        {"AmazonSSM.DescribeParameters", R"({"ParameterFilters": {}})", "POST", "/", members},
        {"AmazonSSM.DescribeParameters", R"({"MaxResults": 0})", "POST", "/",
         "400 ValidationException MaxResults is out of range"},
        {"AmazonSSM.DescribeParameters", R"({"NextToken": 3})", "POST", "/",
         accessor("NextToken", "Member must be a string")},
        {"AmazonSSM.GetParametersByPath", R"({"Path": "a", "MaxResults": 11})", "POST", "/",
         "400 ValidationException Path must be an absolute parameter hierarchy"},
        {"AmazonSSM.UnlabelParameterVersion", R"({"Labels": ["x"]})", "POST", "/",
         "400 ValidationException ParameterVersion is required"},
        {"AmazonSSM.UnlabelParameterVersion", R"({"ParameterVersion": -1})", "POST", "/",
         accessor("ParameterVersion", "Member must be a non-negative integer")},
        {"AmazonSSM.AddTagsToResource", R"({"ResourceType": "Document"})", "POST", "/",
         "400 InvalidResourceType Only Parameter resources are supported"},
        {"AmazonSSM.AddTagsToResource",
         R"({"ResourceType": "Parameter", "ResourceId": "/a", "Tags": []})", "POST", "/",
         "400 ValidationException Specify tags or tag keys"},
        {"AmazonSSM.RemoveTagsFromResource",
         R"({"ResourceType": "Parameter", "ResourceId": "/a", "TagKeys": [1]})", "POST", "/",
         accessor("TagKeys", "Member must be a list of strings")},
        {"AmazonSSM.GetParameters", R"({"Names": []})", "POST", "/",
         "400 ValidationException Specify 1 to 10 names"},
    };
    for (const auto& c : cases) {
        // The body is printed too, since many rows share one target.
        EXPECT_EQ(call(c.target, c.body, c.method, c.path), c.expected)
            << c.target << " " << c.body;
    }
}

TEST_F(ParameterStoreEndpointTest, RepliesAndPages) {
    // The unknown member "Extra" must be ignored, and the first write of a name has version 1.
    EXPECT_EQ(ssm("PutParameter", R"({"Name": "/a", "Value": "v", "Type": "String", "Extra": 1})"),
              R"(200 {"Tier":"Standard","Version":1})");
    // substr(4) drops the "200 " in front of the JSON. A refusal would leave text that does not
    // parse, so json::parse throws and the test fails there.
    const auto read = json::parse(ssm("GetParameter", R"({"Name": "/a"})").substr(4));
    EXPECT_EQ(read["Parameter"]["Value"], "v");
    // The tag has no Value, and the listing after it must show an empty string rather than leave
    // the member out.
    EXPECT_EQ(ssm("AddTagsToResource",
                  R"({"ResourceType": "Parameter", "ResourceId": "/a", "Tags": [{"Key": "k"}]})"),
              "200 {}");
    EXPECT_EQ(ssm("ListTagsForResource", R"({"ResourceType": "Parameter", "ResourceId": "/a"})"),
              R"(200 {"TagList":[{"Key":"k","Value":""}]})");
    // Adding 10 keeps the numbers at two digits, n10 to n21, so their text order is also their
    // numeric order. Twelve parameters are two more than one page by path can hold.
    for (int n = 0; n < 12; ++n) {
        ssm("PutParameter",
            R"({"Name": "/p/n)" + std::to_string(n + 10) + R"(", "Value": "v", "Type": "String"})");
    }
    // Without MaxResults the page has 10 entries, and the two left over bring a NextToken.
    const auto first = json::parse(ssm("GetParametersByPath", R"({"Path": "/p"})").substr(4));
    EXPECT_EQ(first["Parameters"].size(), 10u);
    const auto token = first["NextToken"].get<std::string>();
    // The token is used with a MaxResults the first request did not have and must still hold. It
    // starts at position 10, so 2 of 12 remain, fewer than the 5 asked for, and no further token
    // follows.
    const auto second =
        json::parse(ssm("GetParametersByPath",
                        R"({"Path": "/p", "MaxResults": 5, "NextToken": ")" + token + "\"}")
                        .substr(4));
    EXPECT_EQ(second["Parameters"].size(), 2u);
    EXPECT_FALSE(second.contains("NextToken"));
    // Thirteen parameters exist by now, "/a" and the twelve under "/p". A page of 12 leaves one,
    // which is what produces the token used below.
    const auto described =
        json::parse(ssm("DescribeParameters", R"({"MaxResults": 12})").substr(4));
    const auto described_token = described["NextToken"].get<std::string>();
    // The list shrinks past the token's position: the token no longer holds.
    for (int n = 0; n < 12; ++n)
        ssm("DeleteParameter", R"({"Name": "/p/n)" + std::to_string(n + 10) + "\"}");
    // Only "/a" is left, so the token's position 12 lies beyond a list of one. The same MaxResults
    // is sent again, which leaves the shorter list as the change that matters.
    EXPECT_EQ(
        ssm("DescribeParameters", R"({"MaxResults": 12, "NextToken": ")" + described_token + "\"}"),
        "400 InvalidNextToken Invalid pagination token for this query");
    // A null "Filters" and a false "Shared" count as not given, unlike the empty list and the true
    // refused in WireRefusals. Only the status is compared, as the listing itself is not the
    // point.
    EXPECT_EQ(ssm("DescribeParameters", R"({"MaxResults": 50, "Filters": null, "Shared": false})")
                  .substr(0, 4),
              "200 ");
    // Runs before the update below, so the setting was never changed: resetting it must still
    // succeed and answer with the default.
    EXPECT_EQ(
        ssm("ResetServiceSetting",
            R"({"SettingId": "/ssm/parameter-store/default-parameter-tier"})"),
        R"(200 {"ServiceSetting":{"ARN":"arn:aws:ssm:us-east-1:123456789012:servicesetting/ssm/parameter-store/default-parameter-tier","SettingId":"/ssm/parameter-store/default-parameter-tier","SettingValue":"Standard","Status":"Default"}})");
    EXPECT_EQ(
        ssm("UpdateServiceSetting",
            R"({"SettingId": "/ssm/parameter-store/default-parameter-tier", "SettingValue": "Advanced"})"),
        "200 {}");
}

TEST_F(ParameterStoreEndpointTest, ReferencesAddTheSecretToTheDecision) {
    // Passes the body as JSON text through the same request builder as call, so permission_targets
    // does its own parsing.
    const auto targets = [&](const std::string& operation, const json& body) {
        return endpoint.permission_targets(request("AmazonSSM." + operation, body.dump()));
    };
    using Targets = std::vector<models::endpoint::PermissionTarget>;
    const std::string parameter = "arn:aws:ssm:us-east-1:123456789012:parameter/";
    const std::string secret = "arn:aws:secretsmanager:us-east-1:123456789012:secret:";
    // A name that refers to no secret gives std::nullopt and not a list with the ssm target alone.
    EXPECT_EQ(targets("GetParameter", {{"Name", "/app/db"}}), std::nullopt);
    // The ":AWSCURRENT" selector is missing from both expected ARNs. Nothing has been put in the
    // store, so the targets follow from the name alone and need no existing parameter or secret.
    EXPECT_EQ(targets("GetParameter", {{"Name", "/aws/reference/secretsmanager/db:AWSCURRENT"}}),
              (Targets{{"ssm:GetParameter", parameter + "aws/reference/secretsmanager/db"},
                       {"secretsmanager:GetSecretValue", secret + "db"}}));
    // All ssm targets come first, in the order of the names, then the secrets. "/a" adds no
    // secret, and the number 3 adds neither kind.
    EXPECT_EQ(targets("GetParameters", {{"Names", {"/a", "/aws/reference/secretsmanager/x", 3}}}),
              (Targets{{"ssm:GetParameters", parameter + "a"},
                       {"ssm:GetParameters", parameter + "aws/reference/secretsmanager/x"},
                       {"secretsmanager:GetSecretValue", secret + "x"}}));
    // Deleting a referenced name reads no secret, so the endpoint adds nothing although the name
    // has the reference prefix.
    EXPECT_EQ(targets("DeleteParameters", {{"Names", {"/aws/reference/secretsmanager/x"}}}),
              std::nullopt);
}

}  // namespace
}  // namespace quoravin::routes::ssm
