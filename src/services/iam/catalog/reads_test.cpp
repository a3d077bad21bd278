#include "services/iam/catalog/reads.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::iam::catalog {
namespace {

using nlohmann::json;

IamState sample() {
    IamState state;
    state.users.put("alice", {{"path", "/eng/"},
                              {"groups", {"devs", "ghost", 7}},
                              {"attached", {"arn:p/a", "arn:p/missing"}}});
    state.users.put("bob", {{"groups", json::array()}});   // no path: counts as "/"
    state.users.put("carol", {{"path", 3}});               // not text: counts as "/"
    state.users.put("dave", "a record of another shape");  // kept, counts as "/"
    state.groups.put("devs", {{"path", "/eng/"}, {"users", {"bob", "alice", "nobody"}}});
    state.groups.put("ops", {{"users", "alice"}});  // not a list: no users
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
            if (*stored == record) out.push_back(name);
        }
        for (const auto& [name, stored] : state.groups) {
            if (*stored == record) out.push_back(name);
        }
    }
    return out;
}

TEST(IamReads, PrincipalsAndTheirRelations) {
    const IamState state = sample();
    using Names = std::vector<std::string>;
    EXPECT_EQ(keys(principals(state, "user", "/"), state),
              (Names{"alice", "bob", "carol", "dave"}));
    EXPECT_EQ(keys(principals(state, "user", "/eng/"), state), (Names{"alice"}));
    EXPECT_EQ(keys(principals(state, "group", "/"), state), (Names{"devs", "ops"}));
    EXPECT_EQ(keys(group_users(state, *state.groups.find("devs")), state), (Names{"bob", "alice"}));
    EXPECT_TRUE(group_users(state, *state.groups.find("ops")).empty());
    EXPECT_EQ(keys(groups_for_user(state, *state.users.find("alice")), state), (Names{"devs"}));
    EXPECT_EQ(attached_policies(state, *state.users.find("alice")),
              (std::vector<json>{{{"arn", "arn:p/a"}, {"name", "a"}}}));
    EXPECT_EQ(principal(state, "user", "bob"), *state.users.find("bob"));
    EXPECT_EQ(principal(state, "group", "ops"), *state.groups.find("ops"));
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
