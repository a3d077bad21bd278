#include "services/apigateway/resources.hpp"

#include <gtest/gtest.h>

#include "test_support/apigateway_tree_fixture.hpp"

namespace quoravin::services::apigateway {
namespace {

using fixture::not_found;
using fixture::Tree;

Json rename_to(const std::string& part) {
    return {{"patchOperations",
             Json::array({{{"op", "replace"}, {"path", "/pathPart"}, {"value", part}}})}};
}

TEST(ApiGatewayResources, TreeOfPathsAndItsReplyForms) {
    Tree tree;
    EXPECT_EQ(tree.outcome("GET", "resources"), R"({"item":[{"id":"root000001","path":"/"}]})");
    const auto pets = tree.child(tree.root, "pets");
    const auto pet = tree.call("POST", "resources/" + pets, {{"pathPart", "{petId}"}});
    EXPECT_EQ(pet, (Json{{"id", pet["id"]},
                         {"parentId", pets},
                         {"path", "/pets/{petId}"},
                         {"pathPart", "{petId}"}}));
    // The body form names the parent in the body; other members are not kept.
    const auto toys = tree.call("POST", "resources",
                                {{"parentId", pet["id"]}, {"pathPart", "toys"}, {"extra", 1}});
    EXPECT_EQ(toys["path"], "/pets/{petId}/toys");
    EXPECT_FALSE(toys.contains("extra"));

    tree.deployable(pets);
    const auto rendered = tree.call("GET", "resources/" + pets);
    EXPECT_EQ(rendered["resourceMethods"]["GET"]["httpMethod"], "GET");
    EXPECT_EQ(rendered["resourceMethods"]["GET"]["methodIntegration"]["type"], "MOCK");
    EXPECT_FALSE(tree.call("GET", "resources/" + tree.root).contains("resourceMethods"));
    EXPECT_EQ(tree.call("GET", "resources", Json::object(), {{"limit", "2"}})["position"], "2");
}

TEST(ApiGatewayResources, CreateRefusalsChangeNothing) {
    Tree tree;
    const auto pets = tree.child(tree.root, "pets");
    tree.child(pets, "{petId}");
    tree.child(pets, "id");
    const auto proxy = tree.child(tree.root, "{proxy+}");
    const auto plain = tree.child(pets, "plain");
    const auto variable = tree.child(plain, "{proxy}");
    const auto before = tree.paths();
    const struct {
        std::string parent;
        Json body;
        std::string expected;
    } cases[] = {
        {tree.root, {{"pathPart", "a/b"}}, "BadRequestException: Invalid pathPart"},
        {"missing", {{"pathPart", "{}"}}, "BadRequestException: Invalid pathPart"},
        {"missing", {{"pathPart", "x"}}, not_found},
        {tree.root, Json::object(), "BadRequestException: Missing pathPart"},
        {tree.root, {{"pathPart", 7}}, "BadRequestException: Missing pathPart"},
        {tree.root, {{"pathPart", "pets"}}, "ConflictException: Resource already exists"},
        {pets, {{"pathPart", "{id}"}}, "BadRequestException: A sibling variable path exists"},
        {tree.root, {{"pathPart", "{id}"}}, "BadRequestException: A sibling variable path exists"},
        {proxy, {{"pathPart", "x"}}, "BadRequestException: Greedy resource cannot have children"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tree.outcome("POST", "resources/" + c.parent, c.body), c.expected)
            << c.parent << " " << c.body.dump();
    }
    EXPECT_EQ(tree.outcome("POST", "resources", {{"pathPart", "x"}}),
              "BadRequestException: Missing parentId");
    EXPECT_EQ(tree.paths(), before);
    // A literal beside a variable, and a child of a variable that is not greedy, are fine.
    EXPECT_EQ(tree.call("POST", "resources/" + plain, {{"pathPart", "id"}})["path"],
              "/pets/plain/id");
    EXPECT_EQ(tree.call("POST", "resources/" + variable, {{"pathPart", "x"}})["path"],
              "/pets/plain/{proxy}/x");
}

TEST(ApiGatewayResources, UpdateMovesTheSubtreeOnly) {
    Tree tree;
    const auto a = tree.child(tree.root, "a");
    const auto b = tree.child(a, "b");
    const auto c = tree.child(b, "{c}");
    const auto ab = tree.child(tree.root, "ab");
    const auto renamed = tree.call("PATCH", "resources/" + a, rename_to("c"));
    EXPECT_EQ(renamed,
              (Json{{"id", a}, {"parentId", tree.root}, {"path", "/c"}, {"pathPart", "c"}}));
    EXPECT_EQ(tree.paths(),
              (std::map<std::string, std::string>{
                  {tree.root, "/"}, {a, "/c"}, {b, "/c/b"}, {c, "/c/b/{c}"}, {ab, "/ab"}}));
    // The resource is no sibling of its own: a variable may be renamed to another one.
    EXPECT_EQ(tree.call("PATCH", "resources/" + c, rename_to("{key}"))["path"], "/c/b/{key}");
}

TEST(ApiGatewayResources, UpdateRefusalsChangeNothing) {
    Tree tree;
    const auto a = tree.child(tree.root, "a");
    const auto id = tree.child(a, "{id}");
    tree.child(a, "lit");
    tree.child(tree.root, "ab");
    const auto before = tree.paths();
    const Json remove_part = {
        {"patchOperations", Json::array({{{"op", "remove"}, {"path", "/pathPart"}}})}};
    const Json other_member = {
        {"patchOperations",
         Json::array({{{"op", "replace"}, {"path", "/path"}, {"value", "/x"}}})}};
    const struct {
        std::string resource;
        Json body;
        std::string expected;
    } cases[] = {
        {a, rename_to("ab"), "ConflictException: Resource already exists"},
        {id, rename_to("lit"), "ConflictException: Resource already exists"},
        {a, rename_to("x/y"), "BadRequestException: Invalid pathPart"},
        {a, remove_part, "BadRequestException: Missing pathPart"},
        {a, other_member, "BadRequestException: Unsupported patch path"},
        {a, Json::object(), "BadRequestException: Missing patchOperations"},
        {tree.root, rename_to("x"), "BadRequestException: Missing parentId"},
        {"missing", rename_to("x"), not_found},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tree.outcome("PATCH", "resources/" + c.resource, c.body), c.expected)
            << c.resource << " " << c.body.dump();
    }
    EXPECT_EQ(tree.paths(), before);
}

TEST(ApiGatewayResources, UpdateChecksVariableSiblings) {
    Tree tree;
    const auto a = tree.child(tree.root, "a");
    const auto id = tree.child(a, "{id}");
    const auto lit = tree.child(a, "lit");
    EXPECT_EQ(tree.outcome("PATCH", "resources/" + lit, rename_to("{key}")),
              "BadRequestException: A sibling variable path exists");
    EXPECT_EQ(tree.call("PATCH", "resources/" + id, rename_to("{proxy+}"))["path"], "/a/{proxy+}");
    // Renaming to the same part checks no sibling.
    EXPECT_EQ(tree.call("PATCH", "resources/" + lit, rename_to("lit"))["path"], "/a/lit");
}

TEST(ApiGatewayResources, DeleteRemovesTheSubtreeOnly) {
    Tree tree;
    const auto a = tree.child(tree.root, "a");
    const auto b = tree.child(a, "b");
    tree.child(b, "{c}");
    const auto ab = tree.child(tree.root, "ab");
    tree.deployable(b);
    EXPECT_EQ(tree.outcome("DELETE", "resources/" + a), "{}");
    EXPECT_EQ(tree.paths(), (std::map<std::string, std::string>{{tree.root, "/"}, {ab, "/ab"}}));
    EXPECT_EQ(tree.outcome("GET", "resources/" + b), not_found);
    EXPECT_EQ(tree.outcome("DELETE", "resources/" + tree.root),
              "BadRequestException: Cannot delete root resource");
    EXPECT_EQ(tree.outcome("DELETE", "resources/" + a), not_found);
}

TEST(ApiGatewayResources, UnknownRoutes) {
    Tree tree;
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"PUT", "resources"},
             {"DELETE", "resources"},
             {"HEAD", "resources/" + tree.root},
             {"get", "resources/" + tree.root},
             {"GET", "resources/" + tree.root + "/other"},
             {"GET", "resources/" + tree.root + "/methods"},
             {"GET", "resources/missing/methods/GET"},
             {"GET", "resources/missing/methods/TRACE"},
         }) {
        EXPECT_EQ(tree.outcome(method, path), not_found) << method << " " << path;
    }
}

}  // namespace
}  // namespace quoravin::services::apigateway
