/*
 * Tests the trust check and the issuance of access grant sessions, first the rewriting of a trust
 * policy alone, then the operations of Sessions on a stored IAM directory. The fixture creates
 * roles through IAM or writes them straight into the catalog, and its helpers ask about them by
 * name with one fixed instance ARN. Outcomes are compared as single lines of text, so tables can
 * list successes and refusals side by side. Issuing needs a grant validator, which a test must set
 * itself; one test leaves it out to show which check comes first.
 */
#include "services/iam/sessions/grant_issue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "test_support/iam_sessions.hpp"
#include "test_support/refusal.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::sessions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* grant_account = test_support::StoredIam::account;
const std::string grant_roles = std::string("arn:aws:iam::") + grant_account + ":role/";
// Its fourth field, us-east-1, is what the role check passes on as the requested region.
const std::string grant_instance =
    std::string("arn:aws:s3:us-east-1:") + grant_account + ":access-grants/default";
const std::string untrusting = "AccessDenied Location role does not trust S3 Access Grants";

// Runs the call and gives "ok" when it returns, or the code and message of its refusal, such as
// "AccessDenied Invalid location trust policy".
std::string grant_outcome(const std::function<void()>& call) {
    return test_support::outcome_line(call, {.form = "{code} {message}", .passed = "ok"});
}

// Accepts every binding, and counts the bindings it was shown.
struct AcceptingGrantValidator final : grants::GrantSessionValidator {
    void validate(const json&) const override { ++seen; }
    mutable int seen = 0;
};

class GrantSessionIssue : public ::testing::Test {
  protected:
    // Stores `statements` as given, so a test can pass one object or a list. The default maximum
    // of 3600 seconds also caps what can be issued for the role.
    void role(const std::string& name, const json& statements, std::int64_t maximum = 3600,
              const std::string& path = "/") {
        session_tests::create_role(
            *iam, name, json{{"Version", "2012-10-17"}, {"Statement", statements}}.dump(), maximum,
            path);
    }
    // Writes a trust policy or a maximum that IAM's own operations would refuse to store.
    void plant_role(const std::string& name,
                    const std::function<void(models::iam::Role&)>& change) {
        // Works on a copy and puts it back under the same name, bypassing the checks of the role
        // operations. The role must already exist, since the result of find is dereferenced
        // directly.
        iam->catalog().transact([&](catalog::IamState& state) {
            auto role = *state.roles.find(name);
            change(role);
            state.roles.put(name, std::move(role));
        });
    }
    static json trusting(json extra = json::object()) {
        json statement{{"Effect", "Allow"},
                       {"Principal", {{"Service", std::string(access_grants_service)}}},
                       {"Action", "sts:AssumeRole"}};
        // A merge patch joins nested objects and replaces plain values:
        // {"Principal":{"Service":"lambda.amazonaws.com"}} swaps the service and keeps effect and
        // action, while a "Condition" is simply added.
        statement.merge_patch(extra);
        return statement;
    }
    std::string check(const std::string& name) {
        return grant_outcome([&] {
            iam->sessions().validate_access_grants_role(grant_roles + name, grant_instance);
        });
    }
    // The binding names the same instance as the call, and that object is what the stored session
    // is later expected to hold.
    RoleSession issue(const std::string& name, std::int64_t duration,
                      const std::string& policy = read_policy) {
        return iam->sessions().issue_access_grant_session(grant_roles + name, grant_instance,
                                                          duration, policy,
                                                          json{{"instance_arn", grant_instance}});
    }
    std::size_t stored_sessions() const { return session_tests::stored_sessions(*iam); }

    // Static because the default argument of issue names it, and a default argument cannot use a
    // non-static member.
    static inline const std::string read_policy =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"arn:aws:s3:::bucket/data/*"}]})";

    // Must stay declared before `iam`, which is opened from it during initialization.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
    std::shared_ptr<AcceptingGrantValidator> validator =
        std::make_shared<AcceptingGrantValidator>();
};

TEST(GrantTrust, ListsStatementsReadsServicesAsAwsAndAppliesThemEverywhere) {
    const auto normal = [](const std::string& policy) {
        return json::parse(grant_trust(policy))["Statement"];
    };
    // Covers three rewrites at once: the single statement becomes a list, the service moves under
    // "AWS", and the resource arn:x gives way to "*".
    EXPECT_EQ(
        normal(
            R"({"Statement":{"Effect":"Allow","Principal":{"Service":"s"},"Resource":"arn:x"}})"),
        json::parse(R"([{"Effect":"Allow","Principal":{"AWS":"s"},"Resource":"*"}])"));
    // Principals without a "Service" member are left alone, whether an object or the string "*";
    // only the resource is added.
    EXPECT_EQ(
        normal(R"({"Statement":[{"Principal":{"AWS":"a"}},{"Principal":"*"}]})"),
        json::parse(
            R"([{"Principal":{"AWS":"a"},"Resource":"*"},{"Principal":"*","Resource":"*"}])"));
    // The second text is valid JSON but not an object, and gets the same refusal as text that does
    // not parse.
    for (const char* bad : {"not json", "[1]"}) {
        EXPECT_EQ(grant_outcome([&] { grant_trust(bad); }),
                  "AccessDenied Invalid location trust policy")
            << bad;
    }
}

TEST_F(GrantSessionIssue, RoleCheckAdmitsOnlyATrustOfAccessGrants) {
    role("single", trusting());  // a single statement, not a list
    role("listed", json::array({trusting()}));
    // The planted resource names a different role, yet the check still passes because the trust
    // check overwrites it with "*".
    plant_role("listed", [](models::iam::Role& role) {
        auto trust = json::parse(role.assume_role_policy);
        trust["Statement"][0]["Resource"] = "arn:aws:iam::000000000000:role/other";
        role.assume_role_policy = trust.dump();
    });
    role("account",
         json::array({trusting(
             {{"Condition", {{"StringEquals", {{"aws:SourceAccount", grant_account}}}}}})}));
    role("source", json::array({trusting(
                       {{"Condition", {{"ArnEquals", {{"aws:SourceArn", grant_instance}}}}}})}));
    // The trusted service is right here, but the condition wants account 111111111111 while the
    // context carries this account, so the allow does not apply.
    role("foreign",
         json::array({trusting(
             {{"Condition", {{"StringEquals", {{"aws:SourceAccount", "111111111111"}}}}}})}));
    role("lambda", json::array({trusting({{"Principal", {{"Service", "lambda.amazonaws.com"}}}})}));
    // The stored ARN contains /team/, while the check asks for role/pathed: the name is found and
    // the ARN comparison refuses it.
    role("pathed", json::array({trusting()}), 3600, "/team/");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"single", "ok"},
        {"listed", "ok"},
        {"account", "ok"},
        {"source", "ok"},
        {"foreign", untrusting},
        {"lambda", untrusting},
        {"pathed", "AccessDenied Location role must belong to this account"},
        {"none", "NoSuchEntity The role with name none cannot be found."},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(check(name), expected) << name;
    // A role named "single" exists in this account and trusts the service, so just the account in
    // the ARN causes the refusal.
    EXPECT_EQ(grant_outcome([&] {
                  iam->sessions().validate_access_grants_role(
                      "arn:aws:iam::111111111111:role/single", grant_instance);
              }),
              "AccessDenied Location role must belong to this account");
}

TEST_F(GrantSessionIssue, NeedsTheProviderAfterTheRoleCheck) {
    role("loc", json::array({trusting()}));
    role("lambda", json::array({trusting({{"Principal", {{"Service", "lambda.amazonaws.com"}}}})}));
    // No validator is set in this test. The untrusting role is still refused for its trust, which
    // shows that the role is checked before the binding.
    EXPECT_EQ(grant_outcome([&] { issue("lambda", 3600); }), untrusting);
    EXPECT_EQ(grant_outcome([&] { issue("loc", 3600); }),
              "InvalidClientTokenId Access Grants provider is unavailable");
    EXPECT_EQ(stored_sessions(), 0u);
}

TEST_F(GrantSessionIssue, DurationsPolicyAndTheStoredSession) {
    iam->sessions().set_grant_session_validator(validator);
    // A maximum of 43200 equals the longest grant duration, so the role's own limit never refuses
    // first in the "loc" cases.
    role("loc", json::array({trusting()}), 43200);
    role("short", json::array({trusting()}));
    // Planted at 1800, so that 3600, well inside the general bounds, is refused by the role's
    // limit alone.
    plant_role("short", [](models::iam::Role& role) { role.max_session_duration = 1800; });
    const std::string limit = "InvalidRequest DurationSeconds exceeds the location role limit";
    const std::vector<std::tuple<std::string, std::int64_t, std::string>> cases = {
        {"loc", 899, limit},   {"loc", 900, "ok"},     {"loc", 43200, "ok"},
        {"loc", 43201, limit}, {"short", 3600, limit}, {"loc", -1, limit},
    };
    for (const auto& [name, duration, expected] : cases) {
        EXPECT_EQ(grant_outcome([&] { issue(name, duration); }), expected) << name << duration;
    }
    // Ends inside the resource string, so the padding added by `sized` lengthens the resource and
    // the policy stays valid JSON.
    const std::string statement =
        R"({"Effect":"Allow","Action":"s3:GetObject","Resource":"arn:aws:s3:::b/)";
    // Builds a policy of exactly `total` characters by filling the gap between head and tail with
    // "k"; `spaces` follow the document and are not part of the total.
    const auto sized = [&](std::size_t total, const std::string& spaces) {
        const std::string head = R"({"Version":"2012-10-17","Statement":[)" + statement;
        const std::string tail = R"("}]})";
        return head + std::string(total - head.size() - tail.size(), 'k') + tail + spaces;
    };
    // The text is 2148 characters long, but its 100 trailing spaces do not count towards the
    // limit; the next line adds one real character to 2048 and is refused.
    EXPECT_EQ(grant_outcome([&] { issue("loc", 900, sized(2048, std::string(100, ' '))); }), "ok");
    EXPECT_NE(grant_outcome([&] { issue("loc", 900, sized(2049, "")); }), "ok");

    const auto session = issue("loc", 3600);
    const auto role_id = iam->roles().role("loc").id;
    const auto name = session.arn.substr(session.arn.rfind('/') + 1);
    EXPECT_TRUE(name.starts_with("access-grants-")) << session.arn;
    // The prefix has 14 characters and a UUID 36, so the session name is 50 characters long.
    EXPECT_EQ(name.size(), std::string("access-grants-").size() + 36);
    EXPECT_EQ(session.arn,
              std::string("arn:aws:sts::") + grant_account + ":assumed-role/loc/" + name);
    EXPECT_EQ(session.user_id, role_id + ":" + name);
    EXPECT_EQ(session.role_arn, grant_roles + "loc");
    EXPECT_EQ(session.policies, std::vector<std::string>{read_policy});
    EXPECT_EQ(session.grant_binding, (json{{"instance_arn", grant_instance}}));
    // An exact comparison, which relies on the test clock not moving between issuing and this
    // line.
    EXPECT_EQ(session.expires, stored.clock->now() + 3600s);
    EXPECT_TRUE(session.key.starts_with("ASIA"));
    // Reading the session back by its key must give every field as issued, so sealing and storing
    // lose nothing.
    EXPECT_EQ(iam->sessions().session(session.key), session);
}

TEST_F(GrantSessionIssue, TenThousandLiveSessionsFillTheStore) {
    iam->sessions().set_grant_session_validator(validator);
    role("loc", json::array({trusting()}));
    // The filler sessions expire an hour ahead, so they count as live when the next one is issued.
    const auto live = models::date_time::rfc3339(stored.clock->now() + 1h);
    iam->catalog().transact([&](catalog::IamState& state) {
        for (int i = 0; i < 10'000; ++i) {
            // Adding 100'000 gives each number six digits, and the keys run from ASIAFILL100000 to
            // ASIAFILL109999 without a duplicate.
            state.sessions.put("ASIAFILL" + std::to_string(100'000 + i),
                               json{{"encrypted", "x"}, {"expires", live}});
        }
    });
    EXPECT_TRUE(grant_outcome([&] {
                    issue("loc", 900);
                }).starts_with("LimitExceeded Session quota exceeded"));
    // The count is unchanged: the refused session was not stored, and no live one was removed to
    // make room.
    EXPECT_EQ(stored_sessions(), 10'000u);
}

}  // namespace
}  // namespace quoravin::services::iam::sessions
