/*
 * Drives the pure functions that turn a request into IAM targets with tables of requests and
 * compares the resulting actions and ARNs. The first test covers calls to stages through
 * invoke_targets, the other two control-plane calls through targets: first the roles an
 * integration call passes on, then the spelling of the path. Many rows write one resource in
 * several ways, since a decision must not change with percent-encoding or extra slashes.
 */
#include "routes/apigateway/actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/rest_calls.hpp"

namespace quoravin::routes::apigateway::actions {
namespace {

// In the path form a call needs at least four segments, the first being "restapis" and the fourth
// exactly "_user_request_"; "_user_request_x" therefore gives no target. With nothing after the
// fourth segment the path within the stage is "/", so the resource ends in "POST/".
TEST(ApiGatewayInvokeActions, StageCallsBecomeInvokeTargets) {
    // The host whose first label names the API. Case and port are ignored, but the label must be
    // non-empty and hold only letters and digits, so ".execute-api.localhost" and
    // "a.b.execute-api.localhost" fall back to the path form, where "/beta/pets" is no stage call.
    const std::string own = "a1.execute-api.localhost";
    const struct {
        std::string method;
        std::string path;
        std::string resource;  // "" for no target
        // Rows that leave the host out get one that names no API, so they are read in the path
        // form.
        std::string host = "127.0.0.1:4566";
    } cases[] = {
        {"GET", "/restapis/a1/beta/_user_request_/pets/7", "a1/beta/GET/pets/7"},
        {"HEAD", "/restapis/a1/beta/_user_request_/pets", "a1/beta/HEAD/pets"},
        {"POST", "/restapis/a1/beta/_user_request_", "a1/beta/POST/"},
        {"GET", "/restapis/a1/beta/_user_request_/", "a1/beta/GET/"},
        // Decided on the path the method is selected on: segments decoded, empty ends dropped.
        {"GET", "/restapis/a1/beta/_user_request_/%61dmin", "a1/beta/GET/admin"},
        {"GET", "/restapis/a1/beta/_user_request_//admin/", "a1/beta/GET/admin"},
        {"GET", "/restapis/a1/beta/_user_request_/adm%69n/7", "a1/beta/GET/admin/7"},
        {"GET", "/restapis/%61%31/b%65ta/%5Fuser_request_/pets", "a1/beta/GET/pets"},
        {"GET", "//restapis/a1/beta/_user_request_/pets", "a1/beta/GET/pets"},
        {"GET", "/restapis/a1/beta/_user_request_x/pets", ""},
        {"GET", "/restapis/a1/beta", ""},
        {"GET", "/restapis/a1", ""},
        {"GET", "/pets", ""},
        // On the API's own host the stage is the path's first segment.
        {"GET", "/beta/pets/7", "a1/beta/GET/pets/7", own},
        {"GET", "/beta/%61dmin/", "a1/beta/GET/admin", "A1.Execute-Api.LOCALHOST:4566"},
        {"POST", "/beta", "a1/beta/POST/", own},
        {"GET", "/b%65ta//pets", "a1/beta/GET/pets", own},
        {"GET", "/", "", own},
        // Other hosts keep the path form.
        {"GET", "/restapis/a1/beta/_user_request_/x", "a1/beta/GET/x", own + ".example"},
        {"GET", "/beta/pets", "", ".execute-api.localhost"},
        {"GET", "/beta/pets", "", "a.b.execute-api.localhost"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.host + each.path);
        auto request = test_support::rest_call(each.method, each.path, "eu-west-1");
        // Set on each request because the host is looked at first and decides which of the two
        // forms the path is read in.
        request.headers["host"] = each.host;
        const auto targets = invoke_targets(request, "123456789012");
        // An empty resource means the optional itself must be empty, not a list without targets;
        // the rest of the loop would dereference it.
        if (each.resource.empty()) {
            EXPECT_FALSE(targets.has_value());
            continue;
        }
        // ASSERT rather than EXPECT, since the lines below read through the optional and call
        // front().
        ASSERT_TRUE(targets.has_value());
        ASSERT_EQ(targets->size(), 1u);
        EXPECT_EQ(targets->front().action, "execute-api:Invoke");
        // For "/b%65ta//pets" on the API's own host the stage decodes to "beta", the rest as
        // received is "//pets", and decoding it drops the empty leading segment, which leaves
        // "a1/beta/GET/pets".
        EXPECT_EQ(targets->front().resource,
                  "arn:aws:execute-api:eu-west-1:123456789012:" + each.resource);
    }
}

// A role counts as passed when PutIntegration's body holds "credentials", or when an "add" or
// "replace" in a patch would store a text there. "/credentials/" still names the member itself,
// while "/credentials/x" names a key in it and passes nothing. A "credentials" sent to the method
// instead of its integration passes nothing either.
TEST(ApiGatewayControlActions, IntegrationCallsPassTheirRole) {
    const std::string integration = "/restapis/a1/resources/r1/methods/GET/integration";
    const std::string role = "arn:aws:iam::123456789012:role/reader";
    const struct {
        std::string method;
        std::string path;
        std::string body;
        // The roles expected, in the order of the patch operations; two operations on
        // "/credentials" give two entries, although the second would replace the first.
        std::vector<std::string> passed;
    } cases[] = {
        {"PUT", integration, R"({"type":"AWS","credentials":")" + role + R"("})", {role}},
        {"PUT", integration, R"({"type":"MOCK"})", {}},
        {"PATCH",
         integration,
         R"({"patchOperations":[{"op":"replace","path":"/credentials","value":")" + role +
             R"("},{"op":"add","path":"/credentials","value":"arn:aws:iam::123456789012:role/b"},)"
             R"({"op":"replace","path":"/uri","value":"x"}]})",
         {role, "arn:aws:iam::123456789012:role/b"}},
        {"PATCH",
         integration,
         R"({"patchOperations":[{"op":"remove","path":"/credentials"}]})",
         {}},
        // Every path the patch reads as the member itself; a key in it stores nothing.
        {"PATCH",
         integration,
         R"({"patchOperations":[{"op":"replace","path":"/credentials/","value":")" + role +
             R"("},{"op":"add","path":"/credentials/x","value":"y"}]})",
         {role}},
        // The route as the endpoint decodes it.
        {"PATCH",
         "/restapis/a1/resources/r1/methods/GET/integratio%6E",
         R"({"patchOperations":[{"op":"replace","path":"/credentials","value":")" + role +
             R"("}]})",
         {role}},
        {"PUT",
         "//restapis/a1/resources/r1/methods/GET/%69ntegration/",
         R"({"type":"AWS","credentials":")" + role + R"("})",
         {role}},
        // Only the integration hands a role on.
        {"PUT",
         "/restapis/a1/resources/r1/methods/GET",
         R"({"credentials":")" + role + R"("})",
         {}},
        {"GET", integration, "", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.method + " " + each.body);
        auto request = test_support::rest_call(each.method, each.path, "eu-west-1");
        request.service = models::request::ServiceName("apigateway");
        request.body = Body(each.body);
        const auto found = targets(request, "123456789012");
        ASSERT_TRUE(found.has_value());
        // One more than the roles, because the call itself is a target too. This must hold before
        // the loop below indexes the list.
        ASSERT_EQ(found->size(), each.passed.size() + 1);
        EXPECT_EQ(found->front().action, "apigateway:" + each.method);
        // Only the start is compared, as the rows end in different paths. The account field
        // between the colons stays empty although an account is passed in.
        EXPECT_TRUE(
            found->front().resource.starts_with("arn:aws:apigateway:eu-west-1::/restapis/a1/"))
            << found->front().resource;
        for (std::size_t i = 0; i < each.passed.size(); ++i) {
            // Index 0 is the control-plane call, so role i sits at i + 1.
            EXPECT_EQ((*found)[i + 1].action, "iam:PassRole");
            EXPECT_EQ((*found)[i + 1].resource, each.passed[i]);
        }
    }
}

// The ARN is built from the decoded segments joined again by "/", so "//restapis/a1/" and
// "/restapis/a1" name one resource. "%FF" decodes to a byte that is not UTF-8; segments then
// yields nothing and the path goes into the ARN as received.
TEST(ApiGatewayControlActions, PathsAreDecidedAsTheEndpointDispatchesThem) {
    const struct {
        std::string path;
        std::string resource;
    } cases[] = {
        {"/restapis", "/restapis"},
        {"/restapis/a1", "/restapis/a1"},
        {"/restapis/%61%31/resources", "/restapis/a1/resources"},
        {"//restapis/a1/", "/restapis/a1"},
        {"/", "/"},
        // A path the endpoint refuses (no UTF-8) keeps its text.
        {"/restapis/%FF", "/restapis/%FF"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        auto request = test_support::rest_call("GET", each.path, "eu-west-1");
        request.service = models::request::ServiceName("apigateway");
        const auto found = targets(request, "123456789012");
        ASSERT_TRUE(found.has_value());
        // A GET hands no role on, so the call is the single target.
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().resource, "arn:aws:apigateway:eu-west-1::" + each.resource);
    }
}

}  // namespace
}  // namespace quoravin::routes::apigateway::actions
