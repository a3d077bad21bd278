#include "routes/elbv2/actions.hpp"

#include <gtest/gtest.h>

#include "routes/elbv2/operations.hpp"

namespace quoravin::routes::elbv2::actions {
namespace {

TEST(Elbv2ActionRows, EveryOperationOnAnyResource) {
    const Scope scope{"us-east-1", "000000000000"};
    const Input input(nlohmann::json::object());
    for (const auto operation : operations::names) {
        EXPECT_EQ(targets(operation, scope, input),
                  (Targets{{"elasticloadbalancing:" + std::string(operation), "*"}}))
            << operation;
    }
    EXPECT_EQ(operations::names.size(), 27u);
    for (const char* other : {"DescribeAccountLimits", "describeLoadBalancers", ""}) {
        EXPECT_EQ(targets(other, scope, input), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace quoravin::routes::elbv2::actions
