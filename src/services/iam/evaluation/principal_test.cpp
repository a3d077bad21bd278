/*
 * Checks policy collection against an IAM directory opened from a test store. Some tests change
 * entities through the principals component, others edit records in a catalog transaction to reach
 * states such as a membership recorded on one side only. Results are compared mainly by document
 * source and order. The last two tests take catalog snapshots, to compare the installed index with
 * an independent scan and to see that compiled policies are shared between states.
 */
#include "services/iam/evaluation/principal.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "test_support/policy_scan.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::services::iam::evaluation::principal {
namespace {

using nlohmann::json;
using test_support::error_of;
using Sources = std::vector<std::string>;

// No test stores these three managed policies; they have to be in a newly opened directory
// already, or attachments to them would fail to resolve.
constexpr const char* admin = "arn:aws:iam::aws:policy/AdministratorAccess";
constexpr const char* read_only = "arn:aws:iam::aws:policy/ReadOnlyAccess";
constexpr const char* lambda_role = "arn:aws:iam::aws:policy/service-role/AWSLambdaRole";
constexpr const char* user_arn = "arn:aws:iam::123456789012:user/alice";
const std::string document =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";

// A source tells both the policy and its holder: the ARN itself for a managed policy, the holder's
// ARN, "/" and the policy name for an inline one.
Sources sources(const std::vector<PolicyDocument>& documents) {
    Sources out;
    for (const auto& document : documents) out.push_back(document.source);
    return out;
}

// Gives each test its own store and a directory opened from it. `stored` has to be declared before
// `iam`, whose initializer uses it.
class CollectTest : public ::testing::Test {
  protected:
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();

    // Collects through a further call to open on the store instead of through `iam`, so the tests
    // using it depend on changes being visible there.
    PrincipalPolicies of(const std::string& arn) {
        return stored.open()->catalog().read(
            [&](const catalog::IamState& state) { return collect(state, arn); });
    }
    // Changes the record inside a transaction without going through the principals component, so
    // no matching change is made to the other side of a membership. The user has to exist, as the
    // result of edit is dereferenced unchecked.
    void edit_user(const std::string& name, const std::function<void(models::iam::User&)>& change) {
        iam->catalog().transact([&](catalog::IamState& state) { change(*state.users.edit(name)); });
    }
    void edit_group(const std::string& name,
                    const std::function<void(models::iam::Group&)>& change) {
        iam->catalog().transact(
            [&](catalog::IamState& state) { change(*state.groups.edit(name)); });
    }
};

TEST_F(CollectTest, AUsersOwnThenItsGroupsInNameOrderThenTheBoundary) {
    iam->principals().create_principal("user", "alice", "/", {}, lambda_role);
    iam->principals().attach_principal_policy("user", "alice", admin, true);
    iam->principals().put_principal_policy("user", "alice", "p", document);
    // Created out of name order, so that the expected order cannot come from creation order. Alice
    // never joins g0, whose policy therefore has to be missing from the result.
    for (const char* group : {"g2", "g1", "g0"}) {
        iam->principals().create_principal("group", group, "/", {}, std::nullopt);
        iam->principals().attach_principal_policy("group", group, read_only, true);
    }
    iam->principals().put_principal_policy("group", "g1", "gp", document);
    iam->principals().change_group_membership("alice", "g2", true);
    iam->principals().change_group_membership("alice", "g1", true);
    iam->principals().attach_principal_policy("group", "g2", admin, true);

    const auto collected = of(user_arn);
    // Alice's own two come first, then g1's two, then g2's two. A policy reached by several routes
    // is not merged: admin and read_only each appear twice. Within g2, admin precedes read_only
    // although it was attached later; collection follows the record's list, so that order is set
    // on attaching.
    EXPECT_EQ(sources(collected.identity),
              (Sources{admin, std::string(user_arn) + "/p", read_only,
                       "arn:aws:iam::123456789012:group/g1/gp", admin, read_only}));
    EXPECT_EQ(collected.identity[1].document, document);
    // An assertion that stops the test, because the next line reads element 0.
    ASSERT_EQ(collected.boundary.size(), 1u);
    EXPECT_EQ(collected.boundary[0].source, lambda_role);

    // A group reached by its own ARN: its policies only, no members, no boundary.
    const auto group = of("arn:aws:iam::123456789012:group/g1");
    EXPECT_EQ(sources(group.identity),
              (Sources{read_only, "arn:aws:iam::123456789012:group/g1/gp"}));
    EXPECT_TRUE(group.boundary.empty());
}

TEST_F(CollectTest, MembershipCountsFromEitherSide) {
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    iam->principals().create_principal("group", "listed", "/", {}, std::nullopt);
    iam->principals().create_principal("group", "named", "/", {}, std::nullopt);
    iam->principals().create_principal("group", "neither", "/", {}, std::nullopt);
    for (const char* group : {"listed", "named", "neither"}) {
        iam->principals().attach_principal_policy("group", group, read_only, true);
    }
    // The group lists alice while her own record does not name it; the edit below sets up the
    // opposite case with "named".
    edit_group("listed", [](models::iam::Group& group) { group.users = {"alice"}; });
    edit_user("alice", [](models::iam::User& user) {
        user.groups = {"named"};
        user.permissions_boundary = admin;
    });
    const auto collected = of(user_arn);
    // One read_only from "listed" and one from "named"; a third would mean that "neither" had been
    // counted.
    EXPECT_EQ(collected.identity.size(), 2u);
    ASSERT_EQ(collected.boundary.size(), 1u);
    EXPECT_EQ(collected.boundary[0].source, admin);
}

// The record is written directly, so its attached list keeps the order given here, with
// lambda_role ahead of admin, and the result has to keep it too. Inline policies are given as b, a
// and expected as a, b, in name order.
TEST_F(CollectTest, ARolesAttachedInlineAndBoundary) {
    iam->catalog().transact([](catalog::IamState& state) {
        models::iam::Role role;
        role.name = "runner";
        role.arn = "arn:aws:iam::123456789012:role/runner";
        role.attached = {lambda_role, admin};
        role.inline_policies = {{"b", document}, {"a", document}};
        state.roles.put("runner", role);
        // The boundary goes into the metadata section under the same name as the role, which is
        // where collection looks for it.
        state.role_metadata.put("runner", {{"permissions_boundary", read_only}});
    });
    const auto collected = of("arn:aws:iam::123456789012:role/runner");
    EXPECT_EQ(sources(collected.identity),
              (Sources{lambda_role, admin, "arn:aws:iam::123456789012:role/runner/a",
                       "arn:aws:iam::123456789012:role/runner/b"}));
    EXPECT_EQ(sources(collected.boundary), Sources{read_only});
}

TEST_F(CollectTest, Failures) {
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    iam->principals().attach_principal_policy("user", "alice", read_only, true);
    // Differs from the stored ARN only in the capital A: ARNs are matched exactly, including case.
    const auto unknown = error_of([&] { of("arn:aws:iam::123456789012:user/Alice"); });
    EXPECT_EQ(unknown.code, "NoSuchEntity");
    EXPECT_EQ(unknown.message, "Policy source does not exist");
    EXPECT_EQ(unknown.status, 404);

    // Removes the policy but leaves alice's attachment to it, so her ARN still resolves and the
    // failure comes from looking up the attached policy.
    iam->catalog().transact([](catalog::IamState& state) { state.policies.erase(read_only); });
    const auto deleted = error_of([&] { of(user_arn); });
    EXPECT_EQ(deleted.code, "InvalidInput");
    EXPECT_EQ(deleted.message, "Attached policy was not found");
    EXPECT_EQ(deleted.status, 400);
}

// Each policy as its source and text, identity policies first.
std::vector<std::string> listed(const PrincipalPolicies& collected) {
    std::vector<std::string> out;
    for (const auto* list : {&collected.identity, &collected.boundary}) {
        for (const auto& policy : *list) out.push_back(policy.source + " " + policy.document);
    }
    return out;
}

// The policies a collection gives, or its failure.
template <class Collect>
std::vector<std::string> outcome(Collect run) {
    // A failure becomes a one-element list, so two runs that fail with the same code and message
    // compare equal, and a failure on one side only shows up as a difference.
    try {
        return run();
    } catch (const AwsError& error) {
        return {"failed: " + error.code + " " + error.message};
    }
}

// Users, groups and memberships change through the directory; after each change the installed
// index collects exactly what the walk over the whole state does, failures included.
TEST_F(CollectTest, TheIndexAgreesWithAWalkOverTheStateThroughChanges) {
    const auto user = [](const std::string& name) {
        return "arn:aws:iam::123456789012:user/" + name;
    };
    const auto group = [](const std::string& name) {
        return "arn:aws:iam::123456789012:group/" + name;
    };
    // Includes ARNs that do not resolve at first or at all, such as dave and nobody, so that
    // failures are compared at each step as well.
    const std::vector<std::string> arns = {user("alice"), user("bob"),   user("carol"),
                                           user("dave"),  group("g1"),   group("g2"),
                                           group("g3"),   user("nobody")};
    const auto agree = [&](const char* step) {
        SCOPED_TRACE(step);
        const auto state = iam->catalog().snapshot();
        // Without an installed index, collect would build a new one from the state, and the
        // comparison would no longer test the index kept by the catalog.
        ASSERT_NE(state->index, nullptr);
        for (const auto& arn : arns) {
            SCOPED_TRACE(arn);
            EXPECT_EQ(outcome([&] { return listed(collect(*state, arn)); }),
                      outcome([&] { return listed(test_support::scanned_policies(*state, arn)); }));
        }
    };

    for (const char* name : {"alice", "bob", "carol"}) {
        iam->principals().create_principal("user", name, "/", {}, std::nullopt);
    }
    iam->principals().put_user_boundary("alice", lambda_role);
    iam->principals().attach_principal_policy("user", "alice", admin, true);
    iam->principals().put_principal_policy("user", "carol", "own", document);
    for (const char* name : {"g3", "g1", "g2"}) {
        iam->principals().create_principal("group", name, "/", {}, std::nullopt);
        iam->principals().put_principal_policy("group", name, "inline", document);
    }
    iam->principals().attach_principal_policy("group", "g1", read_only, true);
    iam->principals().attach_principal_policy("group", "g2", admin, true);
    iam->principals().change_group_membership("alice", "g1", true);
    iam->principals().change_group_membership("alice", "g2", true);
    iam->principals().change_group_membership("bob", "g2", true);
    agree("created");
    // Checked against a written-out list too, so that agreement between the two methods is not the
    // only evidence: bob is in g2 alone at this point.
    EXPECT_EQ(sources(collect(*iam->catalog().snapshot(), user("bob")).identity),
              (Sources{admin, group("g2") + "/inline"}));

    iam->principals().change_group_membership("alice", "g1", false);
    iam->principals().change_group_membership("bob", "g3", true);
    agree("memberships moved");

    // Carol gets g3 through the group's list only and alice through her own list only, so the
    // index has to combine both directions.
    edit_group("g3", [](models::iam::Group& record) { record.users.push_back("carol"); });
    edit_user("alice", [](models::iam::User& record) { record.groups.push_back("g3"); });
    agree("listed on one side only");

    // Bob leaves both groups before being deleted, so no member list names him when the same name
    // is created again below.
    iam->principals().change_group_membership("bob", "g2", false);
    iam->principals().change_group_membership("bob", "g3", false);
    iam->principals().delete_principal("user", "bob");
    agree("deleted");
    iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    agree("created again");
    // A new user under a used name must not inherit policies or memberships from the deleted one.
    EXPECT_TRUE(collect(*iam->catalog().snapshot(), user("bob")).identity.empty());

    iam->principals().update_principal("user", "carol", std::string("dave"), std::nullopt);
    // Alice and g2 still have admin attached, so collecting either has to end in the same
    // "Attached policy was not found" failure in both methods.
    iam->catalog().transact([](catalog::IamState& state) { state.policies.erase(admin); });
    agree("renamed, and a policy gone");
}

// A stored policy is read when its record is stored and then shared by every later state
// while that record stands: decisions get the reading, not the text to read again.
TEST_F(CollectTest, PoliciesAreReadWhenStoredAndKeptWhileTheirRecordStands) {
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    iam->principals().attach_principal_policy("user", "alice", read_only, true);
    iam->principals().put_principal_policy("user", "alice", "p", document);
    // Returns the addresses of the compiled readings, in collection order. Equal addresses show
    // that a reading is shared, which comparing the texts could not.
    const auto readings = [&] {
        const auto collected = collect(*iam->catalog().snapshot(), user_arn);
        std::vector<const void*> out;
        for (const auto& policy : collected.identity) {
            EXPECT_NE(policy.reading, nullptr) << policy.source;
            out.push_back(policy.reading.get());
        }
        return out;
    };
    const auto first = readings();
    // One reading for the attached managed policy and one for the inline policy "p".
    ASSERT_EQ(first.size(), 2u);
    // Changes another user twice. Alice's record is untouched, so both of her readings have to be
    // the same objects afterwards.
    iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    iam->principals().tag_user("bob", {{"k", "v"}});
    EXPECT_EQ(readings(), first);

    // The added space leaves the JSON meaning the same but makes the stored text different, which
    // the last check can see.
    iam->principals().put_principal_policy("user", "alice", "p", std::string(document) + " ");
    const auto changed = readings();
    // Alice's record was replaced, yet this reading stays: it belongs to the managed policy's own
    // entry, and her entry holds only the ARN.
    EXPECT_EQ(changed[0], first[0]);
    EXPECT_NE(changed[1], first[1]);
    EXPECT_EQ(collect(*iam->catalog().snapshot(), user_arn).identity[1].document,
              std::string(document) + " ");
}

}  // namespace
}  // namespace quoravin::services::iam::evaluation::principal
