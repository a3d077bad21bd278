#include "services/policy/root_exemption.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "models/service_descriptor.hpp"
#include "services/policy/evaluator.hpp"
#include "test_support/shipped_services.hpp"

namespace quoravin::services::policy {
namespace {

constexpr const char* kAccount = "123456789012";
constexpr const char* kRoot = "arn:aws:iam::123456789012:root";

// A policy refusing every call to everyone, as CDK's enforceSSL is over plain HTTP.
constexpr const char* kDenyAll =
    R"({"Statement":[{"Effect":"Deny","Principal":"*","Action":"*","Resource":"*"}]})";

class RootExemption : public ::testing::Test {
  protected:
    void SetUp() override { test_support::know_shipped_services(); }
    void TearDown() override { models::service::make_known(before_); }

  private:
    const models::service::ServiceRegistry& before_ = models::service::known();
};

// What the account's root gets from each service's resource policy that denies everyone: only
// the calls the real services document as the owner's way back in.
TEST_F(RootExemption, OnlyTheRootOfTheOwnerOnlyTheDocumentedCalls) {
    const struct {
        const char* principal;
        const char* account;
        const char* action;
        Decision decision;
    } cases[] = {
        {kRoot, kAccount, "s3:DeleteBucketPolicy", Decision::Allowed},
        {kRoot, kAccount, "s3:PutBucketPolicy", Decision::Allowed},
        {kRoot, kAccount, "s3:GetBucketPolicy", Decision::Allowed},
        {kRoot, kAccount, "s3express:DeleteBucketPolicy", Decision::Allowed},
        {kRoot, kAccount, "dynamodb:DeleteResourcePolicy", Decision::Allowed},
        // Everything else the policy denies stays denied for the root too.
        {kRoot, kAccount, "s3:GetObject", Decision::ExplicitDeny},
        {kRoot, kAccount, "s3:GetBucketPolicyStatus", Decision::ExplicitDeny},
        {kRoot, kAccount, "s3:deletebucketpolicy", Decision::ExplicitDeny},
        {kRoot, kAccount, "dynamodb:PutResourcePolicy", Decision::ExplicitDeny},
        {kRoot, kAccount, "dynamodb:GetResourcePolicy", Decision::ExplicitDeny},
        {kRoot, kAccount, "sns:SetTopicAttributes", Decision::ExplicitDeny},
        {kRoot, kAccount, "ecr:DeleteRepositoryPolicy", Decision::ExplicitDeny},
        {kRoot, kAccount, "ecr:SetRepositoryPolicy", Decision::ExplicitDeny},
        {kRoot, kAccount, "secretsmanager:DeleteResourcePolicy", Decision::ExplicitDeny},
        {kRoot, kAccount, "lambda:RemovePermission", Decision::ExplicitDeny},
        {kRoot, kAccount, "s3:PutAccessPointPolicy", Decision::ExplicitDeny},
        {kRoot, kAccount, "s3tables:DeleteTableBucketPolicy", Decision::ExplicitDeny},
        // Never anyone but the owner's root.
        {"arn:aws:iam::123456789012:user/admin", kAccount, "s3:DeleteBucketPolicy",
         Decision::ExplicitDeny},
        {"arn:aws:iam::123456789012:role/admin", kAccount, "s3:DeleteBucketPolicy",
         Decision::ExplicitDeny},
        {"arn:aws:sts::123456789012:assumed-role/admin/s", kAccount, "s3:DeleteBucketPolicy",
         Decision::ExplicitDeny},
        {"arn:aws:iam::210987654321:root", kAccount, "s3:DeleteBucketPolicy",
         Decision::ExplicitDeny},
        {"arn:aws:iam::123456789012:root/x", kAccount, "s3:DeleteBucketPolicy",
         Decision::ExplicitDeny},
        {kRoot, "", "s3:DeleteBucketPolicy", Decision::ExplicitDeny},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.principal) + " " + c.action);
        EvaluationRequest request;
        request.action = c.action;
        request.resource = "*";
        request.principal = c.principal;
        request.identity_policies.emplace_back(
            "identity", R"({"Statement":{"Effect":"Allow","Action":"*","Resource":"*"}})");
        request.resource_policies.emplace_back("resource", kDenyAll);
        request.resource_account = c.account;
        EXPECT_EQ(PolicyEvaluator().evaluate(request).decision, c.decision);
        // Without the owning account the decision has no exemption to apply.
        request.resource_account.reset();
        EXPECT_EQ(PolicyEvaluator().evaluate(request).decision, Decision::ExplicitDeny);
    }
}

// Every service lists only calls of its own IAM prefix, and the whole list is what the real
// services document: a call added here widens the root's rights and must be one of those.
TEST_F(RootExemption, EachServiceListsOnlyItsOwnDocumentedCalls) {
    std::set<std::string> listed;
    for (const auto& service : models::service::known().all()) {
        const auto& prefix = service.action_prefix();
        for (const auto& call : service.root_policy_calls) {
            EXPECT_TRUE(call.starts_with(prefix + ":")) << service.name << " lists " << call;
            listed.insert(call);
        }
    }
    EXPECT_EQ(listed, (std::set<std::string>{
                          "dynamodb:DeleteResourcePolicy", "s3:DeleteBucketPolicy",
                          "s3:GetBucketPolicy", "s3:PutBucketPolicy",
                          "s3express:DeleteBucketPolicy", "s3express:GetBucketPolicy",
                          "s3express:PutBucketPolicy"}));
}

}  // namespace
}  // namespace quoravin::services::policy
