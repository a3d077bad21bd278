#include "routes/ecs/role_access.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::ecs {
namespace {

using models::config::IamEnforcement;

class NoEndpoint final : public models::endpoint::Endpoint {
  public:
    AwsResponse respond(AwsRequest) const override { return AwsResponse(200, "", std::string()); }
};

// Without a verified caller nothing is looked up in IAM, so no components are needed.
TEST(EcsRoleAccess, EnforcementDecidesUnverifiedCallers) {
    const NoEndpoint endpoint;
    const AwsRequest request;
    const std::vector<std::string> roles{"arn:aws:iam::123456789012:role/task"};
    RoleAccess(nullptr, IamEnforcement::Off).check(request, endpoint, roles);
    RoleAccess(nullptr, IamEnforcement::All).check(request, endpoint, {});
    EXPECT_EQ(test_support::refusal_of(
                  [&] { RoleAccess(nullptr, IamEnforcement::All).check(request, endpoint, roles); }),
              (test_support::Refusal{"AccessDenied",
                                     "Caller is not authorized to perform this operation", 403}));
}

}  // namespace
}  // namespace quoravin::routes::ecs
