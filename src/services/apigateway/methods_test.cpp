/*
 * Sends requests through a fixture tree to create, read, patch and delete methods, their responses
 * and their integrations, and compares the returned JSON or a one-line outcome. Two table tests
 * skip the tree and call the validators directly, with `outcome_line` turning a thrown error into
 * text. Within a test the requests share one `Tree`, so an expectation often rests on what earlier
 * requests stored or removed, and reordering them changes the results. Some checks read
 * `tree.api.resources()` instead of a reply, where a request would be refused or would not show
 * the stored state.
 */
#include "services/apigateway/methods.hpp"

#include <gtest/gtest.h>

#include "test_support/apigateway_tree_fixture.hpp"

namespace quoravin::services::apigateway {
namespace {

using fixture::not_found;
using fixture::Tree;
using test_support::outcome_line;

// The outermost braces given to `Json::array` list its elements, here one operation object. With
// one level fewer, the three pairs would become three separate two-element arrays.
Json replace_of(const std::string& path, const Json& value) {
    return {
        {"patchOperations", Json::array({{{"op", "replace"}, {"path", path}, {"value", value}}})}};
}

// The accepted samples are three ASCII digits from 100 to 599, with both ends of that range and
// its nearest neighbours in the table.
TEST(ApiGatewayMethods, StatusCodes) {
    // Length alone does not settle it: "099", "+20", "2a0" and "20 " have three characters and are
    // still refused. "20" and "2000" fail by their length, and the last row holds bytes outside
    // ASCII.
    const struct {
        std::string code;
        bool accepted;
    } cases[] = {
        {"100", true},
        {"200", true},
        {"599", true},
        {"099", false},
        {"600", false},
        {"20", false},
        {"abc", false},
        {"2000", false},
        {"", false},
        {"+20", false},
        {"2a0", false},
        {"20 ", false},
        {"\xd9\xa2\xd9\xa0\xd9\xa0", false},
    };
    for (const auto& c : cases) {
        // A validator that returns without throwing yields the `passed` text, so "ok" stands for
        // acceptance. The default form of the line puts the error code before the message.
        EXPECT_EQ(outcome_line([&] { methods::validate_status_code(c.code); }, {.passed = "ok"}),
                  c.accepted ? "ok" : "BadRequestException: Invalid status code")
            << c.code;
    }
}

// The method name is taken from the last path segment and matched by exact case, so "get" is
// refused although "GET" is accepted.
TEST(ApiGatewayMethods, HttpMethodOfTheRoute) {
    Tree tree;
    const auto none = Json{{"authorizationType", "NONE"}};
    // All eight are put on the same root resource and stay there side by side; a conflict arises
    // from repeating a method, not from adding another.
    for (const char* accepted :
         {"GET", "PUT", "ANY", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"}) {
        EXPECT_EQ(
            tree.call("PUT", "resources/" + tree.root + "/methods/" + accepted, none)["httpMethod"],
            accepted);
    }
    // The empty name leaves a path that ends in a slash. It still reaches the method check and
    // gets the same 400, not a missing-resource reply.
    for (const char* refused : {"get", "TRACE", "CONNECT", ""}) {
        EXPECT_EQ(tree.outcome("PUT", "resources/" + tree.root + "/methods/" + refused, none),
                  "BadRequestException: Invalid HTTP method")
            << refused;
    }
    // The resource is looked up first.
    EXPECT_EQ(tree.outcome("PUT", "resources/missing/methods/TRACE", none), not_found);
}

// Covers what a PUT stores, what it fills in, and what it refuses. The later steps depend on GET
// existing and ANY being absent.
TEST(ApiGatewayMethods, PutMethodSetsItsMembers) {
    Tree tree;
    const auto base = "resources/" + tree.root + "/methods/";
    // The "POST" in the body loses to the "GET" of the path.
    EXPECT_EQ(
        tree.call(
            "PUT", base + "GET",
            {{"authorizationType", "NONE"}, {"httpMethod", "POST"}, {"apiKeyRequired", true}}),
        (Json{{"apiKeyRequired", true}, {"authorizationType", "NONE"}, {"httpMethod", "GET"}}));
    // A member the operation does not define is dropped.
    EXPECT_EQ(
        tree.call("PUT", base + "POST", {{"authorizationType", "AWS_IAM"}, {"x", {1}}}),
        (Json{
            {"apiKeyRequired", false}, {"authorizationType", "AWS_IAM"}, {"httpMethod", "POST"}}));
    // An explicit null is kept as null. The default of false, seen in the POST case above, applies
    // to an absent member.
    EXPECT_EQ(
        tree.call("PUT", base + "PUT",
                  {{"authorizationType", "NONE"}, {"apiKeyRequired", nullptr}})["apiKeyRequired"],
        nullptr);
    // The GET row conflicts with the method stored at the start. The ANY rows reach the body
    // checks because no ANY exists: a boolean counts as missing, while the text "none" is present
    // but not an accepted value, as the match is by case.
    const struct {
        std::string method;
        Json body;
        std::string expected;
    } refusals[] = {
        {"GET", {{"authorizationType", "NONE"}}, "ConflictException: Resource already exists"},
        {"ANY", Json::object(), "BadRequestException: Missing authorizationType"},
        {"ANY", {{"authorizationType", true}}, "BadRequestException: Missing authorizationType"},
        {"ANY", {{"authorizationType", "none"}}, "BadRequestException: Invalid authorizationType"},
    };
    // A refused PUT must store nothing. Otherwise the second ANY row would report a conflict
    // instead of its own message.
    for (const auto& c : refusals) {
        EXPECT_EQ(tree.outcome("PUT", base + c.method, c.body), c.expected) << c.body.dump();
    }
    EXPECT_EQ(tree.outcome("GET", base + "ANY"), not_found);
    // A successful delete answers with an empty object and frees the name.
    EXPECT_EQ(tree.outcome("DELETE", base + "GET"), "{}");
    EXPECT_EQ(tree.outcome("GET", base + "GET"), not_found);
    // This PUT would end in "Resource already exists" without the delete above.
    EXPECT_EQ(
        tree.call("PUT", base + "GET", {{"authorizationType", "CUSTOM"}})["authorizationType"],
        "CUSTOM");
}

// Patches go to a method whose stored form is kept in `stored`, so that refused updates can be
// compared with it afterwards.
TEST(ApiGatewayMethods, UpdateMethod) {
    Tree tree;
    const auto path = "resources/" + tree.root + "/methods/GET";
    const auto stored = tree.call("PUT", path, {{"authorizationType", "NONE"}});
    // The patched value passes the same kind of check as a PUT: "AWS_IAM" is accepted there, "IAM"
    // is not here.
    EXPECT_EQ(tree.outcome("PATCH", path, replace_of("/authorizationType", "IAM")),
              "BadRequestException: Invalid authorizationType");
    // The method name identifies the record in its path, and a patch cannot change it.
    EXPECT_EQ(tree.outcome("PATCH", path, replace_of("/httpMethod", "POST")),
              "BadRequestException: Unsupported patch path");
    // Equality with the first reply shows that neither refusal left a partial change.
    EXPECT_EQ(tree.call("GET", path), stored);
    // The patch carries text, and the reply holds a boolean.
    EXPECT_EQ(tree.call("PATCH", path, replace_of("/apiKeyRequired", "true"))["apiKeyRequired"],
              true);
    // The method exists, so the not-found reply here comes from the unsupported request on this
    // path.
    EXPECT_EQ(tree.outcome("POST", path), not_found);
}

// Walks one method through its responses in a fixed order: no integration, integration without a
// method response, both present, and finally the method response deleted again.
TEST(ApiGatewayMethods, ResponsesAndTheirChecks) {
    Tree tree;
    const auto method = "resources/" + tree.root + "/methods/GET";
    tree.call("PUT", method, {{"authorizationType", "NONE"}});
    // Integration responses need an integration and a method response of the same code.
    EXPECT_EQ(tree.outcome("PUT", method + "/integration/responses/200"),
              "BadRequestException: No matching method response");
    tree.call("PUT", method + "/integration", {{"type", "MOCK"}});
    // The method response is required for reading and deleting too. Without it these requests get
    // a 400 instead of not found, although no integration response exists either.
    for (const char* request : {"PUT", "GET", "DELETE"}) {
        EXPECT_EQ(tree.outcome(request, method + "/integration/responses/200"),
                  "BadRequestException: No matching method response")
            << request;
    }
    // The code in the path wins over the "500" in the body.
    EXPECT_EQ(tree.call("PUT", method + "/responses/200", {{"statusCode", "500"}}),
              (Json{{"statusCode", "200"}}));
    // The rows put the same response again and again, and a PUT replaces it whole: the pattern 7
    // stored by the third row is gone from the reply of the later `responseParameters` rows. An
    // empty pattern is dropped, and a number is stored unchecked. Text patterns are refused for
    // bad syntax, for a backreference and for stacked large repeat counts. Parameter names need
    // the "method.response.header." prefix, but nothing has to follow it, and a value that is not
    // an object skips that check.
    const struct {
        Json body;
        std::string expected;
    } cases[] = {
        {{{"selectionPattern", ""}}, R"({"statusCode":"200"})"},
        {{{"selectionPattern", "4\\d{2}"}}, R"({"selectionPattern":"4\\d{2}","statusCode":"200"})"},
        {{{"selectionPattern", 7}}, R"({"selectionPattern":7,"statusCode":"200"})"},
        {{{"selectionPattern", "["}}, "BadRequestException: Invalid selectionPattern"},
        {{{"selectionPattern", "(a)\\1"}}, "BadRequestException: Invalid selectionPattern"},
        // It cannot undo the anchors that its use puts around it.
        {{{"selectionPattern", "a)|(b"}}, "BadRequestException: Invalid selectionPattern"},
        {{{"selectionPattern", "a{1000}{1000}"}}, "BadRequestException: Invalid selectionPattern"},
        {{{"responseParameters", {{"method.response.header.X-Id", true}}}},
         R"({"responseParameters":{"method.response.header.X-Id":true},"statusCode":"200"})"},
        {{{"responseParameters", {{"method.response.header.", "x"}}}},
         R"({"responseParameters":{"method.response.header.":"x"},"statusCode":"200"})"},
        {{{"responseParameters", {{"header.X-Id", true}}}},
         "BadRequestException: Invalid response parameter"},
        {{{"responseParameters", "text"}}, R"({"responseParameters":"text","statusCode":"200"})"},
    };
    // On success the outcome is the reply as JSON text with its keys in alphabetical order, so
    // successes and refusals fit one column of strings.
    for (const auto& c : cases) {
        EXPECT_EQ(tree.outcome("PUT", method + "/integration/responses/200", c.body), c.expected)
            << c.body.dump();
    }
    // The last one stored stays through refused updates.
    EXPECT_EQ(tree.outcome("PATCH", method + "/integration/responses/200",
                           replace_of("/selectionPattern", "(")),
              "BadRequestException: Invalid selectionPattern");
    // The "text" parameters come from the last table row. The patch adds its pattern beside them,
    // where a PUT would have replaced them.
    EXPECT_EQ(tree.outcome("PATCH", method + "/integration/responses/200",
                           replace_of("/selectionPattern", "5\\d\\d")),
              R"({"responseParameters":"text","selectionPattern":"5\\d\\d","statusCode":"200"})");
    // No 201 response was stored, and a patch does not create one.
    EXPECT_EQ(
        tree.outcome("PATCH", method + "/responses/201", replace_of("/selectionPattern", "x")),
        not_found);

    // Deleting the method response leaves the integration response.
    EXPECT_EQ(tree.outcome("DELETE", method + "/responses/200"), "{}");
    // A second delete of a method response is an error, unlike a second delete of an integration.
    EXPECT_EQ(tree.outcome("DELETE", method + "/responses/200"), not_found);
    // Read from the stored state, because a GET of the integration response would now be refused
    // for lack of a method response.
    EXPECT_EQ(tree.api.resources().at(tree.root).methods.at("GET").integration_responses.size(),
              1u);
    // The collections have no listing of their own; they show up inside the method and the
    // integration.
    for (const auto& path : {method + "/responses", method + "/integration/responses",
                             method + "/integration/other", method + "/other"}) {
        EXPECT_EQ(tree.outcome("GET", path), not_found) << path;
    }
    // The form of the code is checked before the lookup, so "20" gives a 400 rather than not
    // found.
    EXPECT_EQ(tree.outcome("GET", method + "/responses/20"),
              "BadRequestException: Invalid status code");
}

// Follows one integration from absent to defaulted, replaced, patched and deleted, comparing its
// own reply with the form nested in the method's reply.
TEST(ApiGatewayMethods, IntegrationDefaultsAndReplyForms) {
    Tree tree;
    const auto method = "resources/" + tree.root + "/methods/GET";
    tree.call("PUT", method, {{"authorizationType", "NONE"}});
    EXPECT_EQ(tree.outcome("GET", method + "/integration"), not_found);
    // The namespace defaults to the id of the resource, here the root.
    EXPECT_EQ(tree.call("PUT", method + "/integration", {{"type", "MOCK"}}),
              (Json{{"cacheKeyParameters", Json::array()},
                    {"cacheNamespace", tree.root},
                    {"connectionType", "INTERNET"},
                    {"timeoutInMillis", 29000},
                    {"type", "MOCK"}}));
    // The method response has to come first, or the integration response below would be refused.
    tree.call("PUT", method + "/responses/200");
    tree.call("PUT", method + "/integration/responses/200", {{"selectionPattern", ""}});
    // A new integration keeps the integration responses; its own members stay as sent.
    const auto replaced =
        tree.call("PUT", method + "/integration",
                  {{"type", "MOCK"}, {"timeoutInMillis", 5000}, {"cacheNamespace", nullptr}});
    EXPECT_EQ(replaced["timeoutInMillis"], 5000);
    // A null that was sent counts as present, so the default namespace does not replace it.
    EXPECT_EQ(replaced["cacheNamespace"], nullptr);
    // The empty pattern was dropped on storing, which leaves the status code alone in the entry.
    EXPECT_EQ(replaced["integrationResponses"], (Json{{"200", {{"statusCode", "200"}}}}));
    const auto rendered = tree.call("GET", method);
    EXPECT_EQ(rendered["methodResponses"], (Json{{"200", {{"statusCode", "200"}}}}));
    // The method embeds the integration in the same form as the integration's own reply, including
    // the nested responses.
    EXPECT_EQ(rendered["methodIntegration"], replaced);

    // The text "4000" is stored as a number.
    EXPECT_EQ(tree.call("PATCH", method + "/integration",
                        replace_of("/timeoutInMillis", "4000"))["timeoutInMillis"],
              4000);
    EXPECT_EQ(tree.outcome("PATCH", method + "/integration", replace_of("/type", "mock")),
              "BadRequestException: Invalid integration type");
    EXPECT_EQ(tree.call("GET", method + "/integration")["type"], "MOCK");

    // Deleting the integration takes its responses along, as the check of `integration_responses`
    // below shows. GET and PATCH then report not found, but a repeated DELETE still succeeds.
    EXPECT_EQ(tree.outcome("DELETE", method + "/integration"), "{}");
    EXPECT_EQ(tree.outcome("GET", method + "/integration"), not_found);
    EXPECT_EQ(tree.outcome("PATCH", method + "/integration", replace_of("/type", "MOCK")),
              not_found);
    EXPECT_EQ(tree.outcome("DELETE", method + "/integration"), "{}");
    EXPECT_TRUE(tree.api.resources().at(tree.root).methods.at("GET").integration_responses.empty());
    // The member is left out altogether instead of being rendered as null.
    EXPECT_FALSE(tree.call("GET", method).contains("methodIntegration"));
}

// Runs the validator on bare records with a stand-alone role lookup, then repeats one credentials
// case through the tree.
TEST(ApiGatewayMethods, IntegrationChecks) {
    // Maps a role name to its full ARN. The one known role has a path, "service/", so its ARN
    // differs from a plain "role/runner".
    const methods::RoleArns roles = [](std::string_view name) -> std::optional<std::string> {
        if (name == "runner") return "arn:aws:iam::000000000000:role/service/runner";
        return std::nullopt;
    };
    // MOCK passes with a type alone, HTTP_PROXY also needs an `httpMethod`, and AWS needs a `uri`
    // as well. The URI has to begin with "arn:aws:apigateway:" including the last colon: that
    // prefix by itself passes, while the same text without the colon, or with "apigatewayx",
    // fails. The 111111111111 row names an existing role but is refused, since the whole ARN must
    // match the one looked up. Null credentials count as none.
    const struct {
        Json record;
        std::string expected;
    } cases[] = {
        {{{"type", "MOCK"}}, "ok"},
        {Json::object(), "Missing type"},
        {{{"type", "mock"}}, "Invalid integration type"},
        {{{"type", "HTTP"}}, "Missing httpMethod"},
        {{{"type", "HTTP_PROXY"}, {"httpMethod", "GET"}}, "ok"},
        {{{"type", "AWS_PROXY"}, {"httpMethod", 1}}, "Missing httpMethod"},
        {{{"type", "AWS"}, {"httpMethod", "GET"}}, "Missing uri"},
        {{{"type", "AWS"}, {"httpMethod", "GET"}, {"uri", "arn:aws:s3:::bucket/key"}},
         "Invalid integration URI"},
        {{{"type", "AWS"}, {"httpMethod", "GET"}, {"uri", "arn:aws:apigateway:"}}, "ok"},
        {{{"type", "AWS"}, {"httpMethod", "GET"}, {"uri", "arn:aws:apigateway"}},
         "Invalid integration URI"},
        {{{"type", "AWS"},
          {"httpMethod", "GET"},
          {"uri", "arn:aws-cn:apigateway:cn-north-1:s3:path/b"}},
         "Invalid integration URI"},
        {{{"type", "AWS"},
          {"httpMethod", "GET"},
          {"uri", "xarn:aws:apigateway:us-east-1:s3:path/b"}},
         "Invalid integration URI"},
        {{{"type", "AWS"},
          {"httpMethod", "GET"},
          {"uri", "arn:aws:apigatewayx:us-east-1:s3:path/b"}},
         "Invalid integration URI"},
        {{{"type", "AWS"},
          {"httpMethod", "GET"},
          {"uri", "arn:aws:apigateway:us-east-1:s3:path/b/k"}},
         "ok"},
        {{{"type", "MOCK"}, {"credentials", "arn:aws:iam::000000000000:role/service/runner"}},
         "ok"},
        {{{"type", "MOCK"}, {"credentials", "arn:aws:iam::111111111111:role/service/runner"}},
         "Invalid integration credentials"},
        {{{"type", "MOCK"}, {"credentials", "arn:aws:iam::000000000000:role/missing"}},
         "Invalid integration credentials"},
        {{{"type", "MOCK"}, {"credentials", "arn:aws:iam::000000000000:role/"}},
         "Invalid integration credentials"},
        {{{"type", "MOCK"}, {"credentials", "runner"}}, "Invalid integration credentials"},
        {{{"type", "MOCK"}, {"credentials", nullptr}}, "ok"},
    };
    // This form prints the message without the error code, which keeps the code out of the table.
    for (const auto& c : cases) {
        EXPECT_EQ(
            outcome_line([&] { methods::validate_integration(c.record, roles); },
                         {.form = "{message}", .passed = "ok", .code = "BadRequestException"}),
            c.expected)
            << c.record.dump();
    }
    // Without IAM no role exists.
    Tree tree;
    const auto method = "resources/" + tree.root + "/methods/GET";
    tree.call("PUT", method, {{"authorizationType", "NONE"}});
    EXPECT_EQ(tree.outcome("PUT", method + "/integration",
                           {{"type", "MOCK"}, {"credentials", "arn:aws:iam::000000000000:role/r"}}),
              "BadRequestException: Invalid integration credentials");
    // The refused PUT must leave the method without an integration.
    EXPECT_FALSE(tree.api.resources().at(tree.root).methods.at("GET").integration);
}

}  // namespace
}  // namespace quoravin::services::apigateway
