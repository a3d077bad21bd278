/*
 * Sends requests to the stage routes of an API tree built for each test, and compares the replies
 * as well as the records left in tree.api. Staged supplies two deployments and one stage to start
 * from, and stage_patch builds patch bodies of one operation. A test uses call where it needs the
 * reply itself, and outcome where one line of text is enough, such as an error type with its
 * message. Dates come from a clock that moves only when a test advances it, so they can be
 * compared exactly. The name rule alone is tested directly, without a tree.
 */
#include "services/apigateway/stages.hpp"

#include <gtest/gtest.h>

#include "test_support/apigateway_tree_fixture.hpp"

namespace quoravin::services::apigateway {
namespace {

using fixture::not_found;
using fixture::Query;
using fixture::Tree;
using test_support::outcome_line;

// A null value is left out of the operation altogether, so a "remove" is sent with no "value"
// member.
Json stage_patch(const std::string& op, const std::string& path, const Json& value = nullptr) {
    Json operation = {{"op", op}, {"path", path}};
    if (!value.is_null()) operation["value"] = value;
    return {{"patchOperations", Json::array({operation})}};
}

// A tree with two deployments, the first named by the stage "beta".
struct Staged : Tree {
    // Assigning an "id" to a string throws if the reply holds none, so a failed creation ends the
    // setup here and not in a later comparison.
    Staged() {
        deployable(root);
        first = call("POST", "deployments", {{"stageName", "beta"}})["id"];
        second = call("POST", "deployments")["id"];
    }
    std::string first;
    std::string second;
};

TEST(ApiGatewayStages, Names) {
    // The accepted 128 and refused 129 characters fix the upper bound. The escaped bytes are one
    // accented letter in UTF-8, which shows that letters outside ASCII are refused.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {"a", true},
        {"Beta_1-x", true},
        {std::string(128, 'x'), true},
        {"", false},
        {std::string(129, 'x'), false},
        {"beta.1", false},
        {"beta 1", false},
        {"b\xc3\xa9ta", false},
        {"beta/1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_line([&] { stages::validate_name(c.name); }, {.passed = "ok"}),
                  c.accepted ? "ok" : "BadRequestException: Invalid stage name")
            << c.name;
    }
}

TEST(ApiGatewayStages, CreateFillsDefaults) {
    Staged tree;
    // The clock stands at 1000 when the tree is built, so a stage created after these 7 seconds
    // carries 1007 in both of its dates.
    tree.clock->advance(std::chrono::seconds(7));
    // The whole record is compared, so a new default member must be added here too. Creation keeps
    // "tracingEnabled" as the text it was given, while a patch of the same member accepts only a
    // boolean.
    EXPECT_EQ(tree.call("POST", "stages",
                        {{"stageName", "prod"},
                         {"deploymentId", tree.second},
                         {"variables", {{"a", "1"}}},
                         {"tracingEnabled", "yes"}}),
              (Json{{"cacheClusterEnabled", false},
                    {"cacheClusterStatus", "NOT_AVAILABLE"},
                    {"createdDate", 1007},
                    {"deploymentId", tree.second},
                    {"lastUpdatedDate", 1007},
                    {"methodSettings", Json::object()},
                    {"stageName", "prod"},
                    {"tags", Json::object()},
                    {"tracingEnabled", "yes"},
                    {"variables", {{"a", "1"}}}}));
    // The cases also fix the order of the checks: "beta" without a deployment answers with the
    // conflict, so the name is looked up among the stages before deploymentId is required.
    const struct {
        Json body;
        std::string expected;
    } refusals[] = {
        {{{"deploymentId", tree.first}}, "BadRequestException: Missing stageName"},
        {{{"stageName", "a.b"}, {"deploymentId", tree.first}},
         "BadRequestException: Invalid stage name"},
        {{{"stageName", "beta"}, {"deploymentId", tree.first}},
         "ConflictException: Resource already exists"},
        {{{"stageName", "beta"}}, "ConflictException: Resource already exists"},
        {{{"stageName", "dev"}}, "BadRequestException: Missing deploymentId"},
        {{{"stageName", "dev"}, {"deploymentId", "other"}}, not_found},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(tree.outcome("POST", "stages", c.body), c.expected) << c.body.dump();
    }
    // The two are "beta" from the setup and "prod" from above, so no refused request left a stage
    // behind.
    EXPECT_EQ(tree.api.stages.size(), 2u);
}

TEST(ApiGatewayStages, ListByDeployment) {
    Staged tree;
    tree.call("POST", "stages", {{"stageName", "prod"}, {"deploymentId", tree.second}});
    tree.call("POST", "stages", {{"stageName", "alpha"}, {"deploymentId", tree.second}});
    const auto names = [&](const Query& query) {
        std::vector<std::string> out;
        const auto reply = tree.call("GET", "stages", Json::object(), query);
        // The list always comes whole: with no "position" in the reply there is no next page to
        // ask for, even when the query gives a limit of 1.
        EXPECT_FALSE(reply.contains("position"));
        for (const auto& stage : reply["item"]) out.push_back(stage["stageName"]);
        return out;
    };
    // The order is by name and not by creation, since "alpha" was created last and comes first.
    EXPECT_EQ(names({}), (std::vector<std::string>{"alpha", "beta", "prod"}));
    EXPECT_EQ(names({{"limit", "1"}}), (std::vector<std::string>{"alpha", "beta", "prod"}));
    // When the parameter is repeated its first value counts: the second deployment has "alpha" and
    // "prod", while the first would have given "beta".
    EXPECT_EQ(names({{"deploymentId", tree.second}, {"deploymentId", tree.first}}),
              (std::vector<std::string>{"alpha", "prod"}));
    EXPECT_EQ(names({{"deploymentId", "none"}}), std::vector<std::string>{});
}

TEST(ApiGatewayStages, UpdateWorksOnACopy) {
    Staged tree;
    // This is a copy of the stored record, so it keeps the old values whatever the patches do.
    const auto before = tree.api.stages.at("beta");
    const struct {
        Json body;
        std::string expected;
    } refusals[] = {
        {stage_patch("replace", "/deploymentId", "none"), not_found},
        {stage_patch("remove", "/deploymentId"), "BadRequestException: Missing deploymentId"},
        {stage_patch("replace", "/stageName", "x"), "BadRequestException: Unsupported patch path"},
        {stage_patch("replace", "/tracingEnabled", "maybe"),
         "BadRequestException: Invalid boolean"},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(tree.outcome("PATCH", "stages/beta", c.body), c.expected) << c.body.dump();
    }
    // Some of these patches fail only after the operation has been applied, as when the new
    // deployment turns out not to exist, so equality here shows that the work was done on a copy.
    EXPECT_EQ(tree.api.stages.at("beta"), before);
    EXPECT_EQ(tree.outcome("PATCH", "stages/none", stage_patch("replace", "/description", "d")),
              not_found);

    // The clock moves on, yet only the two patched members differ in the expected record: an
    // update leaves lastUpdatedDate as it was.
    tree.clock->advance(std::chrono::seconds(9));
    auto expected = before;
    expected["deploymentId"] = tree.second;
    expected["variables"] = {{"k", "v"}};
    const Json both = {
        {"patchOperations",
         Json::array({{{"op", "replace"}, {"path", "/deploymentId"}, {"value", tree.second}},
                      {{"op", "add"}, {"path", "/variables/k"}, {"value", "v"}}})}};
    EXPECT_EQ(tree.call("PATCH", "stages/beta", both), expected);
    // Reading the stage again shows that the reply to the patch is also what was stored.
    EXPECT_EQ(tree.call("GET", "stages/beta"), expected);
}

TEST(ApiGatewayStages, DeleteAndUnknownRoutes) {
    Staged tree;
    EXPECT_EQ(tree.outcome("DELETE", "stages/beta"), "{}");
    EXPECT_EQ(tree.outcome("GET", "stages/beta"), not_found);
    EXPECT_EQ(tree.outcome("DELETE", "stages/beta"), not_found);
    // Nothing points at the first deployment any more.
    EXPECT_EQ(tree.outcome("DELETE", "deployments/" + tree.first), "{}");
    // Methods and paths that no stage route serves get the same answer as a missing stage.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"PUT", "stages"}, {"POST", "stages/x"}, {"GET", "stages/x/y"}, {"PUT", "stages/x"}}) {
        EXPECT_EQ(tree.outcome(method, path), not_found) << method << " " << path;
    }
}

}  // namespace
}  // namespace quoravin::services::apigateway
