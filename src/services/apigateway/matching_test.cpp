#include "services/apigateway/matching.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoravin::services::apigateway::matching {
namespace {

using models::apigateway::ResourceMap;

// Resources numbered in the order given, so that identifier order is the order of `paths`.
ResourceMap tree(const std::vector<std::string>& paths) {
    ResourceMap out;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const auto id = "r" + std::to_string(10 + index);
        out[id].record = {{"id", id}, {"path", paths[index]}};
    }
    return out;
}

std::string described(const std::optional<Match>& found) {
    if (!found) return "none";
    std::string out = found->resource->record["path"];
    for (const auto& [name, parameter] : found->parameters) {
        out += " " + name + (parameter.greedy ? "+=" : "=") + parameter.value;
    }
    return out;
}

// "path name=value …" of the winner (greedy values marked "+"), or "none"; the tree's index
// must find the same.
std::string winner(const ResourceMap& resources, std::string_view path) {
    const auto walked = described(resource(resources, path));
    EXPECT_EQ(described(resource(*index(resources), split(path))), walked) << path;
    return walked;
}

TEST(ApiGatewayMatching, LiteralBeforeVariableBeforeGreedy) {
    const auto pets = tree({"/", "/pets/{id}", "/pets/{proxy+}", "/pets/mine"});
    const struct {
        std::string_view path;
        std::string expected;
    } cases[] = {
        {"/pets/mine", "/pets/mine"},
        {"/pets/7", "/pets/{id} id=7"},
        {"/pets/7/toys", "/pets/{proxy+} proxy+=7/toys"},
        {"/pets", "none"},
        {"/pets/mine/", "/pets/mine"},
        {"pets/7", "/pets/{id} id=7"},
        {"/pets//x", "/pets/{proxy+} proxy+=/x"},
        {"/", "/"},
        {"", "/"},
        {"/cats", "none"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        EXPECT_EQ(winner(pets, each.path), each.expected);
    }
}

TEST(ApiGatewayMatching, RootAndGreedyUnderIt) {
    // The root wins "/" over /{proxy+}, which alone takes it with an empty value.
    EXPECT_EQ(winner(tree({"/", "/{proxy+}"}), "/"), "/");
    EXPECT_EQ(winner(tree({"/{proxy+}"}), "/"), "/{proxy+} proxy+=");
    EXPECT_EQ(winner(tree({"/", "/{proxy+}"}), "/a/b"), "/{proxy+} proxy+=a/b");
}

TEST(ApiGatewayMatching, EmptySegmentsCount) {
    const auto resources = tree({"/a/{x}/b", "/a/b"});
    EXPECT_EQ(winner(resources, "/a//b"), "/a/{x}/b x=");
    EXPECT_EQ(winner(resources, "/a/b/"), "/a/b");
    EXPECT_EQ(winner(resources, "/a/b"), "/a/b");
}

TEST(ApiGatewayMatching, TiesGoToTheLaterIdentifier) {
    // Equal scores: the later resource in identifier order.
    EXPECT_EQ(winner(tree({"/p/{a}", "/p/{b}"}), "/p/1"), "/p/{b} b=1");
    EXPECT_EQ(winner(tree({"/p/{b}", "/p/{a}"}), "/p/1"), "/p/{a} a=1");
    // The first differing place decides, not the count of literals.
    EXPECT_EQ(winner(tree({"/{v}/x/y", "/a/{w}/{z}"}), "/a/x/y"), "/a/{w}/{z} w=x z=y");
    // A name met twice keeps the later value; an empty name is a name.
    EXPECT_EQ(winner(tree({"/{n}/{n}"}), "/1/2"), "/{n}/{n} n=2");
    EXPECT_EQ(winner(tree({"/{}"}), "/1"), "/{} =1");
}

TEST(ApiGatewayMatching, ResourcesWithoutTextPathsTakeNoPart) {
    auto resources = tree({"/a"});
    resources["r00"].record = {{"id", "r00"}, {"path", 7}};
    resources["r01"].record = {{"id", "r01"}};
    EXPECT_EQ(winner(resources, "/a"), "/a");
}

}  // namespace
}  // namespace quoravin::services::apigateway::matching
