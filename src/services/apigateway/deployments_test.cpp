/*
 * Exercises the deployment calls end to end through a `Tree` fixture that holds one API, checking
 * both the replies and the deployments and stages left in `tree.api`. Each test builds its own
 * `Tree`, makes a method deployable first, and then posts to "deployments". Where a state cannot
 * be reached by the calls under test, the test writes into `tree.api.stages` directly. `outcome`
 * turns a refusal into a line of text, while `call` gives the reply itself.
 */
#include <gtest/gtest.h>

#include "test_support/apigateway_tree_fixture.hpp"

namespace quoravin::services::apigateway {
namespace {

using fixture::not_found;
using fixture::Tree;

TEST(ApiGatewayDeployments, RefusedUntilEveryMethodHasAnIntegration) {
    Tree tree;
    EXPECT_EQ(tree.outcome("POST", "deployments"),
              "BadRequestException: The REST API doesn't contain any methods");
    const auto pets = tree.child(tree.root, "pets");
    tree.deployable(pets);
    // "pets" is complete by now, so this one bare method on the root shows that a single method
    // without an integration blocks the whole API.
    tree.call("PUT", "resources/" + tree.root + "/methods/POST", {{"authorizationType", "NONE"}});
    EXPECT_EQ(tree.outcome("POST", "deployments"),
              "BadRequestException: No integration defined for method");
    tree.call("PUT", "resources/" + tree.root + "/methods/POST/integration", {{"type", "MOCK"}});
    // The tree has to be deployable here, since it is validated before the stage name and would
    // otherwise give the refusal. The last name is one non-ASCII letter, two bytes in UTF-8.
    for (const char* name : {"beta.1", "beta 1", "\xc3\xa9"}) {
        EXPECT_EQ(tree.outcome("POST", "deployments", {{"stageName", name}}),
                  "BadRequestException: Invalid stage name")
            << name;
    }
    // The name is checked before anything is stored, so the refused calls leave neither a
    // deployment nor a stage.
    EXPECT_TRUE(tree.api.deployments.empty());
    EXPECT_TRUE(tree.api.stages.empty());
    // A name that is empty or no text touches no stage.
    for (const Json& name : {Json(""), Json(7), Json(nullptr)}) {
        EXPECT_NO_THROW(tree.call("POST", "deployments", {{"stageName", name}}));
    }
    EXPECT_EQ(tree.api.deployments.size(), 3u);
    EXPECT_TRUE(tree.api.stages.empty());
}

TEST(ApiGatewayDeployments, RecordsAndStages) {
    Tree tree;
    tree.deployable(tree.root);
    const auto first = tree.call("POST", "deployments",
                                 {{"stageName", "beta"}, {"description", nullptr}, {"other", 1}});
    // A null description is kept because the member is present, while the unknown member "other"
    // is dropped.
    EXPECT_EQ(first, (Json{{"createdDate", 1000}, {"description", nullptr}, {"id", first["id"]}}));
    EXPECT_EQ(tree.api.stages.at("beta"),
              (Json{{"createdDate", 1000}, {"deploymentId", first["id"]}, {"stageName", "beta"}}));
    EXPECT_EQ(tree.call("GET", "deployments/" + first["id"].get<std::string>()), first);

    // A second deployment re-points the stage and leaves its other members alone.
    tree.api.stages.at("beta")["variables"] = {{"a", "1"}};
    // Moving the clock tells the two creation times apart: the new deployment gets 1005, and the
    // stage keeps 1000 because an existing stage only has its `deploymentId` rewritten.
    tree.clock->advance(std::chrono::seconds(5));
    const auto second = tree.call("POST", "deployments", {{"stageName", "beta"}});
    EXPECT_EQ(second, (Json{{"createdDate", 1005}, {"id", second["id"]}}));
    EXPECT_EQ(tree.api.stages.at("beta"), (Json{{"createdDate", 1000},
                                                {"deploymentId", second["id"]},
                                                {"stageName", "beta"},
                                                {"variables", {{"a", "1"}}}}));
    EXPECT_EQ(tree.call("GET", "deployments")["item"], Json::array({first, second}));
}

TEST(ApiGatewayDeployments, DeploymentKeepsTheTreeItFroze) {
    Tree tree;
    const auto pets = tree.child(tree.root, "pets");
    tree.deployable(pets);
    const auto id = tree.call("POST", "deployments")["id"].get<std::string>();
    // A reference to the deployment's own handle, so the comparisons below read what it holds at
    // that moment.
    const auto& frozen = tree.api.deployments.at(id).resources;
    // Until the tree changes, the deployment and the API hold the same one.
    EXPECT_EQ(frozen.get(), tree.api.share().get());
    // Reads must not trigger the copy; only a change to the tree may.
    tree.call("GET", "resources");
    tree.call("GET", "resources/" + pets + "/methods/GET/integration");
    EXPECT_EQ(frozen.get(), tree.api.share().get());

    // Copies the map rather than the handle, so an edit made in place would show as a difference.
    const auto before = *frozen;
    tree.call(
        "PATCH", "resources/" + pets + "/methods/GET/integration",
        {{"patchOperations",
          Json::array({{{"op", "replace"}, {"path", "/timeoutInMillis"}, {"value", "10"}}})}});
    tree.child(pets, "{petId}");
    tree.call("DELETE", "resources/" + pets);
    EXPECT_NE(frozen.get(), tree.api.share().get());
    // The root and "pets" remain here, while the live tree has lost "pets" with its child and
    // keeps only the root.
    ASSERT_EQ(frozen->size(), 2u);
    EXPECT_EQ(frozen->at(pets).record, before.at(pets).record);
    EXPECT_EQ(frozen->at(pets).methods.at("GET").integration->at("timeoutInMillis"), 29000);
    EXPECT_EQ(tree.api.resources().size(), 1u);
}

TEST(ApiGatewayDeployments, DeleteWhileNoStagePointsAtIt) {
    Tree tree;
    tree.deployable(tree.root);
    const auto id =
        tree.call("POST", "deployments", {{"stageName", "beta"}})["id"].get<std::string>();
    EXPECT_EQ(tree.outcome("DELETE", "deployments/" + id),
              "BadRequestException: Active stages point to this deployment");
    // The stages are consulted before the deployment is looked up.
    tree.api.stages.at("beta")["deploymentId"] = "gone";
    EXPECT_EQ(tree.outcome("DELETE", "deployments/gone"),
              "BadRequestException: Active stages point to this deployment");
    // The stage now names "gone", so nothing points at `id` any more.
    EXPECT_EQ(tree.outcome("DELETE", "deployments/" + id), "{}");
    EXPECT_EQ(tree.outcome("GET", "deployments/" + id), not_found);
    EXPECT_EQ(tree.outcome("DELETE", "deployments/" + id), not_found);
}

TEST(ApiGatewayDeployments, UnknownRoutes) {
    Tree tree;
    tree.deployable(tree.root);
    const auto id = tree.call("POST", "deployments")["id"].get<std::string>();
    // The deployment exists, so each refusal comes from the route and not from an unknown
    // identifier.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"PATCH", "deployments/" + id},
             {"POST", "deployments/" + id},
             {"PUT", "deployments"},
             {"DELETE", "deployments"},
             {"GET", "deployments/" + id + "/x"},
         }) {
        EXPECT_EQ(tree.outcome(method, path), not_found) << method << " " << path;
    }
}

}  // namespace
}  // namespace quoravin::services::apigateway
