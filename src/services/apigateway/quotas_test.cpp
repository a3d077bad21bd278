// The cloud's default quotas as hard limits: REST APIs per region, resources per REST API and
// the size of one mapping template, each refused with 429 "LimitExceededException".
#include <gtest/gtest.h>

#include "services/apigateway/methods.hpp"
#include "test_support/apigateway_tree_fixture.hpp"

namespace quoravin::services::apigateway {
namespace {

using fixture::Tree;

std::string refusal(const std::function<void()>& step) {
    return test_support::outcome_line(step, {.form = "{code} {status}", .passed = "ok"});
}

TEST(ApiGatewayQuotas, RestApisPerRegion) {
    ApiGateway service(std::make_shared<ids::SequentialIds>(),
                       std::make_shared<clock::ManualClock>());
    const auto create = [&](std::string_view region) {
        AwsRequest request;
        request.region = models::region::Region(std::string(region));
        service.control(request, "POST", {"restapis"}, {{"name", "n"}}, {});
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
    const struct {
        std::string name;
        std::string method;
        std::string path;
        Json body;
        std::string expected;
    } cases[] = {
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

}  // namespace
}  // namespace quoravin::services::apigateway
