/*
 * Pins how verdicts combine, the exact text of the audit record and the place of appended
 * decisions. Records are compared as dumped text, which is stable because nlohmann::json sorts
 * object keys; adding or renaming a member therefore breaks these tests.
 */
#include "models/authorization.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoravin::models::authorization {
namespace {

TargetDecision target(Verdict verdict) { return {"s3:GetObject", "arn:aws:s3:::b/k", verdict}; }

TEST(AuthorizationOutcome, OverallDecision) {
    using V = Verdict;
    // The last case puts ExplicitDeny after ImplicitDeny, so returning the first refusal found
    // would fail it.
    const std::pair<std::vector<V>, V> cases[] = {
        {{}, V::Allowed},
        {{V::Allowed, V::Allowed}, V::Allowed},
        {{V::Allowed, V::Unmapped}, V::ImplicitDeny},
        {{V::ImplicitDeny}, V::ImplicitDeny},
        {{V::Allowed, V::ImplicitDeny, V::ExplicitDeny}, V::ExplicitDeny},
    };
    for (const auto& [verdicts, expected] : cases) {
        AuthorizationOutcome outcome;
        for (auto v : verdicts) outcome.targets.push_back(target(v));
        EXPECT_EQ(outcome.decision(), expected);
    }
    // Has no targets, like the first case above, but the candidate turns Allowed into Unmapped.
    AuthorizationOutcome unmapped{{}, "s3:SomeOperation"};
    EXPECT_EQ(unmapped.decision(), V::Unmapped);
}

TEST(AuthorizationOutcome, Records) {
    EXPECT_EQ(AuthorizationOutcome{}.record(true).dump(),
              R"({"decision":"Allowed","enforced":true,"targets":[]})");
    // "verified" is set second in the code yet comes last here, because keys are sorted.
    EXPECT_EQ((AuthorizationOutcome{{}, "s3:SomeOperation"}).record(false).dump(),
              R"({"candidateAction":"s3:SomeOperation","decision":"Unmapped","enforced":false,)"
              R"("targets":[],"verified":false})");
    AuthorizationOutcome outcome{{target(Verdict::ExplicitDeny)}, std::nullopt};
    EXPECT_EQ(outcome.record(true).dump(),
              R"({"decision":"ExplicitDeny","enforced":true,"targets":[{"action":"s3:GetObject",)"
              R"("decision":"ExplicitDeny","resource":"arn:aws:s3:::b/k"}]})");
}

TEST(AuthorizationOutcome, WithAppendsDelegatedDecisionsLast) {
    AuthorizationOutcome outcome{{target(Verdict::Allowed), target(Verdict::Allowed)}, std::nullopt};
    // The move is required by the && on `with`; `outcome` is not read afterwards. The single
    // ImplicitDeny, appended at index 2, outweighs the two Allowed before it.
    auto merged = std::move(outcome).with({{"kms:Decrypt", "arn:aws:kms:k", Verdict::ImplicitDeny}});
    ASSERT_EQ(merged.targets.size(), 3u);
    EXPECT_EQ(merged.targets[2].action, "kms:Decrypt");
    EXPECT_EQ(merged.decision(), Verdict::ImplicitDeny);
}

}  // namespace
}  // namespace quoravin::models::authorization
