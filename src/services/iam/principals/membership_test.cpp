/*
 * Exercises group membership through the Principals component, on a fresh StoredIam for each test.
 * The cases cover agreement of the user's and the group's lists, their order, the ten-group limit,
 * the errors for missing names, and list entries without a record. Expected lists are compared as
 * sequences, so a wrong order fails as surely as a wrong name.
 */
#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "services/iam/principals/component.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::directory {
namespace {

using nlohmann::json;
using test_support::error_of;
using Names = std::vector<std::string>;

Names names_of(const std::vector<json>& records) {
    Names out;
    for (const auto& record : records) out.push_back(record.at("name"));
    return out;
}

class MembershipTest : public ::testing::Test {
  protected:
    // Must be declared before `iam`, whose initializer calls open() on it; members are initialized
    // in declaration order.
    test_support::StoredIam stored;
    std::shared_ptr<Iam> iam = stored.open();

    void create(const char* kind, const std::string& name) {
        iam->principals().create_principal(kind, name, "/", {}, std::nullopt);
    }
};

TEST_F(MembershipTest, BothSidesChangeTogetherInByteOrder) {
    create("user", "bob");
    create("user", "amy");
    // Joined out of order on purpose. In byte order uppercase letters precede lowercase ones, so
    // the sorted result is Alpha, beta, zeta.
    for (const char* group : {"zeta", "Alpha", "beta"}) {
        create("group", group);
        iam->principals().change_group_membership("bob", group, true);
    }
    iam->principals().change_group_membership("amy", "beta", true);
    iam->principals().change_group_membership("bob", "beta", true);  // again: no change, no error

    // Reads through a second instance opened from the same store, so the expectations cover what
    // was stored and not just what `iam` holds.
    const auto reopened = stored.open();
    EXPECT_EQ(reopened->principals().principal("user", "bob").at("groups"),
              (json{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(names_of(reopened->principals().groups_for_user("bob")),
              (Names{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(reopened->principals().principal("group", "beta").at("users"), (json{"amy", "bob"}));
    EXPECT_EQ(names_of(reopened->principals().group_users("beta")), (Names{"amy", "bob"}));

    iam->principals().change_group_membership("bob", "beta", false);
    EXPECT_EQ(iam->principals().principal("user", "bob").at("groups"), (json{"Alpha", "zeta"}));
    // The braces make a one-element array, not a string, which is the shape of a membership list.
    EXPECT_EQ(iam->principals().principal("group", "beta").at("users"), json{"amy"});
}

TEST_F(MembershipTest, AUserBelongsToAtMostTenGroups) {
    create("user", "bob");
    // Creates g0 to g10 but joins only g0 to g9, which leaves g10 as the eleventh group, the one
    // to be refused.
    for (int i = 0; i < 11; ++i) create("group", "g" + std::to_string(i));
    for (int i = 0; i < 10; ++i)
        iam->principals().change_group_membership("bob", "g" + std::to_string(i), true);
    const auto error =
        error_of([&] { iam->principals().change_group_membership("bob", "g10", true); });
    EXPECT_EQ(error.code, "LimitExceeded");
    EXPECT_EQ(error.message, "A user cannot belong to more than 10 groups");
    EXPECT_EQ(error.status, 409);
    // Bob is already in g3, so the limit is not consulted, although he has ten groups.
    EXPECT_NO_THROW(iam->principals().change_group_membership("bob", "g3", true));
    // The refused call must leave the group's side untouched as well.
    EXPECT_EQ(iam->principals().principal("group", "g10").at("users"), json::array());
    EXPECT_EQ(iam->principals().principal("user", "bob").at("groups").size(), 10u);
}

TEST_F(MembershipTest, MissingPrincipalsAndMemberships) {
    create("user", "bob");
    create("group", "admins");
    struct Case {
        const char* user;
        const char* group;
        bool add;
        const char* message;
    };
    // The first case has both records but no membership between them. "Admins" differs from
    // "admins" only in case and is not found, because lookups compare bytes; its removal reports
    // the missing group, not the missing membership. The last case lacks both records and reports
    // the user, which is looked up first.
    const std::vector<Case> cases = {
        {"bob", "admins", false, "The group membership with name bob cannot be found."},
        {"bob", "Admins", true, "The group with name Admins cannot be found."},
        {"bob", "Admins", false, "The group with name Admins cannot be found."},
        {"nobody", "none", true, "The user with name nobody cannot be found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto error =
            error_of([&] { iam->principals().change_group_membership(c.user, c.group, c.add); });
        EXPECT_EQ(error.code, "NoSuchEntity");
        EXPECT_EQ(error.status, 404);
        EXPECT_EQ(error.message, c.message);
    }
    // The space makes the name invalid, so it is refused by validation before any lookup and gets
    // a different message from an absent group.
    EXPECT_EQ(
        error_of([&] { iam->principals().change_group_membership("bob", "a b", true); }).message,
        "Invalid IAM entity name");
    EXPECT_EQ(error_of([&] { iam->principals().group_users("none"); }).code, "NoSuchEntity");
}

TEST_F(MembershipTest, GroupUsersSkipNamesWithoutARecord) {
    create("user", "bob");
    create("group", "ops");
    iam->principals().change_group_membership("bob", "ops", true);
    // Writes the list directly because change_group_membership requires an existing user and so
    // could not add "ghost".
    iam->catalog().transact([](catalog::IamState& state) {
        state.groups.edit("ops")->users = {"bob", "ghost"};
    });
    EXPECT_EQ(names_of(iam->principals().group_users("ops")), Names{"bob"});
}

}  // namespace
}  // namespace quoravin::services::iam::directory
