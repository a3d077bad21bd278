/*
 * Tests the decoding of control-plane requests through control_of, without an endpoint or a
 * service behind it. The first test checks routing, by turning each call or its refusal into one
 * line of text. The second sends one crowded body and query to several operations and checks that
 * each picks up its own parts and leaves the rest.
 */
#include "routes/apigateway/requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/refusal.hpp"

namespace quoravin::routes::apigateway {
namespace {

using nlohmann::json;
using services::apigateway::Control;

// Region and caller are fixed, and body and query are empty by default, so a routing case depends
// on its method and segments alone. The segments are given already split and decoded.
Control decoded(std::string_view method, const std::vector<std::string>& segments,
                const json& body = json::object(), const models::request::Pairs& query = {}) {
    return control_of(models::region::Region("eu-west-1"), method, segments, body, query,
                      "arn:aws:iam::000000000000:user/alice");
}

// The operation, whether it runs on an API, and the labels, one "name=value" each.
std::string routed(const Control& call) {
    // The on-api mark shows which rule table matched, so a rule moved to the other table fails the
    // test even if its name stays the same.
    std::string out = std::string(call.operation) + (call.on_api ? " on-api" : "");
    for (const auto& [name, value] : call.labels) out += " " + name + "=" + value;
    return out;
}

// Each method and path reaches its operation with the path's labels, decoded segments as they
// are; an account's rule wins over an API's for the same path, and a path or method that no
// rule names is the missing resource's refusal.
TEST(ApiGatewayRequests, MethodAndPathRouteToTheOperationWithItsLabels) {
    // The cases include a slash inside a decoded segment (r/1), which must not split it, and
    // trailing segments ("x", or "stages" and "beta") that a rule accepts but does not capture as
    // labels. POST on an integration has no rule of its own and falls to the catch-all below a
    // method.
    const struct {
        std::string method;
        std::vector<std::string> segments;
        std::string expected;
    } cases[] = {
        {"GET", {"restapis"}, "GetRestApis"},
        {"DELETE", {"restapis", "a1"}, "DeleteRestApi restapi_id=a1"},
        {"GET", {"restapis", "a1"}, "GetRestApi on-api restapi_id=a1"},
        {"POST",
         {"restapis", "a1", "resources", "r/1"},
         "CreateResource on-api restapi_id=a1 resource_id=r/1"},
        {"PUT",
         {"restapis", "a1", "resources", "r1", "methods", "GET", "responses", "200", "x"},
         "PutMethodResponse on-api restapi_id=a1 resource_id=r1 http_method=GET status_code=200"},
        {"POST",
         {"restapis", "a1", "resources", "r1", "methods", "GET", "integration"},
         "UnknownBelowMethod on-api restapi_id=a1 resource_id=r1 http_method=GET"},
        {"GET",
         {"tags", "arn:aws:apigateway:eu-west-1::/restapis/a1", "stages", "beta"},
         "GetTags resource_arn=arn:aws:apigateway:eu-west-1::/restapis/a1"},
        {"PATCH",
         {"domainnames", "api.example.com", "basepathmappings", "(none)"},
         "UpdateBasePathMapping domain_name=api.example.com base_path=(none)"},
        {"DELETE",
         {"restapis", "a1", "stages", "beta"},
         "DeleteStage on-api restapi_id=a1 stage_name=beta"},
        {"PUT", {"restapis"}, "NotFoundException: Invalid resource identifier specified"},
        {"GET",
         {"restapis", "a1", "models"},
         "NotFoundException: Invalid resource identifier specified"},
        {"GET", {""}, "NotFoundException: Invalid resource identifier specified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.expected);
        // A refusal becomes a line of code and message, so cases that succeed and cases that throw
        // share one comparison.
        EXPECT_EQ(test_support::outcome_line([&] { return routed(decoded(c.method, c.segments)); }),
                  c.expected);
    }
}

// Each operation takes only its own parts: the members its model defines (as sent, null
// included), an update's patch operations, the tags, the tag keys, a listing's page.
TEST(ApiGatewayRequests, EachOperationTakesItsOwnParts) {
    // The body mixes members of several operations with one that none defines, a null, a tag that
    // is not text and a patch entry that is not an object.
    const json body = {{"name", "n"},
                       {"description", nullptr},
                       {"unknown", 1},
                       {"pathPart", "p"},
                       {"tags", {{"a", "1"}, {"b", 2}}},
                       {"patchOperations", json::array({{{"op", "add"}, {"value", 3}}, "x"})}};
    // The position is no number while the limit is, so the listing below can show that one bad
    // parameter does not stop the other.
    const models::request::Pairs query = {
        {"position", "x"}, {"limit", "9"}, {"tagKeys", "a"}, {"tagKeys", "b"}};

    const auto created = decoded("POST", {"restapis"}, body, query);
    // pathPart belongs to CreateResource and is dropped here along with "unknown" and the patch
    // operations. The null description and the numeric tag stay as sent.
    EXPECT_EQ(created.members,
              json::parse(R"({"description":null,"name":"n","tags":{"a":"1","b":2}})"));
    EXPECT_FALSE(created.patch_operations);
    // The tags of a creation are in its members; the separate field is for TagResource.
    EXPECT_FALSE(created.tags);
    EXPECT_EQ(created.caller, "arn:aws:iam::000000000000:user/alice");

    const auto updated = decoded("PATCH", {"restapis", "a1"}, body, query);
    EXPECT_EQ(updated.members, json::object());
    // These stop the test on failure, because the lines after them dereference the optional and
    // index the list.
    ASSERT_TRUE(updated.patch_operations);
    ASSERT_EQ(updated.patch_operations->size(), 2u);
    EXPECT_EQ((*updated.patch_operations)[0].op, "add");
    // The entry sent no path, which must read as absent and not as an empty text.
    EXPECT_FALSE((*updated.patch_operations)[0].path);
    EXPECT_EQ((*updated.patch_operations)[0].value, json(3));
    EXPECT_FALSE((*updated.patch_operations)[1].op) << "an entry that is no object has no members";

    const auto tagged = decoded("PUT", {"tags", "arn"}, body, query);
    ASSERT_TRUE(tagged.tags);
    EXPECT_EQ(tagged.tags->texts, (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_FALSE(tagged.tags->all_texts);
    // The query does carry tagKeys, but TagResource reads its tags from the body alone.
    EXPECT_TRUE(tagged.tag_keys.empty());

    EXPECT_EQ(decoded("DELETE", {"tags", "arn"}, body, query).tag_keys,
              (std::vector<std::string>{"a", "b"}));

    const auto listed = decoded("GET", {"restapis"}, body, query);
    // The refusal is held in the page and not thrown, so the call comes back and the limit of 9
    // can still be checked.
    ASSERT_TRUE(listed.page.refusal);
    EXPECT_EQ(listed.page.refusal->message, "Invalid position");
    EXPECT_EQ(listed.page.limit, 9u);
    EXPECT_EQ(listed.members, json::object());
}

}  // namespace
}  // namespace quoravin::routes::apigateway
