#include "routes/apigateway/actions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::routes::apigateway::actions {
namespace {

TEST(ApiGatewayInvokeActions, StagePathsBecomeInvokeTargets) {
    const struct {
        std::string method;
        std::string path;
        std::string resource;  // "" for no target
    } cases[] = {
        {"GET", "/restapis/a1/beta/_user_request_/pets/7", "a1/beta/GET/pets/7"},
        {"HEAD", "/restapis/a1/beta/_user_request_/pets", "a1/beta/HEAD/pets"},
        {"POST", "/restapis/a1/beta/_user_request_", "a1/beta/POST/"},
        {"GET", "/restapis/a1/beta/_user_request_/", "a1/beta/GET/"},
        {"GET", "/restapis/a1/beta/_user_request_x/pets", ""},
        {"GET", "/restapis/a1/beta", ""},
        {"GET", "/restapis/a1", ""},
        {"GET", "/pets", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        AwsRequest request;
        request.region = models::region::Region("eu-west-1");
        request.method = each.method;
        request.path = each.path;
        const auto targets = invoke_targets(request, "123456789012");
        if (each.resource.empty()) {
            EXPECT_FALSE(targets.has_value());
            continue;
        }
        ASSERT_TRUE(targets.has_value());
        ASSERT_EQ(targets->size(), 1u);
        EXPECT_EQ(targets->front().action, "execute-api:Invoke");
        EXPECT_EQ(targets->front().resource,
                  "arn:aws:execute-api:eu-west-1:123456789012:" + each.resource);
    }
}

}  // namespace
}  // namespace quoravin::routes::apigateway::actions
