/*
 * Runs the authorizer against a real IAM directory opened from a test store, with callers that
 * differ in what their identity policies grant. One table crosses five callers with five key
 * policies, and the other tests cover which decisions are recorded and how the encryption context
 * reaches policy conditions. The fixture's constructor sets up the users, the roles and one live
 * role session that the tests share.
 */
#include "services/iam/key_authorizer.hpp"

#include <gtest/gtest.h>

#include "services/context/context.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam {
namespace {

using models::caller::Caller;

const std::string prefix = "arn:aws:iam::123456789012:";
const std::string key_arn =
    "arn:aws:kms:us-east-1:123456789012:key/0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* allow_kms =
    R"({"Statement":[{"Effect":"Allow","Action":"kms:*","Resource":"*"}]})";

// Builds a key policy whose first statement allows kms:* to one principal. `extra` lands inside
// the Statement array right after that statement, so a non-empty value must begin with a comma.
std::string naming(const std::string& type, const std::string& principal,
                   const std::string& extra = "") {
    return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{")" + type +
           R"(":")" + principal + R"("},"Action":"kms:*","Resource":"*"})" + extra + "]}";
}

class KeyAuthorization : public ::testing::Test {
  protected:
    // Gives alice and the role app an inline policy allowing kms:*, and leaves bob and the role
    // other without one, so the tests can tell an allow by IAM from an allow by the key policy.
    KeyAuthorization() {
        auto& principals = iam->principals();
        principals.create_principal("user", "alice", "/", {}, std::nullopt);
        principals.put_principal_policy("user", "alice", "kms", allow_kms);
        principals.create_principal("user", "bob", "/", {}, std::nullopt);
        for (const char* name : {"app", "other"}) {
            models::iam::NewRole role;
            role.name = name;
            role.path = "/";
            // Both roles trust the account root, which is the identity that calls `assume_role`
            // below.
            role.assume_role_policy =
                R"({"Statement":[{"Effect":"Allow","Principal":{"AWS":")" + prefix +
                R"(root"},"Action":"sts:AssumeRole"}]})";
            role.max_session_duration = 3600;
            iam->roles().create_role_with_boundary(std::move(role), std::nullopt);
        }
        iam->roles().put_role_policy("app", "kms", allow_kms);
        const auto session = iam->sessions().assume_role(
            {"", prefix + "root", "AKIAROOT"}, prefix + "role/app", "s1", 3600, std::nullopt,
            std::nullopt, {});
        // The session's ARN and access key id both matter: without the key id the authorizer
        // refuses an assumed-role ARN before evaluating any policy.
        role_session = Caller{session.arn, "", session.key, ""};
    }

    // Declaration order matters here: `stored` opens `iam`, and `authorizer` is built from `iam`,
    // all before the constructor's body runs.
    test_support::StoredIam stored;
    std::shared_ptr<iam::directory::Iam> iam = stored.open();
    IamKeyAuthorizer authorizer{iam};
    Caller role_session;
};

// Each caller against no policy, the usual root text, a policy naming it, one naming another
// role only, and the root text with a Deny.
TEST_F(KeyAuthorization, DecidesAsKmsDoes) {
    const Caller root{prefix + "root", "", "AKIAROOT", ""};
    const Caller alice{prefix + "user/alice", "alice", "AKIAALICE", ""};
    const Caller bob{prefix + "user/bob", "bob", "AKIABOB", ""};
    const auto service = Caller::service("s3.amazonaws.com");
    // Starts with a comma because it is spliced in as the second statement of the root text.
    const std::string deny =
        R"(,{"Effect":"Deny","Principal":"*","Action":"kms:Decrypt","Resource":"*"})";
    const std::string root_text = naming("AWS", prefix + "root");
    const std::string another = naming("AWS", prefix + "role/other");
    const struct {
        const char* name;
        Caller caller;
        std::string own;  // a policy naming the caller
        // Column n is the expected answer for policies[n] in the loop below. Bob's row shows the
        // difference between the second and third columns: the root text defers to identity
        // policies he does not have, while a policy naming him allows the call alone.
        bool expected[5];
    } rows[] = {
        {"root", root, root_text, {true, true, true, false, false}},
        {"IAM user allowed by IAM", alice, naming("AWS", alice.arn), {true, true, true, false, false}},
        {"IAM user without policies", bob, naming("AWS", bob.arn), {false, false, true, false, false}},
        {"role session", role_session, naming("AWS", prefix + "role/app"),
         {true, true, true, false, false}},
        {"service principal", service, naming("Service", "s3.amazonaws.com"),
         {false, false, true, false, false}},
    };
    for (const auto& row : rows) {
        // The last entry cuts the closing "]}" from the root text, appends the Deny and closes the
        // array and object again. Its Deny covers kms:Decrypt, the action each row asks for, so
        // even the root is refused.
        const std::optional<std::string> policies[] = {std::nullopt, root_text, row.own, another,
                                                       root_text.substr(0, root_text.size() - 2) +
                                                           deny + "]}"};
        for (std::size_t n = 0; n < 5; ++n) {
            EXPECT_EQ(authorizer.allowed(row.caller, "kms:Decrypt", key_arn, policies[n], {}),
                      row.expected[n])
                << row.name << ", policy " << n;
        }
    }
}

TEST_F(KeyAuthorization, AnEmptyCallerIsDeniedAndDecisionsAreNoted) {
    // The scope must exist before the calls, since it directs the decisions noted during its
    // lifetime into `list`.
    auto list = std::make_shared<context::DecisionList>();
    context::DecisionScope scope(list);
    EXPECT_FALSE(authorizer.allowed(Caller{}, "kms:Encrypt", key_arn, std::nullopt, {}));
    // This ARN is not empty, so the refusal comes from the missing access key id rather than from
    // the ARN check.
    EXPECT_FALSE(authorizer.allowed(Caller{prefix + "assumed-role/app/s1", "", "", ""},
                                    "kms:Encrypt", key_arn, std::nullopt, {}));
    const Caller alice{prefix + "user/alice", "alice", "AKIAALICE", ""};
    EXPECT_TRUE(authorizer.allowed(alice, "kms:Encrypt", key_arn, std::nullopt, {}));
    const auto decisions = list->take();
    // Three calls leave one entry, because the two refusals above return before anything is noted.
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].action, "kms:Encrypt");
    EXPECT_EQ(decisions[0].resource, key_arn);
    EXPECT_EQ(decisions[0].decision, models::authorization::Verdict::Allowed);
}

TEST_F(KeyAuthorization, PoliciesSeeTheEncryptionContext) {
    const Caller bob{prefix + "user/bob", "bob", "AKIABOB", ""};
    // Bob has no identity policies, so the outcome rests on this statement's condition alone.
    const std::string policy =
        R"({"Statement":[{"Effect":"Allow","Principal":{"AWS":")" + bob.arn +
        R"("},"Action":"kms:Decrypt","Resource":"*","Condition":{"StringEquals":{"kms:EncryptionContext:app":"x"}}}]})";
    EXPECT_TRUE(authorizer.allowed(bob, "kms:Decrypt", key_arn, policy, {{"app", "x"}}));
    EXPECT_FALSE(authorizer.allowed(bob, "kms:Decrypt", key_arn, policy, {{"app", "y"}}));
    // With no encryption context the condition key is absent from the request, and StringEquals
    // does not match a missing key.
    EXPECT_FALSE(authorizer.allowed(bob, "kms:Decrypt", key_arn, policy, {}));
}

}  // namespace
}  // namespace quoravin::services::iam
