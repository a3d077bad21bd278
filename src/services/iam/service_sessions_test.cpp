/*
 * Tests the trust and duration helpers on their own, then the whole path that issues a service
 * session through an IAM directory opened from stored test state. The helper tests run tables of
 * inputs and compare either the result or the message of the refusal, which outcome() turns into a
 * string. The fixture tests first create roles with a one-statement trust policy and then ask for
 * sessions of them, so the role has to exist before issue() can succeed. They also count the
 * stored sessions, which shows that a refused request leaves none behind.
 */
#include "services/iam/service_sessions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "services/iam/evaluation/principal.hpp"
#include "test_support/iam_sessions.hpp"
#include "services/workload_identity/service_principals.hpp"
#include "test_support/refusal.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin::services::iam::service_sessions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* account = test_support::StoredIam::account;
const std::string role_prefix = std::string("arn:aws:iam::") + account + ":role/";
const std::string metadata(workload_identity::s3_metadata_principal);
const std::string refused = "Execution role does not trust this service";

// The message of the refusal, or "ok".
std::string outcome(const std::function<void()>& call) {
    return test_support::outcome_line(call, {.form = "{message}", .passed = "ok"});
}

TEST(ScopedTrust, AppliesEveryStatementWithoutAResourceToTheRole) {
    const std::string arn = role_prefix + "r";
    // Compares parsed JSON instead of text, so member order and spacing in the compact output do
    // not matter.
    const auto scoped = [&](const std::string& policy) {
        return json::parse(scoped_trust(policy, arn))["Statement"];
    };
    const std::vector<std::tuple<const char*, std::string, json>> cases = {
        {"single object", R"({"Statement":{"Effect":"Allow"}})",
         json{{"Effect", "Allow"}, {"Resource", arn}}},
        {"array", R"({"Statement":[{"Effect":"Allow"},{"Effect":"Deny"}]})",
         json::array(
             {{{"Effect", "Allow"}, {"Resource", arn}}, {{"Effect", "Deny"}, {"Resource", arn}}})},
        {"NotResource kept", R"({"Statement":[{"Effect":"Allow","NotResource":"x"}]})",
         json::array({{{"Effect", "Allow"}, {"NotResource", "x"}}})},
        {"Resource * kept", R"({"Statement":[{"Effect":"Allow","Resource":"*"}]})",
         json::array({{{"Effect", "Allow"}, {"Resource", "*"}}})},
    };
    for (const auto& [name, policy, expected] : cases) EXPECT_EQ(scoped(policy), expected) << name;

    // These fail at different steps: a string as statement, a number after a statement that
    // already passed, no Statement member, a top level that is an array, and a text that does not
    // parse. All give the same message.
    for (const char* bad : {R"({"Statement":["Allow"]})", R"({"Statement":[{},3]})",
                            R"({"Version":"2012-10-17"})", "[1]", "not json"}) {
        EXPECT_EQ(outcome([&] { scoped_trust(bad, arn); }), refused) << bad;
    }
}

TEST(ServiceSessionDuration, RunsFromAMinuteToAnHourWithinTheRolesMaximum) {
    // Each row is duration, role maximum and whether it passes. 3601 under 43200 shows that a
    // generous role does not lift the fixed limit of 3600, and 3600 under 1800 that a stricter
    // role lowers it.
    const std::vector<std::tuple<std::int64_t, std::int64_t, bool>> cases = {
        {59, 3600, false},    {60, 3600, true},    {3600, 3600, true},
        {3601, 43200, false}, {3600, 1800, false}, {1800, 1800, true},
    };
    for (const auto& [duration, maximum, accepted] : cases) {
        EXPECT_EQ(outcome([&] { validate_duration(duration, maximum); }), accepted ? "ok" : refused)
            << duration << " within " << maximum;
    }
}

TEST(TrustContext, NamesTheSourceArnOnlyWhenGiven) {
    // Comparing the whole map also proves that aws:SourceArn is absent, not merely empty.
    EXPECT_EQ(trust_context(account, metadata, std::nullopt),
              (services::policy::Context{{"aws:PrincipalServiceName", {metadata}},
                                         {"aws:SourceAccount", {account}}}));
    EXPECT_EQ(trust_context(account, metadata, "arn:aws:s3:::b").at("aws:SourceArn"),
              std::vector<std::string>{"arn:aws:s3:::b"});
}

// GoogleTest builds a new fixture object for each test, so the session counts below start again
// from zero.
class ServiceSessionTest : public ::testing::Test {
  protected:
    void role(const std::string& name, const json& statement, const std::string& path = "/") {
        session_tests::create_role(
            *iam, name,
            json{{"Version", "2012-10-17"}, {"Statement", json::array({statement})}}.dump(), 3600,
            path);
    }

    // The ARN is built with no path, so a role created under another path is not reachable through
    // this helper. The service is fixed to the metadata principal and the duration to 120 seconds.
    sessions::RoleSession issue(const std::string& role_name,
                                const std::optional<std::string>& source,
                                const std::string& policy = list_buckets) {
        return iam->sessions().issue_service_session_with_source(role_prefix + role_name, metadata,
                                                      "metadata-projection", policy, 120, source);
    }

    std::size_t stored_sessions() const { return session_tests::stored_sessions(*iam); }

    // Static because the default argument of issue() uses it, and a default argument cannot name a
    // non-static member.
    static inline const std::string list_buckets =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["s3:ListBucket","s3:PutObject"],"Resource":"*"}]})";

    // Must be declared before iam: members are initialised in declaration order and iam is opened
    // from it.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
};

TEST_F(ServiceSessionTest, SourceArnConditionAdmitsOnlyThatSource) {
    const std::string source = "arn:aws:s3:::projected";
    role("projector", {{"Effect", "Allow"},
                       {"Principal", {{"Service", metadata}}},
                       {"Action", "sts:AssumeRole"},
                       {"Condition", {{"StringEquals", {{"aws:SourceArn", source}}}}}});

    const auto session = issue("projector", source);
    // The user id of the session is the role's id, a colon and the session name, so the id is read
    // from the stored role.
    const auto role_id = iam->roles().role("projector").id;
    EXPECT_EQ(session.arn, std::string("arn:aws:sts::") + account +
                               ":assumed-role/projector/metadata-projection");
    EXPECT_EQ(session.user_id, role_id + ":metadata-projection");
    EXPECT_EQ(session.expires, stored.clock->now() + 120s);
    EXPECT_EQ(session.policies, std::vector<std::string>{list_buckets});
    EXPECT_FALSE(session.workload);
    // Looking the session up by its key must give back a record equal to the one returned at
    // issue.
    EXPECT_EQ(iam->sessions().session(session.key), session);

    // Without a source the context has no aws:SourceArn, so StringEquals has nothing to match;
    // with another bucket the value differs. Both end in the same refusal.
    EXPECT_EQ(outcome([&] { issue("projector", std::nullopt); }), refused);
    EXPECT_EQ(outcome([&] { issue("projector", "arn:aws:s3:::other"); }), refused);
    EXPECT_EQ(stored_sessions(), 1u);
}

TEST_F(ServiceSessionTest, SessionIsAllowedOnlyWhereRoleAndSessionPolicyBothAllow) {
    role("projector", {{"Effect", "Allow"},
                       {"Principal", {{"Service", metadata}}},
                       {"Action", "sts:AssumeRole"}});
    // The role allows ListBucket and GetObject, the session policy ListBucket and PutObject. Only
    // ListBucket is in both, so the other actions end in an implicit deny.
    iam->roles().put_role_policy(
        "projector", "own",
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["s3:ListBucket","s3:GetObject"],"Resource":"*"}]})");
    const auto session = issue("projector", std::nullopt);
    const authentication::VerifiedIdentity caller{"", session.arn, session.key};
    const std::vector<std::pair<const char*, services::policy::Decision>> cases = {
        {"s3:ListBucket", services::policy::Decision::Allowed},      // both allow
        {"s3:GetObject", services::policy::Decision::ImplicitDeny},  // only the role
        {"s3:PutObject", services::policy::Decision::ImplicitDeny},  // only the session policy
        {"s3:DeleteObject", services::policy::Decision::ImplicitDeny},
    };
    for (const auto& [action, expected] : cases) {
        services::policy::EvaluationRequest request;
        request.action = action;
        request.resource = "arn:aws:s3:::projected/key";
        // Only the role's own policies are put into the request. The session policy is not passed
        // here, so its narrowing has to come from evaluate_identity.
        request.identity_policies = iam->catalog().read([&](const catalog::IamState& state) {
            return evaluation::principal::collect(state, iam->sessions().identity_policy_arn(caller)).identity;
        });
        EXPECT_EQ(iam->sessions().evaluate_identity(caller, request).decision, expected) << action;
    }
}

TEST_F(ServiceSessionTest, RefusalsStoreNothing) {
    role("projector", {{"Effect", "Allow"},
                       {"Principal", {{"Service", metadata}}},
                       {"Action", "sts:AssumeRole"}});
    role("lambda-only",
         {{"Effect", "Allow"},
          {"Principal", {{"Service", std::string(workload_identity::lambda_principal)}}},
          {"Action", "sts:AssumeRole"}});
    // This ARN contains "role/team/pathed", while the request below names "role/pathed".
    role(
        "pathed",
        {{"Effect", "Allow"}, {"Principal", {{"Service", metadata}}}, {"Action", "sts:AssumeRole"}},
        "/team/");
    const auto call = [&](const std::string& arn, std::int64_t duration,
                          const std::string& session_name, const std::string& policy) {
        return outcome([&] {
            iam->sessions().issue_service_session_with_source(arn, metadata, session_name, policy, duration,
                                                   std::nullopt);
        });
    };
    const std::string ok_policy = list_buckets;
    EXPECT_EQ(call(role_prefix + "lambda-only", 120, "s", ok_policy), refused);
    // The stored role lives under another path: its ARN differs.
    EXPECT_EQ(call(role_prefix + "pathed", 120, "s", ok_policy), refused);
    // An unknown role is reported by name, unlike an existing role whose trust fails.
    EXPECT_EQ(call(role_prefix + "missing", 120, "s", ok_policy),
              "The role with name missing cannot be found.");
    EXPECT_EQ(call(role_prefix + "projector", 59, "s", ok_policy), refused);
    EXPECT_EQ(call(role_prefix + "projector", 3601, "s", ok_policy), refused);
    // For the name with a space and the policy without statements only the refusal is checked, not
    // its wording.
    EXPECT_NE(call(role_prefix + "projector", 120, "bad name", ok_policy), "ok");
    EXPECT_NE(call(role_prefix + "projector", 120, "s", "{}"), "ok");
    EXPECT_EQ(stored_sessions(), 0u);
    // A last request at the upper limit succeeds and raises the count to one, so the zero above
    // comes from the refusals and not from a setup that could store nothing.
    EXPECT_EQ(call(role_prefix + "projector", 3600, "s", ok_policy), "ok");
    EXPECT_EQ(stored_sessions(), 1u);
}

}  // namespace
}  // namespace quoravin::services::iam::service_sessions
