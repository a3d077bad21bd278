/*
 * Tests managed policies at two levels: the ARN classifiers and usage counts run on plain values
 * and a hand-built state, and the rest drives an opened Iam through its components. The fixture
 * gives each of those tests its own store, and the helpers build small policies whose ARNs and
 * documents are known beforehand. The tests follow a policy from creation through versions, uses
 * and listings to deletion, and check refused calls by their exact error and by the unchanged
 * catalog. The last one closes and reopens the store to show that the versions persist.
 */
#include "services/iam/policies/policies.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support/error_of.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/catalog/principal_index.hpp"
#include "services/iam/policies/policy_versions.hpp"
#include "test_support/sized_policy.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::services::iam::policies {
namespace {

using directory::Iam;
using nlohmann::json;
using test_support::error_of;

constexpr const char* admin = "arn:aws:iam::aws:policy/AdministratorAccess";
// This is the ARN that new_policy("Readers") produces with its default path "/team/", so tests can
// name the policy without keeping the reply of create_policy.
constexpr const char* readers = "arn:aws:iam::123456789012:policy/team/Readers";

// The action is pasted in without escaping, so it must be plain text. Equal actions give equal
// documents, which lets a test recognise a version by calling allow() again with the same action.
std::string allow(const char* action) {
    return std::string(R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":")") +
           action + R"(","Resource":"*"}]})";
}

// A valid request that grants iam:ListUsers; tests change one field of it to reach one particular
// error.
NewPolicy new_policy(std::string name, std::string path = "/team/") {
    NewPolicy input;
    input.name = std::move(name);
    input.path = std::move(path);
    input.document = allow("iam:ListUsers");
    return input;
}

class ManagedPoliciesTest : public ::testing::Test {
  protected:
    // Declared before `iam`, whose initializer opens it. The store outlives any one Iam, so a test
    // can reset `iam` and open the same store again.
    test_support::StoredIam stored;
    std::shared_ptr<Iam> iam = stored.open();

    // The ARNs that a selection yields, in the order the listing gives them. The limit of 1000 is
    // far above the few policies in these tests, so a single page holds them all.
    std::vector<std::string> listed(Selection selection) {
        std::vector<std::string> out;
        for (const auto& view : iam->policies().policies_page(selection, "ListPolicies", "", {}, 1000).items) {
            out.push_back(view.policy.arn);
        }
        return out;
    }
};

TEST(PolicyKindsTest, Classifiers) {
    struct Case {
        const char* arn;
        bool aws;
        bool service_role;
    };
    // What counts is the place of "aws" in the ARN, not that the text occurs. The third ARN
    // contains ":aws:policy/aws-service-role/" but belongs to account 123456789012, so it is
    // neither kind. The partition may differ, as "aws-cn" shows, and an ARN cut off before its
    // policy part is not AWS managed.
    for (const auto& c : std::vector<Case>{
             {"arn:aws:iam::123456789012:policy/Readers", false, false},
             {"arn:aws:iam::123456789012:policy/aws-service-role/X", false, false},
             {"arn:aws:iam::123456789012:policy/x:aws:policy/aws-service-role/X", false, false},
             {"arn:aws:iam::aws:policy/AdministratorAccess", true, false},
             {"arn:aws:iam::aws:policy/service-role/AWSLambdaRole", true, false},
             {"arn:aws:iam::aws:policy/aws-service-role/AWSSupportServiceRolePolicy", true, true},
             {"arn:aws-cn:iam::aws:policy/aws-service-role/X", true, true},
             {"arn:aws:iam::aws", false, false},
             {"aws", false, false},
         }) {
        SCOPED_TRACE(c.arn);
        EXPECT_EQ(aws_managed(c.arn), c.aws);
        EXPECT_EQ(service_role_policy(c.arn), c.service_role);
    }
}

// Builds a state by hand in which each ARN is held in several ways, then checks that the one-ARN
// functions and the map from a single pass give the same numbers.
TEST(PolicyKindsTest, AttachmentCounts) {
    catalog::IamState state;
    models::iam::Role role;
    role.name = "app";
    // The repeated ARN checks that a principal counts once: this role adds 1 to readers and 1 to
    // admin.
    role.attached = {readers, readers, admin};
    state.roles.put("app", role);
    models::iam::User alice;
    alice.name = "alice";
    alice.attached = {readers, readers};
    // A boundary is not an attachment, so this adds to the boundaries of admin and leaves its
    // attachments alone.
    alice.permissions_boundary = admin;
    state.users.put("alice", alice);
    models::iam::User bob;
    bob.name = "bob";
    bob.permissions_boundary = readers;
    state.users.put("bob", bob);
    models::iam::Group devs;
    devs.name = "devs";
    devs.attached = {admin, "arn:aws:iam::aws:policy/ReadOnlyAccess"};
    state.groups.put("devs", devs);
    // A role's boundary is read from its metadata entry, while a user's is a field of the user
    // record; both must reach the same count.
    state.role_metadata.put("app", json{{"permissions_boundary", readers}});
    const auto counts = usage_counts(state);
    struct Case {
        const char* arn;
        std::size_t attachments;
        std::size_t boundaries;
    };
    // readers is attached by app and alice and is the boundary of bob and app, giving 2 and 2.
    // admin is attached by app and devs and is the boundary of alice, giving 2 and 1. An ARN that
    // nobody holds gives zeros, not an error.
    for (const auto& c : std::vector<Case>{{readers, 2, 2}, {admin, 2, 1}, {"arn:x", 0, 0}}) {
        SCOPED_TRACE(c.arn);
        EXPECT_EQ(attachment_count(state, c.arn), c.attachments);
        EXPECT_EQ(usage(state, c.arn).boundaries, c.boundaries);
        EXPECT_EQ(usage_of(counts, c.arn).attachments, c.attachments);
        EXPECT_EQ(usage_of(counts, c.arn).boundaries, c.boundaries);
    }
}

TEST_F(ManagedPoliciesTest, CreateReadAndDelete) {
    const auto created = iam->policies().create_policy(new_policy("Readers"));
    EXPECT_EQ(created.arn, readers);
    // The four letters of "ANPA" leave 17 characters for the rest of the id.
    EXPECT_EQ(created.id.size(), 21u);
    EXPECT_TRUE(created.id.starts_with("ANPA"));
    EXPECT_EQ(iam->policies().policy(readers), created);
    const auto view = iam->policies().policy_view(readers);
    EXPECT_EQ(view.default_version, "v1");
    // With a single version, the newest creation time is that of the policy itself.
    EXPECT_EQ(view.updated, created.created);
    // A new policy stores no version entry. The "v1" seen above is derived from the record on each
    // read, so metadata appears only once the versions change.
    EXPECT_EQ(iam->catalog().read([](const auto& state) { return state.policy_metadata.size(); }),
              0u);
    // The same name elsewhere is another policy.
    EXPECT_EQ(iam->policies().create_policy(new_policy("Readers", "/")).arn,
              "arn:aws:iam::123456789012:policy/Readers");
    iam->policies().delete_policy(readers);
    EXPECT_EQ(error_of([&] { iam->policies().policy(readers); }).code, "NoSuchEntity");
}

// Each call must fail with the exact code, message and status and leave the catalog equal to the
// snapshot taken before the first case. The existing Readers policy is there for the cases about
// duplicates, its default version and an unknown version.
TEST_F(ManagedPoliciesTest, BadInputIsRefusedAndChangesNothing) {
    iam->policies().create_policy(new_policy("Readers"));
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    const auto before = iam->catalog().snapshot();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* code;
        const char* message;
        int status;
    };
    // Starts from a valid policy under an unused name and applies one change, so the error can
    // only come from that change.
    auto with = [](auto change) {
        auto input = new_policy("Other");
        change(input);
        return input;
    };
    // Several cases sit just past a limit or test an order of checks. The name has 129 characters
    // where 128 are allowed. Two cases pass both a bad ARN and the bad id "v01": policy_version
    // reports the id, delete_policy_version the ARN. The scope "aws" fails because the match is
    // case-sensitive.
    const std::vector<Case> cases{
        {"name", [&] { iam->policies().create_policy(with([](auto& p) { p.name = std::string(129, 'a'); })); },
         "ValidationError", "Invalid IAM entity name", 400},
        {"path with a colon",
         [&] { iam->policies().create_policy(with([](auto& p) { p.path = "/x:aws:policy/"; })); },
         "ValidationError", "Invalid IAM path", 400},
        {"path without the closing slash",
         [&] { iam->policies().create_policy(with([](auto& p) { p.path = "/team"; })); }, "ValidationError",
         "Invalid IAM path", 400},
        {"document over 6144",
         [&] {
             // One more than max_policy_document, the smallest size that must be refused.
             iam->policies().create_policy(
                 with([](auto& p) { p.document = test_support::identity_policy_of(6145); }));
         },
         "LimitExceeded", "Policy document exceeds size limit", 409},
        {"principal in the document",
         [&] {
             // The document is valid JSON with an otherwise ordinary statement; it is refused
             // because an identity policy may not name a principal.
             iam->policies().create_policy(with([](auto& p) {
                 p.document =
                     R"({"Statement":{"Effect":"Allow","Action":"s3:*","Resource":"*","Principal":"*"}})";
             }));
         },
         "MalformedPolicyDocument", "Invalid IAM policy document", 400},
        {"description", [&] { iam->policies().create_policy(with([](auto& p) { p.description = "\u20ac"; })); },
         "ValidationError", "Invalid IAM description", 400},
        {"same name and path", [&] { iam->policies().create_policy(new_policy("Readers")); },
         "EntityAlreadyExists", "Policy with name Readers already exists.", 409},
        {"deleting an AWS policy", [&] { iam->policies().delete_policy(admin); }, "UnmodifiableEntity",
         "AWS managed policies cannot be deleted", 400},
        {"a version on an AWS policy",
         [&] { iam->policies().create_policy_version(admin, allow("s3:*"), true); }, "UnmodifiableEntity",
         "AWS managed policies cannot be modified", 400},
        {"an AWS ARN that names nothing",
         [&] { iam->policies().delete_policy("arn:aws:iam::aws:policy/NoSuchPolicy"); }, "NoSuchEntity",
         "The policy with name arn:aws:iam::aws:policy/NoSuchPolicy cannot be found.", 404},
        {"no ARN", [&] { iam->policies().delete_policy("Readers"); }, "ValidationError",
         "Invalid IAM policy ARN", 400},
        {"version id before the ARN", [&] { iam->policies().policy_version("no arn", "v01"); },
         "ValidationError", "Invalid policy version ID", 400},
        {"ARN before the version id", [&] { iam->policies().delete_policy_version("no arn", "v01"); },
         "ValidationError", "Invalid IAM policy ARN", 400},
        {"deleting the default", [&] { iam->policies().delete_policy_version(readers, "v1"); },
         "DeleteConflict", "Cannot delete the default policy version", 409},
        {"unknown version", [&] { iam->policies().policy_version(readers, "v9"); }, "NoSuchEntity",
         "The policy version with name v9 cannot be found.", 404},
        {"scope", [&] { iam->policies().policies_page(Selection{"aws"}, "ListPolicies", "", {}, {}); },
         "InvalidParameterValue", "Invalid value for parameter Scope: aws", 400},
        {"usage filter",
         [&] {
             // The selection asks for policies in use only, which is when the usage filter has a
             // meaning.
             iam->policies().policies_page(Selection{"All", "/", true, "X"}, "ListPolicies", "", {}, {});
         },
         "ValidationError", "Invalid policy usage filter", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto error = error_of(c.call);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, c.status);
        // Compares the states by value, and after each case rather than once at the end, so a
        // stray change is reported under the case that made it.
        EXPECT_EQ(*iam->catalog().snapshot(), *before);
    }
}

// Takes and gives back each kind of use in turn. While one is held, the deletion must fail; after
// the last is given back, it must succeed.
TEST_F(ManagedPoliciesTest, DeletionWaitsForEveryUse) {
    iam->policies().create_policy(new_policy("Readers"));
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    iam->principals().create_principal("group", "devs", "/", {}, std::nullopt);
    // The role starts without a boundary, so only the "role boundary" case below gives it one.
    iam->roles().create_role_with_boundary(
        {"app", "/",
         R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","Principal":{"Service":"ec2.amazonaws.com"}}})",
         {}, std::nullopt, 3600},
        std::nullopt);
    struct Use {
        const char* what;
        std::function<void()> take;
        std::function<void()> give_back;
    };
    // Each pair must leave the policy unused again, since the cases share one catalog. The last
    // case attaches nothing: a version besides the default blocks the deletion too, with the same
    // message. It is the first version added, hence "v2".
    const std::vector<Use> uses{
        {"user", [&] { iam->principals().attach_principal_policy("user", "alice", readers, true); },
         [&] { iam->principals().attach_principal_policy("user", "alice", readers, false); }},
        {"group", [&] { iam->principals().attach_principal_policy("group", "devs", readers, true); },
         [&] { iam->principals().attach_principal_policy("group", "devs", readers, false); }},
        {"role", [&] { iam->roles().attach_role_policy("app", readers); },
         [&] { iam->roles().detach_role_policy("app", readers); }},
        {"user boundary", [&] { iam->principals().put_user_boundary("alice", readers); },
         [&] { iam->principals().put_user_boundary("alice", std::nullopt); }},
        {"role boundary", [&] { iam->roles().put_role_boundary("app", readers); },
         [&] { iam->roles().delete_role_boundary("app"); }},
        {"second version", [&] { iam->policies().create_policy_version(readers, allow("s3:*"), false); },
         [&] { iam->policies().delete_policy_version(readers, "v2"); }},
    };
    for (const auto& use : uses) {
        SCOPED_TRACE(use.what);
        use.take();
        const auto error = error_of([&] { iam->policies().delete_policy(readers); });
        EXPECT_EQ(error.code, "DeleteConflict");
        EXPECT_EQ(error.message, "Cannot delete a policy attached to entities.");
        use.give_back();
    }
    // This is the check on every give_back: a use left behind inside the loop would go unnoticed
    // there, because the next deletion is expected to fail anyway, but it would make this one
    // throw.
    iam->policies().delete_policy(readers);
    // The "second version" case stored an entry for this policy, and the deletion must take it
    // away with the record.
    EXPECT_EQ(iam->catalog().read([](const auto& state) { return state.policy_metadata.size(); }),
              0u);
    // Made again, it starts over at v1.
    iam->policies().create_policy(new_policy("Readers"));
    EXPECT_EQ(iam->policies().policy_versions(readers).size(), 1u);
    // An entry left from the deleted policy would carry next = 3 and make this "v3"; "v2" shows
    // that the numbering began afresh.
    EXPECT_EQ(iam->policies().create_policy_version(readers, allow("s3:*"), false).id, "v2");
}

// Uses one policy of each kind: alice attaches readers and has admin as her boundary, while
// Writers stays unused. Each filter can then be checked by which ARNs remain.
TEST_F(ManagedPoliciesTest, ListingsByScopePrefixAndUse) {
    iam->policies().create_policy(new_policy("Readers"));
    iam->policies().create_policy(new_policy("Writers", "/other/"));
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    iam->principals().attach_principal_policy("user", "alice", readers, true);
    iam->principals().put_user_boundary("alice", admin);
    // Listed in byte order of the ARNs, where capitals sort before small letters: "AWSStep…" comes
    // before "Admin…", and "service-role/" comes after "ReadOnly…". Adding a policy to the
    // built-in set means adding it here at its sorted place.
    const std::vector<std::string> aws{
        "arn:aws:iam::aws:policy/AWSStepFunctionsFullAccess",
        "arn:aws:iam::aws:policy/AdministratorAccess",
        "arn:aws:iam::aws:policy/ReadOnlyAccess",
        "arn:aws:iam::aws:policy/service-role/AWSLambdaBasicExecutionRole",
        "arn:aws:iam::aws:policy/service-role/AWSLambdaRole",
        "arn:aws:iam::aws:policy/service-role/AmazonECSTaskExecutionRolePolicy"};
    const std::string writers = "arn:aws:iam::123456789012:policy/other/Writers";
    // The account's policies come before the AWS ones because the digit "1" sorts before "aws",
    // and "other/" sorts before "team/".
    auto all = std::vector<std::string>{writers, readers};
    all.insert(all.end(), aws.begin(), aws.end());
    EXPECT_EQ(listed({"AWS"}), aws);
    EXPECT_EQ(listed({"Local"}), (std::vector<std::string>{writers, readers}));
    EXPECT_EQ(listed({}), all);
    EXPECT_EQ(listed({"All", "/team/"}), std::vector<std::string>{readers});
    // The prefix is matched against the path, not the name, and keeps just the three policies
    // under "/service-role/".
    EXPECT_EQ(listed({"All", "/service-role/"}),
              (std::vector<std::string>{aws[3], aws[4], aws[5]}));
    // The default filter looks at permissions, so admin, used only as a boundary, is left out; the
    // next line asks for boundaries and gets admin alone.
    EXPECT_EQ(listed({"All", "/", true}), std::vector<std::string>{readers});
    EXPECT_EQ(listed({"All", "/", true, "PermissionsBoundary"}), std::vector<std::string>{admin});
    // The filters narrow each other: the only boundary in use is AWS managed, so the local scope
    // leaves nothing.
    EXPECT_EQ(listed({"Local", "/", true, "PermissionsBoundary"}), std::vector<std::string>{});

    // Paging: each policy once, the counts beside it.
    std::vector<std::string> paged;
    std::optional<std::string> marker;
    do {
        // Eight policies at three to a page need several rounds, each starting from the marker of
        // the one before. The first round passes no marker.
        auto page = iam->policies().policies_page({}, "ListPolicies", "f", marker, 3);
        for (const auto& view : page.items) {
            paged.push_back(view.policy.arn);
            // The counts must belong to the policy beside them on whichever page it lands, so they
            // are checked for each item and not just for the two in use.
            EXPECT_EQ(view.usage.attachments, view.policy.arn == readers ? 1u : 0u);
            EXPECT_EQ(view.usage.boundaries, view.policy.arn == admin ? 1u : 0u);
        }
        marker = page.next_marker;
    } while (marker);
    // Equality with the full list shows that no policy is skipped, repeated or moved where one
    // page ends and the next begins.
    EXPECT_EQ(paged, all);
}

// Moves the default between versions and checks after each step that the document in force is the
// default version's, then that the choice survives a reopening.
TEST_F(ManagedPoliciesTest, DecisionsFollowTheDefaultVersionAcrossRestarts) {
    iam->policies().create_policy(new_policy("Readers"));
    // The record and the policy that evaluation reads both hold the default version's text.
    const auto document = [&] {
        // One snapshot serves both lookups, so the record and the index are compared as of the
        // same state. The lambda reads the fixture's `iam` at each call and so also works on the
        // instance opened later.
        const auto state = iam->catalog().snapshot();
        EXPECT_EQ(state->index->managed(readers)->document, state->policies.find(readers)->document);
        return iam->policies().policy(readers).document;
    };
    iam->policies().create_policy_version(readers, allow("iam:ListGroups"), false);
    // Adding a version without making it the default leaves the old text in force.
    EXPECT_EQ(document(), allow("iam:ListUsers"));
    const auto v3 = iam->policies().create_policy_version(readers, allow("s3:*"), true);
    EXPECT_EQ(v3.id, "v3");
    EXPECT_EQ(document(), allow("s3:*"));
    // The default can go back to an older version; v3 stays in the list.
    iam->policies().set_default_policy_version(readers, "v2");
    EXPECT_EQ(document(), allow("iam:ListGroups"));
    // Gives v4 a later creation time, so that the update date checked below can be told apart from
    // that of the default version v2.
    stored.clock->advance(std::chrono::seconds(5));
    iam->policies().create_policy_version(readers, allow("s3:GetObject"), false);
    iam->stop();
    // Lets go of the old instance before the store is opened again, so that the checks below read
    // what was stored and not what it held in memory.
    iam.reset();

    iam = stored.open();
    EXPECT_EQ(document(), allow("iam:ListGroups"));
    std::vector<std::string> ids;
    for (const auto& version : iam->policies().policy_versions(readers)) {
        // A star marks the default, so one comparison covers the ids, their order and that v2 is
        // the only default.
        ids.push_back(version.id + (version.is_default ? "*" : ""));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"v1", "v2*", "v3", "v4"}));
    const auto view = iam->policies().policy_view(readers);
    EXPECT_EQ(view.default_version, "v2");
    // The update date follows the newest version, v4, even though v2 is the default.
    EXPECT_EQ(view.updated, iam->policies().policy_version(readers, "v4").created);
    EXPECT_EQ(iam->policies().policy_update_date(readers),
              models::date_time::rfc3339(view.updated, models::date_time::Zone::Numeric));
}

}  // namespace
}  // namespace quoravin::services::iam::policies
