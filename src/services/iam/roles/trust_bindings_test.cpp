#include "services/iam/roles/trust_bindings.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::iam::roles {
namespace {

using nlohmann::json;

TEST(TrustBindings, NamedUsersOfThisAccountWithTheirIds) {
    catalog::IamState state;
    models::iam::User alice;
    alice.name = "alice";
    alice.id = "AIDAALICE";
    alice.arn = "arn:aws:iam::123456789012:user/eng/alice";
    state.users.put("alice", alice);
    const std::string document = R"({"Statement":[
        {"Effect":"Allow","Principal":{"AWS":["arn:aws:iam::123456789012:user/eng/alice",
                                             "arn:aws:iam::123456789012:user/alice",
                                             "arn:aws:iam::999999999999:user/eng/alice",
                                             "arn:aws:iam::123456789012:root"]}},
        {"Effect":"Deny","Principal":{"AWS":"arn:aws:iam::123456789012:user/bob"}},
        {"Effect":"Allow","Principal":{"Service":"arn:aws:iam::123456789012:user/carol"}},
        {"Effect":"Allow","Principal":"*"}]})";
    EXPECT_EQ(trust_bindings(state, "123456789012", document),
              (json{{"arn:aws:iam::123456789012:user/eng/alice", "AIDAALICE"},
                    {"arn:aws:iam::123456789012:user/alice", nullptr},
                    {"arn:aws:iam::123456789012:user/bob", nullptr}}));
    EXPECT_EQ(trust_bindings(state, "123456789012", R"({"Statement":{"Principal":"*"}})"),
              json::object());
    EXPECT_EQ(trust_bindings(state, "123456789012", "{"), json::object());
}

TEST(TrustBindings, KeptBesideTheBoundaryAndGoneWhenNoUserIsNamed) {
    catalog::IamState state;
    state.role_metadata.put("r", json{{"permissions_boundary", "arn:p"}});
    bind_trust(state, "r", json{{"arn:u", "AIDAU"}});
    bind_trust(state, "s", json{{"arn:u", nullptr}});
    EXPECT_EQ(*state.role_metadata.find("r"),
              (json{{"permissions_boundary", "arn:p"}, {"trusted_users", {{"arn:u", "AIDAU"}}}}));
    EXPECT_TRUE(trust_binds(state, "r", "arn:u", "AIDAU"));
    EXPECT_FALSE(trust_binds(state, "r", "arn:u", "AIDAOTHER"));
    EXPECT_FALSE(trust_binds(state, "s", "arn:u", "AIDAU"));
    EXPECT_TRUE(trust_binds(state, "r", "arn:v", "AIDAV"));  // not named
    EXPECT_TRUE(trust_binds(state, "t", "arn:u", "AIDAV"));  // stored without bindings

    bind_trust(state, "r", json::object());
    bind_trust(state, "s", json::object());
    EXPECT_EQ(*state.role_metadata.find("r"), (json{{"permissions_boundary", "arn:p"}}));
    EXPECT_EQ(state.role_metadata.find("s"), nullptr);
    bind_trust(state, "t", json::object());
    EXPECT_EQ(state.role_metadata.find("t"), nullptr);
}

}  // namespace
}  // namespace quoravin::services::iam::roles
