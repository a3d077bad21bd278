// The cloud's default quotas as hard limits: REST APIs per region, resources per REST API and
// the size of one mapping template, and the setting that bounds the mapping templates of one
// REST API together, and what the REST APIs of the account and of one principal hold together,
// each refused with 429 "LimitExceededException".
#include <gtest/gtest.h>

#include "services/apigateway/holdings.hpp"
#include "services/apigateway/methods.hpp"
#include "test_support/apigateway_tree_fixture.hpp"

namespace quoravin::services::apigateway {
namespace {

using fixture::Tree;

// One call of a table: its name, request method, path below the API, body and outcome.
struct Step {
    std::string name;
    std::string method;
    std::string path;
    Json body;
    std::string expected;
};

std::string refusal(const std::function<void()>& step) {
    return test_support::outcome_line(step, {.form = "{code} {status}", .passed = "ok"});
}

TEST(ApiGatewayQuotas, RestApisPerRegion) {
    ApiGateway service(std::make_shared<ids::SequentialIds>(),
                       std::make_shared<clock::ManualClock>());
    const auto create = [&](std::string_view region) {
        service.control(routes::apigateway::control_of(models::region::Region(std::string(region)),
                                                       "POST", {"restapis"}, {{"name", "n"}}, {}));
    };
    for (std::size_t i = 0; i < ApiGateway::max_apis_per_region; ++i) create("us-east-1");
    EXPECT_EQ(refusal([&] { create("us-east-1"); }), "LimitExceededException 429");
    // Another region counts its own.
    EXPECT_EQ(refusal([&] { create("eu-west-1"); }), "ok");
}

TEST(ApiGatewayQuotas, ResourcesPerApiTheRootIncluded) {
    Tree tree;
    std::string last;
    for (std::size_t i = 1; i < ApiGateway::max_resources_per_api; ++i) {
        last = tree.child(tree.root, "r" + std::to_string(i));
    }
    const auto before = tree.paths();
    EXPECT_EQ(refusal([&] { tree.child(tree.root, "one-more"); }), "LimitExceededException 429");
    EXPECT_EQ(tree.paths(), before);
    // Room again once one is gone.
    tree.call("DELETE", "resources/" + last);
    EXPECT_EQ(refusal([&] { tree.child(tree.root, "again"); }), "ok");
}

TEST(ApiGatewayQuotas, MappingTemplateSize) {
    const std::string largest(methods::max_template_bytes, 'x');
    const std::string too_large = largest + "x";
    Tree tree;
    const auto method = "resources/" + tree.root + "/methods/GET";
    tree.call("PUT", method, {{"authorizationType", "NONE"}});
    tree.call("PUT", method + "/responses/200");
    const auto templates = [](const std::string& text) {
        return Json{{"application/json", "{}"}, {"text/plain", text}};
    };
    const auto patch = [](std::string_view member, const std::string& text) {
        return Json{
            {"patchOperations", Json::array({{{"op", "add"},
                                              {"path", std::string(member) + "/text~1plain"},
                                              {"value", text}}})}};
    };
    const Step cases[] = {
        {"request template at the limit",
         "PUT",
         "/integration",
         {{"type", "MOCK"}, {"requestTemplates", templates(largest)}},
         "ok"},
        {"request template past it",
         "PUT",
         "/integration",
         {{"type", "MOCK"}, {"requestTemplates", templates(too_large)}},
         "LimitExceededException 429"},
        {"request template patched past it", "PATCH", "/integration",
         patch("/requestTemplates", too_large), "LimitExceededException 429"},
        {"response template at the limit",
         "PUT",
         "/integration/responses/200",
         {{"responseTemplates", templates(largest)}},
         "ok"},
        {"response template past it",
         "PUT",
         "/integration/responses/200",
         {{"responseTemplates", templates(too_large)}},
         "LimitExceededException 429"},
        {"response template patched past it", "PATCH", "/integration/responses/200",
         patch("/responseTemplates", too_large), "LimitExceededException 429"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { tree.call(c.method, method + c.path, c.body); }), c.expected)
            << c.name;
    }
    // The refusals left the templates at the limit in place.
    const auto& stored = tree.api.resources().at(tree.root).methods.at("GET");
    EXPECT_EQ(stored.integration->at("requestTemplates").at("text/plain"), largest);
    EXPECT_EQ(stored.integration_responses.at("200").at("responseTemplates").at("text/plain"),
              largest);
}

TEST(ApiGatewayQuotas, MappingTemplatesOfOneApiTogether) {
    Tree tree;
    tree.service.limit_templates(1000);
    const auto get = "resources/" + tree.root + "/methods/GET";
    const auto child = tree.child(tree.root, "child");
    const auto post = "resources/" + child + "/methods/POST";
    tree.deployable(tree.root);
    tree.call("PUT", post, {{"authorizationType", "NONE"}});
    tree.call("PUT", get + "/responses/200");
    // Each template counts its content type and its text: "t" and 599 bytes make 600.
    const auto templates = [](std::size_t bytes) {
        return Json{{"t", std::string(bytes - 1, 'x')}};
    };
    const auto add = [](std::string_view member, std::string_view type, std::size_t bytes) {
        return Json{{"patchOperations",
                     Json::array({{{"op", "add"},
                                   {"path", std::string(member) + "/" + std::string(type)},
                                   {"value", std::string(bytes - 1, 'x')}}})}};
    };
    const auto integration = [&](std::size_t bytes) {
        return Json{{"type", "MOCK"}, {"requestTemplates", templates(bytes)}};
    };
    const auto response = [&](std::size_t bytes) {
        return Json{{"responseTemplates", templates(bytes)}};
    };
    const std::string refused = "LimitExceededException 429";
    const Step cases[] = {
        {"600 on GET", "PUT", get + "/integration", integration(600), "ok"},
        {"401 more on another resource", "PUT", post + "/integration", integration(401), refused},
        {"400 more: at the bound", "PUT", post + "/integration", integration(400), "ok"},
        {"a response template past it", "PUT", get + "/integration/responses/200", response(2),
         refused},
        {"a template patched in past it", "PATCH", get + "/integration",
         add("/requestTemplates", "u", 2), refused},
        {"a smaller one in its place", "PUT", get + "/integration", integration(500), "ok"},
        {"into the room it left", "PUT", get + "/integration/responses/200", response(100), "ok"},
        {"past it again elsewhere", "PATCH", post + "/integration",
         add("/requestTemplates", "u", 2), refused},
        {"the other integration gone", "DELETE", post + "/integration", Json::object(), "ok"},
        {"room again", "PATCH", get + "/integration", add("/requestTemplates", "u", 400), "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { tree.call(c.method, c.path, c.body); }), c.expected) << c.name;
    }
    // The refusals changed nothing.
    const auto& stored = tree.api.resources().at(tree.root).methods.at("GET");
    EXPECT_EQ(methods::template_bytes(stored), 1000u);
    EXPECT_EQ(stored.integration->at("requestTemplates").size(), 2u);
}

// REST APIs of several owners on one service: the templates of the APIs one principal created
// take at most a quarter of the account's bound, all together at most the bound; a deleted API
// or resource gives its templates back.
TEST(ApiGatewayQuotas, MappingTemplatesOfTheAccountTogether) {
    Tree tree;
    tree.service.holdings().limit({.template_bytes = 1000});
    tree.api.owner = "alice";
    const auto child = tree.child(tree.root, "child");
    std::map<std::string, Api> others;
    for (const auto* owner : {"bob", "carol", "dave", "erin"}) {
        Api api(Json{{"id", owner}, {"rootResourceId", "root000002"}}, "root000002");
        api.owner = owner;
        others.emplace(owner, std::move(api));
    }
    // PUT of a GET method with a template of `bytes` on `resource` of `api`.
    const auto put = [&](Api& api, const std::string& resource, std::size_t bytes) {
        const auto call = [&](std::string_view http, const std::vector<std::string>& rest,
                              const Json& body) {
            std::vector<std::string> segments = {"restapis", api.record["id"], "resources"};
            segments.insert(segments.end(), rest.begin(), rest.end());
            tree.service.on_api(api, routes::apigateway::control_of(models::region::Region(), http,
                                                                    segments, body, {}));
        };
        if (!api.resources().at(resource).methods.contains("GET")) {
            call("PUT", {resource, "methods", "GET"}, {{"authorizationType", "NONE"}});
        }
        call("PUT", {resource, "methods", "GET", "integration"},
             {{"type", "MOCK"}, {"requestTemplates", {{"t", std::string(bytes - 1, 'x')}}}});
    };
    const auto other = [&](const char* owner, std::size_t bytes) {
        return [&, owner, bytes] { put(others.at(owner), "root000002", bytes); };
    };
    const std::string refused = "LimitExceededException 429";
    const struct {
        std::string name;
        std::function<void()> step;
        std::string expected;
    } cases[] = {
        {"alice's share", [&] { put(tree.api, tree.root, 250); }, "ok"},
        {"one more byte of hers", [&] { put(tree.api, child, 1); }, refused},
        {"bob's share", other("bob", 250), "ok"},
        {"carol's", other("carol", 250), "ok"},
        {"past the share", other("dave", 251), refused},
        {"dave's: the account is full", other("dave", 250), "ok"},
        {"erin finds no room", other("erin", 1), refused},
        {"alice shrinks", [&] { put(tree.api, tree.root, 100); }, "ok"},
        {"her child takes her room", [&] { put(tree.api, child, 150); }, "ok"},
        {"her child deleted", [&] { tree.call("DELETE", "resources/" + child); }, "ok"},
        {"erin takes the room", other("erin", 150), "ok"},
        {"bob's API deleted", [&] { tree.service.holdings().drop(others.at("bob")); }, "ok"},
        {"erin takes his", other("erin", 250), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.step), c.expected) << c.name;
    EXPECT_EQ(tree.api.template_bytes, 100u);
}

// Deployments of one principal's APIs: counted, and the trees they keep measured, each once
// however many deployments share it; a refused deployment is not made.
TEST(ApiGatewayQuotas, DeploymentsOfTheAccount) {
    Tree tree;
    tree.deployable(tree.root);
    // A tree far larger than a deployment's record.
    tree.call("PUT", "resources/" + tree.root + "/methods/GET/integration",
              {{"type", "MOCK"}, {"requestTemplates", {{"t", std::string(100'000, 'x')}}}});
    const auto tree_bytes = tree_footprint(tree.api.resources());
    const auto deploy = [&] { tree.call("POST", "deployments", {{"description", "d"}}); };
    const auto edit = [&] {
        tree.call(
            "PATCH", "resources/" + tree.root + "/methods/GET",
            {{"patchOperations",
              Json::array({{{"op", "replace"}, {"path", "/apiKeyRequired"}, {"value", "true"}}})}});
    };
    // A principal's share: six deployments, and room for three trees and a few records.
    tree.service.holdings().limit(
        {.deployments = 6 * Holdings::shares,
         .deployment_bytes = (3 * tree_bytes + tree_bytes / 2) * Holdings::shares});
    const auto bytes = "Deployments of the REST APIs one principal created are limited to " +
                       std::to_string(3 * tree_bytes + tree_bytes / 2) + " bytes together";
    const std::string count =
        "Too many deployments of the REST APIs one principal created; the limit is 6";
    const struct {
        std::string name;
        std::function<void()> step;
        std::string expected;
    } cases[] = {
        {"the first tree", deploy, "ok"},
        {"the same tree again", deploy, "ok"},
        {"a second tree", [&] { edit(), deploy(); }, "ok"},
        {"a third", [&] { edit(), deploy(); }, "ok"},
        {"the third again", deploy, "ok"},
        {"a fourth tree is past the bytes", [&] { edit(), deploy(); }, bytes},
    };
    const auto said = [](const std::function<void()>& step) {
        return test_support::outcome_line(step, {.form = "{message}", .passed = "ok"});
    };
    for (const auto& c : cases) EXPECT_EQ(said(c.step), c.expected) << c.name;
    EXPECT_EQ(tree.api.deployments.size(), 5u);
    // The first tree's first deployment gone: its twin counts the tree, which stays.
    const auto first = tree.api.deployments.begin()->first;
    const auto twin = std::next(tree.api.deployments.begin())->first;
    tree.call("DELETE", "deployments/" + first);
    EXPECT_TRUE(tree.api.deployments.at(twin).counts_tree);
    EXPECT_EQ(said(deploy), bytes);
    // Both gone: the tree's room is free, and the same tree deployed again costs a record only.
    tree.call("DELETE", "deployments/" + twin);
    for (const auto* expected : {"ok", "ok", "ok"}) EXPECT_EQ(said(deploy), expected);
    EXPECT_EQ(said(deploy), count);
    EXPECT_EQ(tree.api.deployments.size(), 6u);
}

}  // namespace
}  // namespace quoravin::services::apigateway
