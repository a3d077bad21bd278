#include "services/iam/sessions/assume_role.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "test_support/iam_sessions.hpp"
#include "services/iam/sessions/store.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/hooked_secrets.hpp"
#include "test_support/refusal.hpp"
#include "test_support/stored_iam.hpp"
#include "test_support/turnstile.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin::services::iam::sessions {
namespace {

using authentication::VerifiedIdentity;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* account = test_support::StoredIam::account;
const std::string role_prefix = std::string("arn:aws:iam::") + account + ":role/";
const std::string user_prefix = std::string("arn:aws:iam::") + account + ":user/";
const std::string root_arn = std::string("arn:aws:iam::") + account + ":root";
const std::string read_only = "arn:aws:iam::aws:policy/ReadOnlyAccess";

std::string trust(const std::string& principal) {
    return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":")" +
           principal + R"("},"Action":"sts:AssumeRole"}]})";
}

std::string statement(const char* effect, const std::string& resource) {
    return std::string(R"({"Version":"2012-10-17","Statement":[{"Effect":")") + effect +
           R"(","Action":"sts:AssumeRole","Resource":")" + resource + R"("}]})";
}

class AssumeRoleTest : public session_tests::HookedDirectoryTest {
  protected:
    AssumeRoleTest() {
        for (const char* user : {"alice", "bob"}) {
            iam->principals().create_principal("user", user, "/", {}, std::nullopt);
        }
    }

    static VerifiedIdentity user(const std::string& name) {
        return VerifiedIdentity{name, user_prefix + name, "AKIA" + name};
    }

    RoleSession assume(const VerifiedIdentity& caller, const std::string& name,
                       std::int64_t duration = 3600,
                       const std::optional<std::string>& external_id = std::nullopt) {
        return iam->sessions().assume_role(caller, role_prefix + name, "s1", duration, external_id,
                                std::nullopt, {});
    }

    // The message of the refusal, or "issued".
    static std::string outcome(const std::function<void()>& call) {
        return test_support::outcome_line(call, {.form = "{message}", .passed = "issued"});
    }
};

TEST_F(AssumeRoleTest, IssuesARecordThatOpensUnderItsKey) {
    role("app", trust(user_prefix + "alice"));
    const auto session = assume(user("alice"), "app");

    EXPECT_TRUE(RE2::FullMatch(session.key, "ASIA[A-Z2-7]{16}"));
    EXPECT_EQ(session.secret.size(), 40u);
    EXPECT_EQ(session.token.size(), 128u);
    const auto role_id = iam->roles().role("app").id;
    EXPECT_EQ(session.arn, std::string("arn:aws:sts::") + account + ":assumed-role/app/s1");
    EXPECT_EQ(session.user_id, role_id + ":s1");
    EXPECT_EQ(session.role_id, role_id);
    EXPECT_EQ(session.expires, stored.clock->now() + 1h);
    EXPECT_EQ(iam->sessions().session(session.key), session);
    // Refused from the exact instant of its expiry on.
    EXPECT_NO_THROW(session.verify_token(session.token, session.expires - 1ns));
    EXPECT_THROW(session.verify_token(session.token, session.expires), AwsError);
}

// Who may take a role: the caller kind and what the trust names, against what the caller's own
// policies say.
TEST_F(AssumeRoleTest, TrustAndTheCallersOwnPoliciesDecideTogether) {
    const std::string allowed = "issued";
    const std::string refused = "Caller is not allowed to assume this role";
    const std::string own = "Caller identity policy does not allow AssumeRole";
    role("named", trust(user_prefix + "alice"));
    role("by-root", trust(root_arn));
    role("by-anyone", trust("*"));
    role("worker", trust(user_prefix + "bob"));
    role("by-role", trust(role_prefix + "worker"));

    enum class Own { Allow, Nothing, Deny, Boundary };
    const struct {
        const char* caller;  // "root", "alice" or "session" (of "worker", issued to bob)
        const char* target;
        std::array<std::string, 4> outcomes;  // by Own
    } cases[] = {
        {"root", "by-root", {allowed, allowed, allowed, allowed}},
        {"alice", "named", {allowed, allowed, refused, refused}},
        {"alice", "by-root", {allowed, own, refused, refused}},
        {"alice", "by-anyone", {allowed, own, refused, refused}},
        {"session", "by-role", {allowed, allowed, refused, refused}},
        {"session", "by-root", {allowed, own, refused, refused}},
    };
    for (const auto& c : cases) {
        for (auto kind : {Own::Allow, Own::Nothing, Own::Deny, Own::Boundary}) {
            const std::string holder = std::string(c.caller) == "session" ? "worker" : "alice";
            const bool on_role = holder == "worker";
            auto put = [&](const std::string& document) {
                if (on_role) {
                    iam->roles().put_role_policy(holder, "own", document);
                } else {
                    iam->principals().put_principal_policy("user", holder, "own", document);
                }
            };
            auto clear = [&] {
                try {
                    if (on_role) {
                        iam->roles().delete_role_policy(holder, "own");
                    } else {
                        iam->principals().delete_principal_policy("user", holder, "own");
                    }
                } catch (const AwsError&) {
                }
                if (on_role) {
                    try {
                        iam->roles().delete_role_boundary(holder);
                    } catch (const AwsError&) {
                    }
                } else {
                    iam->principals().put_user_boundary(holder, std::nullopt);
                }
            };
            clear();
            if (kind == Own::Allow) put(statement("Allow", role_prefix + c.target));
            if (kind == Own::Deny) put(statement("Deny", "*"));
            if (kind == Own::Boundary) {
                put(statement("Allow", "*"));
                if (on_role) {
                    iam->roles().put_role_boundary(holder, read_only);
                } else {
                    iam->principals().put_user_boundary(holder, read_only);
                }
            }
            VerifiedIdentity caller;
            if (std::string(c.caller) == "root") {
                caller = VerifiedIdentity{"", root_arn, "AKIAROOT"};
            } else if (std::string(c.caller) == "alice") {
                caller = user("alice");
            } else {
                // bob takes "worker" with the trust alone, before "worker" has any policy.
                clear();
                const auto issued = assume(user("bob"), "worker");
                if (kind == Own::Allow) put(statement("Allow", role_prefix + c.target));
                if (kind == Own::Deny) put(statement("Deny", "*"));
                if (kind == Own::Boundary) {
                    put(statement("Allow", "*"));
                    iam->roles().put_role_boundary(holder, read_only);
                }
                caller = VerifiedIdentity{"", issued.arn, issued.key};
            }
            SCOPED_TRACE(std::string(c.caller) + " -> " + c.target + " own " +
                         std::to_string(static_cast<int>(kind)));
            EXPECT_EQ(outcome([&] { assume(caller, c.target, 900); }),
                      c.outcomes[static_cast<int>(kind)]);
        }
    }
}

TEST_F(AssumeRoleTest, DurationsAreBoundedByTheRoleAndByChaining) {
    const std::string invalid = "Invalid role session duration";
    role("app", trust(user_prefix + "alice"), 7200);
    role("next", trust(role_prefix + "app"), 43200);
    const struct {
        std::int64_t seconds;
        std::string expected;
    } direct[] = {{899, invalid}, {900, "issued"}, {7200, "issued"}, {7201, invalid}};
    for (const auto& c : direct) {
        EXPECT_EQ(outcome([&] { assume(user("alice"), "app", c.seconds); }), c.expected)
            << c.seconds;
    }
    const auto first = assume(user("alice"), "app");
    const VerifiedIdentity chained{"", first.arn, first.key};
    EXPECT_EQ(outcome([&] { assume(chained, "next", 3601); }), invalid);
    EXPECT_EQ(outcome([&] { assume(chained, "next", 3600); }), "issued");
}

TEST_F(AssumeRoleTest, RequestChecksRefuseBeforeAnythingIsStored) {
    role("app", trust(user_prefix + "alice"));
    role("service-only",
         R"({"Statement":[{"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})");
    const auto alice = user("alice");
    const std::string app = role_prefix + "app";
    const std::vector<std::string> eleven(11, std::string("arn:aws:iam::") + account +
                                                  ":policy/p");
    const struct {
        const char* name;
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {"one-character session name",
         [&] { iam->sessions().assume_role(alice, app, "a", 3600, std::nullopt, std::nullopt, {}); },
         "RoleSessionName must have at least two characters"},
        {"session name with a space",
         [&] { iam->sessions().assume_role(alice, app, "a b", 3600, std::nullopt, std::nullopt, {}); },
         "Invalid IAM entity name"},
        {"external id with a space", [&] { assume(alice, "app", 3600, "a b"); },
         "Invalid ExternalId"},
        {"external id of one byte", [&] { assume(alice, "app", 3600, "a"); },
         "Invalid ExternalId"},
        {"eleven policy ARNs",
         [&] { iam->sessions().assume_role(alice, app, "s1", 3600, std::nullopt, std::nullopt, eleven); },
         "Session policies exceed the STS limit"},
        {"AWS managed policy ARN",
         [&] {
             iam->sessions().assume_role(alice, app, "s1", 3600, std::nullopt, std::nullopt, {read_only});
         },
         "Session managed policies must belong to this account"},
        {"role of another account",
         [&] {
             iam->sessions().assume_role(alice, "arn:aws:iam::999999999999:role/app", "s1", 3600,
                              std::nullopt, std::nullopt, {});
         },
         "Role ARN does not exist in this account"},
        {"missing role", [&] { assume(alice, "nobody"); },
         "The role with name nobody cannot be found."},
        {"service-only trust", [&] { assume(alice, "service-only"); },
         "The role trust policy does not allow this caller"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.call), c.expected) << c.name;
    }
    EXPECT_EQ(stored_sessions(), 0u);
    // The bounds of the external id itself.
    EXPECT_NO_THROW(validate_external_id("ab"));
    EXPECT_NO_THROW(validate_external_id(std::string(1224, 'x')));
    EXPECT_NO_THROW(validate_external_id("_+=,.@:/-"));
    EXPECT_THROW(validate_external_id(std::string(1225, 'x')), AwsError);
    EXPECT_THROW(validate_external_id("a\xc3\xa9"), AwsError);
}

TEST_F(AssumeRoleTest, ARoleReplacedBetweenReadAndCommitIsRefused) {
    role("app", trust(user_prefix + "alice"));
    secrets->hook = [&] {
        iam->roles().delete_role("app");
        role("app", trust(user_prefix + "alice"));
    };
    EXPECT_EQ(outcome([&] { assume(user("alice"), "app"); }), "Role was deleted");
    EXPECT_EQ(stored_sessions(), 0u);
}

TEST_F(AssumeRoleTest, AnInlineSessionPolicyComesFirstAndNarrows) {
    role("app", trust(user_prefix + "alice"));
    const std::string narrow =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"iam:ListUsers","Resource":"*"}]})";
    const auto session = iam->sessions().assume_role(user("alice"), role_prefix + "app", "s1", 3600,
                                          std::nullopt, narrow, {});
    EXPECT_EQ(session.policies, std::vector<std::string>{narrow});
    EXPECT_EQ(outcome([&] {
                  iam->sessions().assume_role(user("alice"), role_prefix + "app", "s1", 3600, std::nullopt,
                                   std::string(R"({"Statement":[)"), {});
              }),
              "Invalid IAM policy document");
}

// A trust naming a user by ARN names the user that held the ARN when the trust was stored.
TEST_F(AssumeRoleTest, ATrustNamesTheUserThatHeldTheArnWhenStored) {
    const std::string untrusted = "The role trust policy does not allow this caller";
    role("named", trust(user_prefix + "alice"));
    role("pair", R"({"Statement":[{"Effect":"Allow","Action":"sts:AssumeRole",)"
                 R"("Principal":{"AWS":[")" +
                     user_prefix + "alice\",\"" + user_prefix + R"(bob"]}}]})");
    role("early", trust(user_prefix + "carol"));
    iam->principals().create_principal("user", "carol", "/", {}, std::nullopt);
    iam->principals().delete_principal("user", "alice");
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);

    const struct {
        const char* caller;
        const char* role;
        std::string expected;
    } before_update[] = {
        {"alice", "named", untrusted},  // a new alice
        {"alice", "pair", untrusted},
        {"bob", "pair", "issued"},      // bob is still the one it named
        {"carol", "early", untrusted},  // no carol when it was stored
    };
    for (const auto& c : before_update) {
        EXPECT_EQ(outcome([&] { assume(user(c.caller), c.role); }), c.expected)
            << c.caller << " " << c.role;
    }

    // Storing the trust again binds it to the users of that moment.
    iam->roles().update_assume_role_policy("named", trust(user_prefix + "alice"));
    iam->roles().update_assume_role_policy("early", trust(user_prefix + "carol"));
    EXPECT_EQ(outcome([&] { assume(user("alice"), "named"); }), "issued");
    EXPECT_EQ(outcome([&] { assume(user("carol"), "early"); }), "issued");

    // A role stored without bindings (before they were kept) still names by ARN.
    iam->catalog().transact([](catalog::IamState& state) { state.role_metadata.erase("pair"); });
    EXPECT_EQ(outcome([&] { assume(user("alice"), "pair"); }), "issued");
}

// While an issuer's change is held inside its flush, reads answer from the installed state.
TEST(AssumeRoleStore, ReadsReturnWhileAnIssuersSaveIsHeld) {
    test_support::StoredIam stored;
    const auto files = std::make_shared<test_support::FailingLogFiles>();
    stored.files = files;
    const auto iam = stored.open();
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    session_tests::create_role(*iam, "app", trust(user_prefix + "alice"));
    const VerifiedIdentity alice{"alice", user_prefix + "alice", "AKIAalice"};
    const auto first =
        iam->sessions().assume_role(alice, role_prefix + "app", "s1", 3600, std::nullopt, std::nullopt, {});

    files->hold();
    std::thread issuer([&] {
        iam->sessions().assume_role(alice, role_prefix + "app", "s2", 3600, std::nullopt, std::nullopt, {});
    });
    files->await_held();
    // Asked on another thread, so that a read that waits for the flush fails the test instead
    // of hanging it.
    auto reads = std::async(std::launch::async, [&] {
        const auto session = iam->sessions().session(first.key);
        const auto sessions = session_tests::stored_sessions(*iam);
        return std::make_pair(session == first, sessions);
    });
    const bool answered = reads.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    files->release();
    issuer.join();
    ASSERT_TRUE(answered) << "a read waited for the flush";
    // The held issue was not installed yet: the reads saw the state before it.
    EXPECT_EQ(reads.get(), std::make_pair(true, std::size_t{1}));
    EXPECT_EQ(iam->catalog().read([](const catalog::IamState& state) {
        return state.sessions.size();
    }), 2u);
}

TEST(TrustNormalisation, WithoutAPrincipalDropsWhatNamesOnlyIt) {
    const std::string normalised =
        R"({"Statement":[{"Effect":"Deny","Principal":{"AWS":"a"},"Resource":"*"},)"
        R"({"Effect":"Allow","Principal":{"AWS":["a","b"]},"Resource":"*"},)"
        R"({"Effect":"Allow","Principal":"*","Resource":"*"}]})";
    EXPECT_EQ(without_principal(normalised, "a"),
              R"({"Statement":[{"Effect":"Allow","Principal":{"AWS":["b"]},"Resource":"*"},)"
              R"({"Effect":"Allow","Principal":"*","Resource":"*"}]})");
    EXPECT_EQ(without_principal(normalised, "c"), json::parse(normalised).dump());
    EXPECT_EQ(
        without_principal(R"({"Statement":[{"Effect":"Allow","Principal":{"AWS":["a"]}}]})", "a"),
        std::nullopt);
}

TEST(TrustNormalisation, KeepsOnlyAwsPrincipalsAndAnyResource) {
    EXPECT_THROW(normalised_trust("{"), AwsError);
    EXPECT_EQ(normalised_trust(R"({"Statement":{"Principal":{"Service":"x"}}})"), std::nullopt);
    EXPECT_EQ(
        normalised_trust(
            R"({"Statement":{"Effect":"Allow","Principal":{"AWS":"a","Service":"x"},"Resource":"r"}})"),
        R"({"Statement":[{"Effect":"Allow","Principal":{"AWS":"a"},"Resource":"*"}]})");
}

}  // namespace
}  // namespace quoravin::services::iam::sessions
