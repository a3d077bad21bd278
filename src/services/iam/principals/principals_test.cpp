/*
 * Exercises the life of users and groups through the Iam object: creation, lookup, rename, move,
 * listing and deletion, and then two helpers directly. Much of the attention goes to consistency,
 * because a user's name, ARN and memberships are repeated in groups, credentials and account
 * settings and must change together. Some tests write to the catalog state in a transaction to set
 * up conditions such as one-sided memberships, and then call the public operation. Results are
 * often read through a newly opened object on the same store, which shows that they were stored.
 */
#include "services/iam/principals/principals.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/principals/lifecycle.hpp"
#include "test_support/iam_records.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::services::iam::principals {
namespace {

using models::tag::Tag;
using nlohmann::json;
using test_support::error_of;
using Names = std::vector<std::string>;

constexpr const char* admin_policy = "arn:aws:iam::aws:policy/AdministratorAccess";

// The order of the records is kept, so a comparison with a list of names also checks the sorting.
Names names_of(const std::vector<json>& records) {
    Names out;
    for (const auto& record : records) out.push_back(record.at("name"));
    return out;
}

class PrincipalsTest : public ::testing::Test {
  protected:
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();

    // Creates with no tags and no boundary, and returns the record as JSON, from which tests take
    // the generated id and ARN.
    json user(const std::string& name, const std::string& path = "/") {
        return iam->principals().create_principal("user", name, path, {}, std::nullopt);
    }
    json group(const std::string& name, const std::string& path = "/") {
        return iam->principals().create_principal("group", name, path, {}, std::nullopt);
    }
};

TEST_F(PrincipalsTest, CreatedRecordsAreStoredWhole) {
    const auto alice =
        iam->principals().create_principal("user", "alice", "/eng/", {{"Team", "a"}, {"Env", ""}}, admin_policy);
    // The record is compared whole, id and creation time included, so this holds only while the
    // fixture gives predictable ids and a fixed time. The path becomes part of the ARN, and a tag
    // with an empty value is kept.
    const json expected_user = {
        {"name", "alice"},
        {"path", "/eng/"},
        {"id", "AIDA" + std::string(16, '0') + "1"},
        {"arn", "arn:aws:iam::123456789012:user/eng/alice"},
        {"created", "2026-03-14T15:09:26.250+00:00"},
        {"tags", {{{"key", "Team"}, {"value", "a"}}, {{"key", "Env"}, {"value", ""}}}},
        {"attached", json::array()},
        {"inline", json::object()},
        {"groups", json::array()},
        {"permissions_boundary", admin_policy},
    };
    EXPECT_EQ(alice, expected_user);
    const auto admins = group("admins");
    // Users and groups draw on one sequence of ids: the user took 1, so the group gets 2 behind
    // its own prefix.
    EXPECT_EQ(admins.at("id"), "AGPA" + std::string(16, '0') + "2");
    EXPECT_EQ(admins.at("arn"), "arn:aws:iam::123456789012:group/admins");
    EXPECT_EQ(admins.at("users"), json::array());
    // A group has no such key at all, whereas a user without a boundary has it with a null value.
    EXPECT_FALSE(admins.contains("permissions_boundary"));

    const auto reopened = stored.open();
    EXPECT_EQ(reopened->principals().principal("user", "alice"), expected_user);
    EXPECT_EQ(reopened->principals().principal("group", "admins"), admins);
}

TEST_F(PrincipalsTest, NamesDifferingOnlyInCaseCollide) {
    user("alice");
    // Creation ignores case when it looks for a taken name, and the message repeats the name as it
    // was asked for.
    const auto taken = error_of([&] { user("Alice"); });
    EXPECT_EQ(taken.code, "EntityAlreadyExists");
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.message, "user with name Alice already exists.");
    // A lookup needs the exact case, so "ALICE" is not found although it could not be created
    // either.
    const auto missing = error_of([&] { iam->principals().principal("user", "ALICE"); });
    EXPECT_EQ(missing.code, "NoSuchEntity");
    EXPECT_EQ(missing.message, "The user with name ALICE cannot be found.");
    // A group may share a user's name; and a user may change the case of its own name.
    group("alice");
    user("bob");
    EXPECT_EQ(error_of([&] { iam->principals().update_principal("user", "bob", "ALICE", std::nullopt); }).code,
              "EntityAlreadyExists");
    // The membership is made before the rename, so the group's list of users holds the old name
    // and has to be rewritten.
    iam->principals().change_group_membership("alice", "alice", true);
    iam->principals().update_principal("user", "alice", "Alice", std::nullopt);
    const auto renamed = stored.open()->principals().principal("user", "Alice");
    EXPECT_EQ(renamed.at("arn"), "arn:aws:iam::123456789012:user/Alice");
    EXPECT_EQ(iam->principals().principal("group", "alice").at("users"), json{"Alice"});
    // The rename moves the record to the new key, and the old spelling no longer finds it.
    EXPECT_EQ(error_of([&] { iam->principals().principal("user", "alice"); }).code, "NoSuchEntity");
}

TEST_F(PrincipalsTest, PathChangeRewritesTheArnAndReferences) {
    const auto created = user("carol", "/a/");
    const std::string old_arn = created.at("arn");
    // Plants references to the user in two other sections: a credential with the user's name and
    // id, and a setting that holds the name in a nested object and the ARN in a list. The entry
    // "other" must stay as it is.
    iam->catalog().transact([&](catalog::IamState& state) {
        state.credentials.put("AKIA1",
                              test_support::credential("access", "AKIA1", "carol",
                                                       created.at("id").get<std::string>()));
        state.account_settings.put(
            "mfa:root", {{"nested", {{"UserName", "carol"}}}, {"owners", {old_arn, "other"}}});
    });
    // With no new name given, only the path and the ARN built from it change; the id and the
    // creation time must stay.
    iam->principals().update_principal("user", "carol", std::nullopt, "/b/");
    auto moved = iam->principals().principal("user", "carol");
    EXPECT_EQ(moved.at("arn"), "arn:aws:iam::123456789012:user/b/carol");
    EXPECT_EQ(moved.at("path"), "/b/");
    EXPECT_EQ(moved.at("id"), created.at("id"));
    EXPECT_EQ(moved.at("created"), created.at("created"));

    // The owner entry started as the ARN under "/a/" with the name carol. It has to follow the
    // move and then this rename to end as "user/b/dave".
    iam->principals().update_principal("user", "carol", "dave", std::nullopt);
    stored.open()->catalog().read([&](const catalog::IamState& state) {
        EXPECT_EQ(state.credentials.find("AKIA1")->user_name, "dave");
        EXPECT_EQ(*state.account_settings.find("mfa:root"),
                  (json{{"nested", {{"UserName", "dave"}}},
                        {"owners", {"arn:aws:iam::123456789012:user/b/dave", "other"}}}));
    });
}

TEST_F(PrincipalsTest, RenamingAGroupRewritesEveryUsersList) {
    group("ops");
    user("u1");
    user("u2");
    iam->principals().change_group_membership("u1", "ops", true);
    iam->catalog().transact([](catalog::IamState& state) {
        // The user names the group, but the group does not list the user. A rename that followed
        // only the group's own list would miss this entry.
        state.users.edit("u2")->groups = {"zeta", "ops"};  // not a member by the group's list
    });
    iam->principals().update_principal("group", "ops", "Ops", "/teams/");
    EXPECT_EQ(iam->principals().principal("user", "u1").at("groups"), json{"Ops"});
    // The list was stored as "zeta", "ops" and comes back in byte order with the new name, "Ops"
    // first.
    EXPECT_EQ(iam->principals().principal("user", "u2").at("groups"), (json{"Ops", "zeta"}));
    EXPECT_EQ(iam->principals().principal("group", "Ops").at("arn"),
              "arn:aws:iam::123456789012:group/teams/Ops");
}

TEST_F(PrincipalsTest, ListingByPathPrefix) {
    user("beth", "/div/");
    user("Amy", "/div/sub/");
    user("bob", "/other/");
    user("Zed", "/div/");
    // The prefix "/div/" also covers "/div/sub/" but not "/other/". The names are in byte order,
    // so "Zed" comes before "beth".
    EXPECT_EQ(names_of(iam->principals().principals("user", "/div/")), (Names{"Amy", "Zed", "beth"}));
    EXPECT_EQ(names_of(iam->principals().principals("user", "/")).size(), 4u);
    EXPECT_TRUE(iam->principals().principals("group", "/").empty());
    // A prefix is checked as a path and needs its closing slash, so "/div" is an error and not a
    // wider search.
    const auto error = error_of([&] { iam->principals().principals("user", "/div"); });
    EXPECT_EQ(error.code, "ValidationError");
    EXPECT_EQ(error.message, "Invalid IAM path");
    EXPECT_EQ(error_of([&] { iam->principals().principals("role", "/"); }).message,
              "Invalid IAM principal type");
}

TEST_F(PrincipalsTest, BadInputIsRefusedAndChangesNothing) {
    group("taken");
    std::vector<Tag> fifty_one;
    // The keys all differ, so the list is refused for its length and not for a repeated key.
    for (int i = 0; i < 51; ++i) fifty_one.push_back({"k" + std::to_string(i), "v"});
    struct Case {
        // Each call is held back as a function, so it runs in the loop below, where its error can
        // be caught and matched to its row.
        std::function<void()> call;
        std::string code, message;
        int status;
    };
    // The first rows cover a space, bytes outside ASCII, and 65 characters, one more than a user
    // name may have.
    const std::vector<Case> cases = {
        {[&] { user("with space"); }, "ValidationError", "Invalid IAM entity name", 400},
        {[&] { user("caf\xc3\xa9"); }, "ValidationError", "Invalid IAM entity name", 400},
        {[&] { user(std::string(65, 'u')); }, "ValidationError", "Invalid IAM entity name", 400},
        {[&] { user("u", "/div"); }, "ValidationError", "Invalid IAM path", 400},
        {[&] { iam->principals().create_principal("user", "u", "/", fifty_one, std::nullopt); }, "InvalidInput",
         "Invalid IAM tags", 400},
        {[&] {
             // An IAM policy ARN has an empty region, so the one given here makes it malformed.
             iam->principals().create_principal("user", "u", "/", {},
                                   "arn:aws:iam:us-east-1:123456789012:policy/p");
         },
         "ValidationError", "Invalid IAM policy ARN", 400},
        {[&] {
             // The format of the ARN is checked even for a group, and before the rule that groups
             // cannot have a boundary. A later row with a valid ARN reaches that rule.
             iam->principals().create_principal("group", "g", "/", {},
                                   "arn:aws:iam:us-east-1:123456789012:policy/p");
         },
         "ValidationError", "Invalid IAM policy ARN", 400},
        {[&] {
             iam->principals().create_principal("user", "u", "/", {},
                                   "arn:aws:iam::aws:policy/aws-service-role/X");
         },
         "PolicyNotAttachable", "Service-linked role policies cannot be attached to principals",
         400},
        // The name check comes before the boundary check of a group.
        {[&] { iam->principals().create_principal("group", "TAKEN", "/", {}, admin_policy); },
         "EntityAlreadyExists", "group with name TAKEN already exists.", 409},
        {[&] { iam->principals().create_principal("group", "g", "/", {}, admin_policy); }, "InvalidInput",
         "Groups cannot have permissions boundaries", 400},
        {[&] {
             // This ARN is well formed but names no stored policy, so the answer is 404 and not
             // 400.
             iam->principals().create_principal("user", "u", "/", {}, "arn:aws:iam::123456789012:policy/none");
         },
         "NoSuchEntity",
         "The policy with name arn:aws:iam::123456789012:policy/none cannot be found.", 404},
        {[&] { iam->principals().update_principal("group", "nobody", std::nullopt, std::nullopt); },
         "NoSuchEntity", "The group with name nobody cannot be found.", 404},
        {[&] { iam->principals().update_principal("group", "taken", std::nullopt, "/x"); }, "ValidationError",
         "Invalid IAM path", 400},
    };
    for (const auto& c : cases) {
        // The trace adds the expected message to a failure, which tells the rows apart.
        SCOPED_TRACE(c.message);
        const auto error = error_of(c.call);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, c.status);
    }
    // Only the group made at the start is left, so none of the refused creations stored a record.
    stored.open()->catalog().read([](const catalog::IamState& state) {
        EXPECT_TRUE(state.users.empty());
        EXPECT_EQ(state.groups.size(), 1u);
    });
}

TEST_F(PrincipalsTest, AccountLimitComesBeforeTheNameCheck) {
    iam->catalog().transact([](catalog::IamState& state) {
        // With 5000 users in the state, one more is refused.
        for (int i = 0; i < 5000; ++i) {
            models::iam::User filler;
            filler.name = "u" + std::to_string(i);
            state.users.put(filler.name, filler);
        }
    });
    // The name "u1" is also taken, so the error could be either of two, and the limit must win.
    const auto error = error_of([&] { user("u1"); });
    EXPECT_EQ(error.code, "LimitExceeded");
    EXPECT_EQ(error.message, "IAM principal account limit exceeded");
    EXPECT_EQ(error.status, 409);
    // Users do not count towards the limit of groups, nor do their names block a group's name.
    EXPECT_NO_THROW(group("u1"));
}

TEST_F(PrincipalsTest, DeletionWaitsForDependentsAndClearsStaleMemberships) {
    user("erin");
    group("devs");
    iam->principals().attach_principal_policy("group", "devs", admin_policy, true);
    iam->principals().change_group_membership("erin", "devs", true);
    // The membership alone blocks the deletion of the user. The group has both a member and an
    // attached policy, so it is refused as well.
    const auto conflict = error_of([&] { iam->principals().delete_principal("user", "erin"); });
    EXPECT_EQ(conflict.code, "DeleteConflict");
    EXPECT_EQ(conflict.message, "Cannot delete IAM principal while dependents exist");
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(error_of([&] { iam->principals().delete_principal("group", "devs"); }).code, "DeleteConflict");

    // A group list that still names the user once the user's own list is empty.
    iam->catalog().transact(
        [](catalog::IamState& state) { state.users.edit("erin")->groups.clear(); });
    iam->catalog().transact([](catalog::IamState& state) {
        // The name "erin-other" only begins with the user's name and the id is a different one, so
        // this credential must not hold up the deletion.
        state.credentials.put(
            "AKIA2", test_support::credential("access", "AKIA2", "erin-other", "AIDA-other"));
    });
    // The user's own list is empty, so nothing blocks the deletion, but the group still lists the
    // name and must lose it.
    iam->principals().delete_principal("user", "erin");
    EXPECT_EQ(stored.open()->principals().principal("group", "devs").at("users"), json::array());
    // A new user under the old name must not inherit anything. If the group had kept the name, the
    // administrator policy attached to it could reach this user, so the check is made on the
    // memberships and on the collected identity policies.
    const auto again = user("erin");
    EXPECT_TRUE(iam->principals().groups_for_user("erin").empty());
    iam->catalog().read([&](const catalog::IamState& state) {
        EXPECT_TRUE(evaluation::principal::collect(state, again.at("arn").get<std::string>())
                        .identity.empty());
    });

    iam->catalog().transact([](catalog::IamState& state) {
        // The id belongs to no user created here, but the name matches, and that is enough to
        // block the deletion.
        state.credentials.put("AKIA3", test_support::credential("ssh", "AKIA3", "erin", "AIDA-x"));
    });
    EXPECT_EQ(error_of([&] { iam->principals().delete_principal("user", "erin"); }).code, "DeleteConflict");
    EXPECT_EQ(error_of([&] { iam->principals().delete_principal("user", "nobody"); }).status, 404);
}

TEST(PrincipalLifecycle, References) {
    const json credential = {{"kind", "mfa"},
                             {"holders", {{{"Username", "ann"}}, {{"user_id", "AIDA1"}}}}};
    // The match is on the id alone, found in an object inside an array, so the search goes through
    // nested values and needs no matching name.
    EXPECT_TRUE(lifecycle::references(credential, "nobody", "AIDA1"));
    EXPECT_FALSE(lifecycle::references(credential, "ann", "AIDA2"));  // "Username" is no name
    // A plain "id" key is the record's own id and does not count as a reference to a user.
    EXPECT_FALSE(lifecycle::references(json{{"id", "AIDA1"}}, "ann", "AIDA1"));
    EXPECT_TRUE(lifecycle::references(json{{"user", "ann"}}, "ann", ""));
    // Names in references are compared with case, unlike names at creation.
    EXPECT_FALSE(lifecycle::references(json{{"user", "Ann"}}, "ann", ""));
}

// A name is taken by a key equal to it once ASCII letters are lower-cased, among many keys that
// share its prefixes in every case, and never by the key a rename starts from.
TEST(NameTaken, FindsEveryCaseVariantAndOnlyThose) {
    catalog::Records records;
    // Several keys are near misses: "alicf" differs in the last letter, "al1ce" has a digit in the
    // middle, and "ALICE-2" continues past a full match.
    for (const char* key : {"Alice", "alicf", "ALICE-2", "al1ce", "bob", "b0B", "x-Y_z.9"}) {
        records.put(key, json::object());
    }
    // These 500 keys begin with the same four letters as "alice" in mixed case, so the search
    // meets many keys under a shared prefix. They end at 499, which is why "aLIC42" is taken below
    // and "alic500" is free.
    for (int n = 0; n < 500; ++n) records.put("aLiC" + std::to_string(n), json::object());
    struct Case {
        const char* name;
        const char* except;
        bool taken;
    };
    // With "Alice" excepted, "alice" is free, because the only key that matches is the one being
    // renamed. The name "bo" is merely the beginning of other keys and is free as well. Digits and
    // punctuation have one form only, so they must match exactly.
    for (const auto& [name, except, taken] : std::vector<Case>{{"alice", "", true},
                                                               {"ALICE", "", true},
                                                               {"Alice", "", true},
                                                               {"alice", "Alice", false},
                                                               {"alicE-2", "", true},
                                                               {"alicd", "", false},
                                                               {"aLIC42", "", true},
                                                               {"alic500", "", false},
                                                               {"B0b", "", true},
                                                               {"bo", "", false},
                                                               {"X-y_Z.9", "", true},
                                                               {"al1cE", "", true}}) {
        SCOPED_TRACE(std::string(name) + " except " + except);
        EXPECT_EQ(name_taken(records, name, except), taken);
        // A plain scan of every key with same_name gives the answer a second way. The prefix
        // search in name_taken must agree with it in each case.
        bool scanned = false;
        for (const auto& [key, record] : records) {
            scanned = scanned || (key != except && same_name(key, name));
        }
        EXPECT_EQ(scanned, taken);
    }
}

}  // namespace
}  // namespace quoravin::services::iam::principals
