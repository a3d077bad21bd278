#include <gtest/gtest.h>

#include <functional>

#include "services/iam/principals/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/directory_issue.hpp"
#include "services/iam/sessions/principal_arn.hpp"
#include "test_support/iam_sessions.hpp"
#include "services/iam/sessions/store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::sessions {
namespace {

using models::caller_authority::VerifiedIdentity;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kAccount = "123456789012";
const std::string kRoot = "arn:aws:iam::123456789012:root";

std::string outcome(const std::function<void()>& call) {
    return test_support::outcome_line(call, {.form = "{code} {message}", .passed = "passed"});
}

json scope(const std::string& mode) {
    return {{"bucket", "b--use1-az4--x-s3"},
            {"bucket_arn", "arn:aws:s3express:us-east-1:123456789012:bucket/b--use1-az4--x-s3"},
            {"mode", mode},
            {"region", "us-east-1"}};
}

class DirectoryIssue : public ::testing::Test {
  protected:
    DirectoryIssue() {
        iam->sessions().set_directory_session_validator(
            std::make_shared<session_tests::RefusingDirectory>(
                "bucket", "gone", "Directory bucket no longer exists"));
    }
    RoleSession issue(const VerifiedIdentity& caller, const std::string& mode = "ReadWrite") {
        return iam->sessions().issue_directory_session(caller, scope(mode), {});
    }
    VerifiedIdentity user(const std::string& name, const std::string& policy) {
        iam->principals().create_principal("user", name, "/", {}, std::nullopt);
        iam->principals().put_principal_policy("user", name, "p", policy);
        return {name, "arn:aws:iam::123456789012:user/" + name, "AKIA" + name};
    }
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
    const VerifiedIdentity root{"", kRoot, "AKIAROOT"};
};

TEST(DirectoryIssuers, AreToldApartByTheResourceTypeOfTheirArn) {
    const struct {
        const char* arn;
        ArnKind kind;
    } cases[] = {
        {"arn:aws:iam::123456789012:root", ArnKind::Root},
        {"arn:aws:iam::123456789012:user/alice", ArnKind::User},
        {"arn:aws:iam::123456789012:user/x:role/alice", ArnKind::User},
        {"arn:aws:iam::123456789012:role/ops/builder", ArnKind::Role},
        {"arn:aws:iam::123456789012:role/x:user/builder", ArnKind::Role},
        {"arn:aws:iam::123456789012:group/g", ArnKind::Other},
        {"arn:aws:iam::999999999999:user/alice", ArnKind::Other},
        {"arn:aws:iam::123456789012:rootx", ArnKind::Other},
        {"arn:aws:sts::123456789012:assumed-role/r/s", ArnKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_arn(c.arn, kAccount), c.kind) << c.arn;
    EXPECT_EQ(entity_name("arn:aws:iam::123456789012:role/ops/builder"), "builder");
}

TEST(DirectoryIssuers, ScopePoliciesHoldFiveOrNineActions) {
    const auto read_only = json::parse(directory_scope_policy("b", "ReadOnly"));
    EXPECT_EQ(read_only["Statement"]["Action"].size(), 5U);
    for (const char* mode : {"ReadWrite", "Foo", ""}) {
        const auto document = json::parse(directory_scope_policy("b", mode));
        EXPECT_EQ(document["Statement"]["Action"].size(), 9U) << mode;
        EXPECT_EQ(document["Statement"]["Action"].back(), "s3express:RenameObject");
    }
    EXPECT_EQ(read_only["Statement"]["Resource"], json::array({"arn:aws:s3:::b", "arn:aws:s3:::b/*"}));
    EXPECT_EQ(read_only["Version"], "2012-10-17");
}

TEST_F(DirectoryIssue, TheRootIssuesUnderLocalRootForFiveMinutes) {
    const auto issued = issue(root);
    EXPECT_TRUE(issued.key.starts_with("ASIA"));
    EXPECT_EQ(issued.expires, stored.clock->now() + 300s);
    EXPECT_EQ(issued.role_arn, kRoot);
    EXPECT_EQ(issued.role_id, kAccount);
    const auto& binding = *issued.directory_binding;
    EXPECT_EQ(binding["caller_id"], kAccount);
    EXPECT_EQ(binding["issuer_policies"], json::array());
    EXPECT_EQ(binding["mode"], "ReadWrite");
    ASSERT_EQ(issued.policies.size(), 1U);
    EXPECT_EQ(issued.policies[0], directory_scope_policy("b--use1-az4--x-s3", "ReadWrite"));
    // Stored, and bound: it cannot issue another.
    EXPECT_EQ(iam->sessions().directory_session_binding(issued.key), binding);
    EXPECT_EQ(iam->sessions().directory_session_binding("AKIAROOT"), std::nullopt);
    const VerifiedIdentity holder{"", kRoot, issued.key};
    EXPECT_EQ(outcome([&] { issue(holder); }),
              "AccessDenied Directory sessions cannot issue new sessions");
}

TEST_F(DirectoryIssue, TheIssuersPoliciesAndModeDecide) {
    const auto reader = user("reader", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",
        "Action":"s3express:CreateSession","Resource":"*","Condition":{"StringEquals":
        {"s3express:SessionMode":"ReadOnly"}}}]})");
    EXPECT_EQ(outcome([&] { issue(reader, "ReadWrite"); }),
              "AccessDenied CreateSession permission denied");
    const auto issued = issue(reader, "ReadOnly");
    EXPECT_EQ(json::parse(issued.policies[0])["Statement"]["Action"].size(), 5U);
    EXPECT_EQ((*issued.directory_binding)["user_name"], "reader");
    EXPECT_EQ(issued.role_id, iam->principals().principal("user", "reader")["id"]);
    // A binding the validator refuses is never stored.
    auto gone = scope("ReadOnly");
    gone["bucket"] = "gone";
    EXPECT_EQ(outcome([&] { iam->sessions().issue_directory_session(reader, gone, {}); }),
              "InvalidClientTokenId Directory bucket no longer exists");
}

TEST_F(DirectoryIssue, ARoleSessionCapsTheExpiryAndItsRoleMustStay) {
    session_tests::plant_builder(
        *iam, R"({"Version":"2012-10-17","Statement":[]})",
        {{"express", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
                     R"("Action":"s3express:CreateSession","Resource":"*"}]})"}});
    const auto parent = session_tests::builder_session("ASIAPARENT", stored.clock->now() + 100s);
    const auto sealed = seal(*iam->protector(), parent);
    iam->catalog().transact([&](catalog::IamState& state) {
        store(state, *iam->clock(), sealed, {"limit", "collision"});
    });
    const VerifiedIdentity caller{"", parent.arn, parent.key};
    const auto issued = issue(caller);
    EXPECT_EQ(issued.expires, parent.expires);
    EXPECT_EQ(issued.role_id, "AROABUILDER");
    EXPECT_EQ((*issued.directory_binding)["caller_arn"], parent.role_arn);

    // The role replaced under the same name: the session ends at its next use.
    iam->catalog().transact([](catalog::IamState& state) {
        auto replaced = *state.roles.find("builder");
        replaced.id = "AROAOTHER";
        state.roles.put("builder", replaced);
    });
    EXPECT_EQ(outcome([&] { iam->sessions().session(issued.key); }),
              "InvalidClientTokenId Directory identity replaced");
}

TEST_F(DirectoryIssue, TheQuotaCountsLiveSessionsAfterTheSweep) {
    const auto live = models::date_time::rfc3339(stored.clock->now() + 1h);
    iam->catalog().transact([&](catalog::IamState& state) {
        for (int i = 0; i < 10'000; ++i) {
            state.sessions.put("ASIAFILL" + std::to_string(100'000 + i),
                               json{{"encrypted", "x"}, {"expires", live}});
        }
    });
    EXPECT_TRUE(outcome([&] { issue(root); }).starts_with("LimitExceeded Session quota exceeded"));
    iam->catalog().transact([&](catalog::IamState& state) {
        state.sessions.put("ASIAFILL100000",
                           json{{"encrypted", "x"}, {"expires", "not a time"}});
    });
    const auto issued = issue(root);
    iam->catalog().read([&](const catalog::IamState& state) {
        EXPECT_FALSE(state.sessions.contains("ASIAFILL100000"));
        EXPECT_TRUE(state.sessions.contains(issued.key));
        EXPECT_EQ(state.sessions.size(), 10'000U);
        return 0;
    });
}

}  // namespace
}  // namespace quoravin::services::iam::sessions
