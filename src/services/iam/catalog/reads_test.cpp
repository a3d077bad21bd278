#include "services/iam/catalog/reads.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::iam::catalog {
namespace {

using nlohmann::json;

template <class T>
T principal_named(const std::string& name, const std::string& path) {
    T record;
    record.name = name;
    record.arn = "arn:aws:iam::123456789012:x" + path + name;
    record.path = path;
    return record;
}

IamState sample() {
    IamState state;
    auto alice = principal_named<models::iam::User>("alice", "/eng/");
    alice.groups = {"devs", "ghost"};
    alice.attached = {"arn:p/a", "arn:p/missing"};
    state.users.put("alice", alice);
    state.users.put("bob", principal_named<models::iam::User>("bob", "/"));
    state.users.put("carol", principal_named<models::iam::User>("carol", "/engineering/"));
    auto devs = principal_named<models::iam::Group>("devs", "/eng/");
    devs.users = {"bob", "alice", "nobody"};
    state.groups.put("devs", devs);
    state.groups.put("ops", principal_named<models::iam::Group>("ops", "/"));
    models::iam::ManagedPolicy policy;
    policy.name = "a";
    policy.arn = "arn:p/a";
    state.policies.put(policy.arn, policy);
    return state;
}

std::vector<std::string> keys(const std::vector<json>& records, const IamState& state) {
    std::vector<std::string> out;
    for (const auto& record : records) {
        for (const auto& [name, stored] : state.users) {
            if (json(*stored) == record) out.push_back(name);
        }
        for (const auto& [name, stored] : state.groups) {
            if (json(*stored) == record) out.push_back(name);
        }
    }
    return out;
}

TEST(IamReads, PrincipalsAndTheirRelations) {
    const IamState state = sample();
    using Names = std::vector<std::string>;
    EXPECT_EQ(keys(principals(state, "user", "/"), state), (Names{"alice", "bob", "carol"}));
    // A path prefix is a prefix of text, not of path segments.
    EXPECT_EQ(keys(principals(state, "user", "/eng"), state), (Names{"alice", "carol"}));
    EXPECT_EQ(keys(principals(state, "user", "/eng/"), state), (Names{"alice"}));
    EXPECT_EQ(keys(principals(state, "group", "/"), state), (Names{"devs", "ops"}));
    EXPECT_EQ(keys(group_users(state, *state.groups.find("devs")), state), (Names{"bob", "alice"}));
    EXPECT_TRUE(group_users(state, *state.groups.find("ops")).empty());
    EXPECT_EQ(keys(groups_for_user(state, *state.users.find("alice")), state), (Names{"devs"}));
    EXPECT_EQ(attached_policies(state, state.users.find("alice")->attached),
              (std::vector<json>{{{"arn", "arn:p/a"}, {"name", "a"}}}));
    EXPECT_EQ(principal(state, "user", "bob"), json(*state.users.find("bob")));
    EXPECT_EQ(principal(state, "group", "ops"), json(*state.groups.find("ops")));
    EXPECT_EQ(user(state, "alice"), *state.users.find("alice"));
    EXPECT_EQ(group(state, "devs"), *state.groups.find("devs"));
}

TEST(IamReads, MissingEntitiesAreNamedByKind) {
    const IamState state = sample();
    struct Case {
        std::function<void()> read;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { role(state, "r"); }, "The role with name r cannot be found."},
        {[&] { principal(state, "group", "alice"); }, "The group with name alice cannot be found."},
        {[&] { principal(state, "user", "Alice"); }, "The user with name Alice cannot be found."},
        {[&] { user(state, "devs"); }, "The user with name devs cannot be found."},
        {[&] { group(state, "alice"); }, "The group with name alice cannot be found."},
    };
    for (const auto& item : cases) {
        try {
            item.read();
            ADD_FAILURE() << item.message;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "NoSuchEntity");
            EXPECT_EQ(error.status, 404);
            EXPECT_EQ(error.message, item.message);
        }
    }
}

TEST(IamReads, RoleBoundaryIsTheTextOfTheRoleMetadata) {
    IamState state;
    state.role_metadata.put("bounded", {{"permissions_boundary", "arn:aws:iam::aws:policy/P"}});
    state.role_metadata.put("empty", {{"permissions_boundary", ""}});
    state.role_metadata.put("cleared", {{"permissions_boundary", nullptr}});
    state.role_metadata.put("odd", json::array({"permissions_boundary"}));
    EXPECT_EQ(role_boundary(state, "bounded"), "arn:aws:iam::aws:policy/P");
    EXPECT_EQ(role_boundary(state, "empty"), "");
    for (const char* role : {"cleared", "odd", "missing", "Bounded"}) {
        EXPECT_EQ(role_boundary(state, role), std::nullopt) << role;
    }
}

}  // namespace
}  // namespace quoravin::services::iam::catalog
