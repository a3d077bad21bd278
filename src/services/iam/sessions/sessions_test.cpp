#include <gtest/gtest.h>

#include <functional>

#include "clients/catalog/protection.hpp"
#include "services/iam/sessions/role_session.hpp"
#include "services/iam/sessions/store.hpp"
#include "test_support/signed_post_form.hpp"
#include "test_support/iam_sessions.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin::services::iam::sessions {
namespace {

using directory::Iam;
using nlohmann::json;
using namespace std::chrono_literals;

struct Refusal {
    std::string code;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

std::optional<Refusal> refusal(const std::function<void()>& call) {
    try {
        call();
        return std::nullopt;
    } catch (const AwsError& error) {
        return Refusal{error.code, error.message};
    }
}

models::iam::Role role(const std::string& name, const std::string& id) {
    models::iam::Role out;
    out.name = name;
    out.id = id;
    out.arn = "arn:aws:iam::123456789012:role/" + name;
    out.path = "/";
    out.assume_role_policy = R"({"Version":"2012-10-17","Statement":[]})";
    return out;
}

TEST(RoleSession, WritesEveryFieldInOrderAndReadsItBack) {
    auto full = session_tests::builder_session("ASIAFULL", Instant(1740823200s) + 250ms);
    full.directory_binding = json{{"bucket_arn", "arn:aws:s3express:::b"}};
    full.policies = {R"({"Statement":[]})", "{}"};
    full.grant_binding = json{{"instance_arn", "arn:i"}};
    full.workload = models::workload::WorkloadBinding{models::workload::WorkloadKind::EcsTask, "t"};
    full.issued = Instant(1740819600s);
    EXPECT_EQ(from_json_text(to_json_text(full)), full);
    EXPECT_NE(to_json_text(full).find(R"("workload":{"kind":"ecs-task","arn":"t"},)"
                                      R"("issued":"2025-03-01T09:00:00Z"})"),
              std::string::npos);

    const auto bare = session_tests::builder_session("ASIABARE", Instant(1740823200s));
    EXPECT_EQ(to_json_text(bare),
              R"({"directory_binding":null,"key":"ASIABARE","secret":"session-secret",)"
              R"("token":"the-token","arn":"arn:aws:sts::123456789012:assumed-role/builder/ci",)"
              R"("role_arn":"arn:aws:iam::123456789012:role/builder","role_id":"AROABUILDER",)"
              R"("user_id":"AROABUILDER:ci","expires":"2025-03-01T10:00:00Z","policies":[],)"
              R"("grant_binding":null,"workload":null,"issued":null})");
    EXPECT_EQ(from_json_text(to_json_text(bare)), bare);
}

TEST(RoleSession, ReaderTakesAnyOrderAndRefusesBrokenRecords) {
    const std::string required =
        R"("key":"K","secret":"s","token":"t","arn":"a","role_arn":"r","role_id":"i",)"
        R"("user_id":"u","policies":[])";
    // Members in another order, an unknown one, an offset time and a missing optional.
    const auto read = from_json_text(
        R"({"extra":{"x":[1]},"expires":"2025-03-01T12:00:00+02:00",)" + required + "}");
    EXPECT_EQ(read.expires, Instant(1740823200s));
    EXPECT_FALSE(read.issued);
    EXPECT_FALSE(read.workload);

    const std::vector<std::pair<const char*, std::string>> broken = {
        {"no policies", R"({"key":"K","secret":"s","token":"t","arn":"a","role_arn":"r",)"
                        R"("role_id":"i","user_id":"u","expires":"2025-03-01T10:00:00Z"})"},
        {"twice", "{" + required + R"(,"expires":"2025-03-01T10:00:00Z","key":"K"})"},
        {"wrong type", "{" + required + R"(,"expires":1740823200})"},
        {"bad time", "{" + required + R"(,"expires":"yesterday"})"},
        {"bad workload", "{" + required + R"(,"expires":"2025-03-01T10:00:00Z","workload":"x"})"},
        {"trailing", "{" + required + R"(,"expires":"2025-03-01T10:00:00Z"} x)"},
        {"not an object", "[]"},
    };
    for (const auto& [name, text] : broken) {
        EXPECT_THROW(from_json_text(text), UnreadableSession) << name;
    }
}

TEST(RoleSession, TokenMustMatchAndSessionMustNotHaveExpired) {
    const Instant expires(1740823200s);
    const auto session = session_tests::builder_session("ASIAK", expires);
    const Refusal invalid{"InvalidClientTokenId", "Invalid session token"};
    const Refusal expired{"ExpiredToken", "The security token included in the request is expired"};
    const std::vector<std::tuple<std::optional<std::string>, Instant, std::optional<Refusal>>>
        cases = {
            {std::nullopt, expires - 1h, invalid},       {"the-tokem", expires - 1h, invalid},
            {"the-token-longer", expires - 1h, invalid}, {"the-token", expires, expired},
            {"the-token", expires - 1ns, std::nullopt},
        };
    for (const auto& [token, now, expected] : cases) {
        EXPECT_EQ(refusal([&] { session.verify_token(token, now); }), expected)
            << token.value_or("(none)");
    }
}

class SessionStoreTest : public ::testing::Test {
  protected:
    void store_session(const RoleSession& session,
                       const std::function<void(const catalog::IamState&)>& recheck = {}) {
        auto sealed = seal(*iam->protector(), session);
        iam->catalog().transact([&](catalog::IamState& state) {
            store(state, *iam->clock(), sealed, {"Role session limit exceeded", "key collision"},
                  recheck);
        });
    }
    Instant now() const { return stored.clock->now(); }

    test_support::StoredIam stored;
    std::shared_ptr<Iam> iam = stored.open();
};

TEST_F(SessionStoreTest, AStoreBelowTheLimitSweepsOnlyTheEntriesAfterItsKey) {
    catalog::IamState state;
    const auto live = models::date_time::rfc3339(now() + 1h);
    const auto gone = models::date_time::rfc3339(now());
    for (int i = 0; i < 100; ++i) {
        state.sessions.put("ASIAP" + std::to_string(100 + i), json{{"encrypted", "x"}, {"expires", live}});
    }
    state.sessions.put("ASIANEWER", json{{"encrypted", "x"}, {"expires", gone}});
    state.sessions.put("ASIA0FAR", json{{"encrypted", "x"}, {"expires", gone}});

    store(state, *stored.clock, {"ASIANEW", "sealed", now() + 1h},
          {"Role session limit exceeded", "key collision"});
    // The expired entry next to the new key goes; the one far from it waits for a later store
    // (or the full sweep at the limit), so a store's cost does not follow the number kept.
    EXPECT_FALSE(state.sessions.contains("ASIANEWER"));
    EXPECT_TRUE(state.sessions.contains("ASIA0FAR"));
    EXPECT_EQ(state.sessions.size(), 102u);
}

TEST_F(SessionStoreTest, LimitCountsOnlyLiveSessionsAndSweepsTheRest) {
    catalog::IamState state;
    const auto live = models::date_time::rfc3339(now() + 1h);
    for (int i = 0; i < 9'999; ++i) {
        state.sessions.put("ASIA" + std::to_string(i), json{{"encrypted", "x"}, {"expires", live}});
    }
    state.sessions.put("ASIAEXPIRED",
                       json{{"encrypted", "x"}, {"expires", models::date_time::rfc3339(now())}});
    state.sessions.put("ASIABROKEN", json{{"encrypted", "x"}, {"expires", "soon"}});
    const SealedSession fresh{"ASIANEW", "sealed", now() + 1h};
    const StoreMessages messages{"Role session limit exceeded", "key collision"};

    store(state, *stored.clock, fresh, messages);
    EXPECT_EQ(state.sessions.size(), 10'000u);
    EXPECT_FALSE(state.sessions.contains("ASIAEXPIRED"));
    EXPECT_FALSE(state.sessions.contains("ASIABROKEN"));
    EXPECT_EQ(*state.sessions.find("ASIANEW"), (json{{"encrypted", "sealed"}, {"expires", live}}));

    EXPECT_EQ(refusal([&] {
                  store(state, *stored.clock, {"ASIALAST", "x", now() + 1h}, messages);
              }),
              (Refusal{"LimitExceeded",
                       "Role session limit exceeded: the account holds at most 10000 active "
                       "sessions"}));
    state.sessions.erase("ASIA0");
    EXPECT_EQ(refusal([&] { store(state, *stored.clock, fresh, messages); }),
              (Refusal{"InternalFailure", "key collision"}));
}

TEST_F(SessionStoreTest, StoredSessionLoadsWhileItsRoleLives) {
    EXPECT_FALSE(iam->sessions().session("ASIANOBODY"));
    iam->catalog().transact([](catalog::IamState& state) {
        state.roles.put("builder", role("builder", "AROABUILDER"));
    });
    auto session = session_tests::builder_session("ASIABUILD", now() + 1h);
    session.issued = now();
    // The issuer's re-check runs inside the transaction and its refusal stores nothing.
    EXPECT_EQ(refusal([&] {
                  store_session(session, [](const catalog::IamState&) {
                      throw AwsError("NoSuchEntity", "role is gone", 404);
                  });
              }),
              (Refusal{"NoSuchEntity", "role is gone"}));
    EXPECT_FALSE(iam->sessions().session("ASIABUILD"));

    store_session(session);
    EXPECT_EQ(iam->sessions().session("ASIABUILD"), session);
    // Saved with the IAM document: a directory opened again under the same key finds it.
    auto reopened = stored.open();
    reopened->with_credential_protection(iam->protector(), iam->secrets());
    EXPECT_EQ(reopened->sessions().session("ASIABUILD"), session);

    const Refusal gone{"InvalidClientTokenId", "Role session no longer exists"};
    iam->catalog().transact(
        [](catalog::IamState& state) { state.roles.put("builder", role("builder", "AROAOTHER")); });
    EXPECT_EQ(refusal([&] { iam->sessions().session("ASIABUILD"); }), gone);
    iam->catalog().transact([](catalog::IamState& state) { state.roles.erase("builder"); });
    EXPECT_EQ(refusal([&] { iam->sessions().session("ASIABUILD"); }), gone);

    auto odd = session_tests::builder_session("ASIAODD", now() + 1h);
    odd.role_arn = std::string(65, 'r');  // no "/", and too long for a role name
    store_session(odd);
    EXPECT_EQ(refusal([&] { iam->sessions().session("ASIAODD"); }), gone);
}

TEST_F(SessionStoreTest, EntriesOpenOnlyUnderTheirOwnKey) {
    store_session(session_tests::builder_session("ASIAFIRST", now() + 1h));
    iam->catalog().transact([](catalog::IamState& state) {
        state.sessions.put("ASIACOPY", *state.sessions.find("ASIAFIRST"));
        state.sessions.put("ASIAEMPTY", json{{"encrypted", 7}, {"expires", "x"}});
        state.sessions.put("ASIAJUNK", json{{"encrypted", "quoravin:v1:AAAA"}});
    });
    EXPECT_EQ(refusal([&] { iam->sessions().session("ASIACOPY"); }),
              (Refusal{"InternalFailure", "Cannot authenticate encrypted value"}));
    EXPECT_EQ(refusal([&] { iam->sessions().session("ASIAEMPTY"); }),
              (Refusal{"InternalFailure", "Unknown protected value format"}));
    EXPECT_EQ(refusal([&] { iam->sessions().session("ASIAJUNK"); }),
              (Refusal{"InternalFailure", "Corrupt protected value"}));

    // Sealed bytes that are not a record.
    iam->catalog().transact([&](catalog::IamState& state) {
        state.sessions.put(
            "ASIANOTRECORD",
            json{{"encrypted",
                  iam->protector()->protect("{}", std::string(session_label) + "ASIANOTRECORD")}});
    });
    EXPECT_EQ(refusal([&] { iam->sessions().session("ASIANOTRECORD"); }),
              (Refusal{"InternalFailure", "Corrupt STS session"}));
}

TEST_F(SessionStoreTest, SessionsAuthenticateRequestsUntilTheyExpire) {
    iam->catalog().transact([](catalog::IamState& state) {
        state.roles.put("builder", role("builder", "AROABUILDER"));
    });
    const auto expires = now() + 1s;
    store_session(session_tests::builder_session("ASIABUILD", expires));
    auto form = test_support::signed_post_form("ASIABUILD", "session-secret");
    form["x-amz-security-token"] = "the-token";
    const auto authenticator = iam->authenticator();
    EXPECT_EQ(authenticator.authenticate_post(form).arn,
              "arn:aws:sts::123456789012:assumed-role/builder/ci");

    stored.clock->set(expires);
    EXPECT_EQ(refusal([&] { authenticator.authenticate_post(form); }),
              (Refusal{"ExpiredToken", "The security token included in the request is expired"}));
}

TEST_F(SessionStoreTest, DirectoryBindingsNameALiveIssuer) {
    const json root_binding = {{"caller_arn", "arn:aws:iam::123456789012:root"},
                               {"caller_id", "123456789012"}};
    EXPECT_EQ(refusal([&] { iam->sessions().validate_directory_binding(root_binding); }),
              (Refusal{"InvalidClientTokenId", "Directory provider unavailable"}));
    EXPECT_EQ(refusal([&] { iam->sessions().validate_grant_binding(json::object()); }),
              (Refusal{"InvalidClientTokenId", "Access Grants provider is unavailable"}));

    iam->sessions().set_directory_session_validator(
        std::make_shared<session_tests::RefusingDirectory>("bucket_arn", "gone",
                                                           "Directory bucket is gone"));
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    const auto alice = iam->principals().principal("user", "alice");
    iam->catalog().transact([](catalog::IamState& state) {
        state.roles.put("builder", role("builder", "AROABUILDER"));
    });
    const auto binding = [](std::string arn, json id) {
        return json{{"caller_arn", std::move(arn)}, {"caller_id", std::move(id)}};
    };
    const std::string role_arn = "arn:aws:iam::123456789012:role/";
    const std::vector<std::tuple<const char*, json, std::optional<std::string>>> cases = {
        {"root", root_binding, std::nullopt},
        {"root, other id", binding("arn:aws:iam::123456789012:root", "1"),
         "Invalid directory root identity"},
        {"id a number", binding(role_arn + "builder", 7), "Invalid directory identity"},
        {"no known form", binding("arn:aws:iam::123456789012:group/g", "x"),
         "Invalid directory identity"},
        {"user", binding(alice["arn"], alice["id"]), std::nullopt},
        {"user replaced", binding(alice["arn"], "AIDAOLD"), "Directory identity replaced"},
        {"user gone", binding("arn:aws:iam::123456789012:user/bob", "AIDABOB"),
         "Directory user no longer exists"},
        // The resource type decides, whatever the path holds.
        {"a role whose path holds :user/",
         binding("arn:aws:iam::123456789012:role/x:user/builder", "AROABUILDER"),
         "Directory identity replaced"},
        {"a user whose path holds :role/",
         binding("arn:aws:iam::123456789012:user/x:role/alice", alice["id"]),
         "Directory identity replaced"},
        {"another account's role", binding("arn:aws:iam::999999999999:role/builder", "AROABUILDER"),
         "Invalid directory identity"},
        {"role", binding(role_arn + "builder", "AROABUILDER"), std::nullopt},
        {"role replaced", binding(role_arn + "builder", "AROAOLD"), "Directory identity replaced"},
        {"role gone", binding(role_arn + "nobody", "AROANOBODY"),
         "Directory role no longer exists"},
    };
    for (const auto& [name, value, message] : cases) {
        auto got = refusal([&] { iam->sessions().validate_directory_binding(value); });
        if (message) {
            EXPECT_EQ(got, (Refusal{"InvalidClientTokenId", *message})) << name;
        } else {
            EXPECT_EQ(got, std::nullopt) << name;
        }
    }
    auto bucket_gone = root_binding;
    bucket_gone["bucket_arn"] = "gone";
    EXPECT_EQ(refusal([&] { iam->sessions().validate_directory_binding(bucket_gone); }),
              (Refusal{"InvalidClientTokenId", "Directory bucket is gone"}));
}

}  // namespace
}  // namespace quoravin::services::iam::sessions
