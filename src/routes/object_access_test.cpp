#include "routes/object_access.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "models/internal_headers.hpp"
#include "services/iam/principals/component.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::routes {
namespace {

const std::string alice = "arn:aws:iam::123456789012:user/alice";
const std::string repository = "arn:aws:ecr:us-east-1:123456789012:repository/secret";

// Every target of every kind carries one policy refusing everyone.
class DenyingOwners final : public services::invocation::TargetPolicies {
  public:
    models::authorization::ResourceAuthorization authorization(
        models::iam::acting::TargetPolicy, std::string_view, std::string_view,
        std::string_view resource) const override {
        return {{{std::string(resource),
                  R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":"*",)"
                  R"("Action":"*","Resource":"*"}]})"}},
                {}};
    }
};

class NoAnswers final : public models::endpoint::Endpoint {
  public:
    AwsResponse respond(AwsRequest) const override { return {}; }
};

class CallerAccess : public ::testing::Test {
  protected:
    CallerAccess() {
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        iam->principals().put_principal_policy(
            "user", "alice", "all",
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})");
        request.region = models::region::Region{"us-east-1"};
        request.service = models::request::ServiceName("lambda");
        request.operation =
            std::make_shared<models::request::Operation>("CreateFunction", false, false);
        request.headers[std::string(models::request::verified_arn_header)] = alice;
        request.headers[std::string(models::request::verified_user_header)] = "alice";
        request.headers[std::string(models::request::verified_access_key_header)] = "AKIAALICE";
    }

    test_support::StoredIam stored;
    std::shared_ptr<services::iam::directory::Iam> iam = stored.open();
    ObjectAccess access{iam, models::config::IamEnforcement::All};
    AwsRequest request;
    NoAnswers endpoint;
};

// A site that decides an acting target on its own endpoint, which holds none of the target's
// policy, fails at once: only the acting decision decides such a target.
TEST_F(CallerAccess, AnActingTargetIsNeverDecidedOnTheServingEndpoint) {
    EXPECT_THROW(access.allowed(request, endpoint, "ecr:BatchGetImage", repository),
                 std::logic_error);
    // A role handed over, and what the operation's rows do not name, are the endpoint's.
    EXPECT_TRUE(
        access.allowed(request, endpoint, "iam:PassRole", "arn:aws:iam::123456789012:role/r"));
    EXPECT_TRUE(access.allowed(request, endpoint, "lambda:CreateFunction", "*"));
}

TEST_F(CallerAccess, TheActingDecisionJoinsTheTargetsOwnPolicy) {
    const auto& pulling =
        models::iam::acting::site("lambda", "CreateFunction", "ecr:BatchGetImage");
    EXPECT_TRUE(access.acting_allowed(request, pulling, repository));
    iam->with_target_policies(std::make_shared<DenyingOwners>());
    EXPECT_FALSE(access.acting_allowed(request, pulling, repository));
    EXPECT_FALSE(access.site_allowed(request, endpoint, pulling, repository));
    // Unless nothing is enforced for the caller.
    const ObjectAccess recording{iam, models::config::IamEnforcement::Record};
    EXPECT_TRUE(recording.acting_allowed(request, pulling, repository));
    EXPECT_EQ(access.acting_principal(request), alice);
}

}  // namespace
}  // namespace quoravin::routes
