/*
 * Exercises the role operations against a stored IAM directory: creation, size limits, order of
 * errors, attachments, deletion, boundaries and listing. Each fixture test starts from an ordinary
 * role "app" and a planted service-linked role. Tests change the directory through its role
 * operations and reach into the catalog for state those would refuse or do not offer. Some open
 * the same store a second time, to show that a change was saved and not just held in memory.
 */
#include "services/iam/roles/roles.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support/error_of.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "test_support/refusal.hpp"
#include "test_support/sized_policy.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::services::iam::directory {
namespace {

using catalog::IamState;
using models::iam::NewRole;
using models::iam::Role;
using nlohmann::json;
using test_support::error_of;
using test_support::expect_refusal;
using test_support::Refusal;
using test_support::identity_policy_of;

// No test creates this policy or the next one, yet both can be attached: the directory already
// offers them.
constexpr const char* read_only = "arn:aws:iam::aws:policy/ReadOnlyAccess";
constexpr const char* admin = "arn:aws:iam::aws:policy/AdministratorAccess";
// Refused for its path, before any lookup.
constexpr const char* service_policy =
    "arn:aws:iam::aws:policy/aws-service-role/AWSSupportServiceRolePolicy";

// A trust policy of exactly `size` characters that are not white space, and `padding`
// characters of white space.
std::string trust_of(std::size_t size, std::size_t padding = 0) {
    // Head and tail hold no white space and make up 81 characters, so trust_of(100) adds 19
    // letters. A size below 81 would wrap the unsigned subtraction. The padding lies inside the
    // quoted principal, before the closing quote.
    const std::string head =
        R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","Principal":{"AWS":")";
    const std::string tail = R"("}}})";
    return head + std::string(size - head.size() - tail.size(), 'r') + std::string(padding, ' ') +
           tail;
}

// Input that passes each creation check as it stands, so a test that changes one field sees the
// effect of that field.
NewRole new_role(std::string name) {
    NewRole role;
    role.name = std::move(name);
    role.path = "/";
    role.assume_role_policy = trust_of(100);
    role.max_session_duration = 3600;
    return role;
}

// Expected code, message and HTTP status, shared by the tests below.
const Refusal bad_name{"ValidationError", "Invalid IAM entity name", 400};
const Refusal malformed{"MalformedPolicyDocument", "Invalid IAM policy document", 400};
const Refusal too_large{"LimitExceeded", "Policy document exceeds size limit", 409};
const Refusal unmodifiable{"UnmodifiableEntity",
                           "Service-linked roles cannot be modified with this operation", 400};
const Refusal bad_description{"ValidationError", "Invalid IAM description", 400};
const Refusal bad_duration{"ValidationError", "MaxSessionDuration must be between 3600 and 43200",
                           400};

class RolesTest : public ::testing::Test {
  protected:
    // Must be declared before `iam`: members are initialized in order of declaration, and the next
    // one opens the directory from this store.
    test_support::StoredIam stored;
    std::shared_ptr<Iam> iam = stored.open();

    // Makes two roles, which draws the first two ids; the expected id in the creation test depends
    // on that.
    void SetUp() override {
        iam->roles().create_role_with_boundary(new_role("app"), std::nullopt);
        // Only the service-linked role operations make these; planted as they would store it.
        iam->catalog().transact([&](IamState& state) {
            // role_from checks nothing, so it accepts the path that create_role_with_boundary
            // refuses.
            auto linked = new_role("AWSServiceRoleForSupport");
            linked.path = "/aws-service-role/support.amazonaws.com/";
            Role role = iam->roles().role_from(std::move(linked));
            // The role holds one policy, and the tests for service-linked roles use a different
            // one, `admin`.
            role.attached.push_back(read_only);
            state.roles.put(role.name, role);
        });
    }

    // Has to match the name planted in SetUp.
    std::string linked() const { return "AWSServiceRoleForSupport"; }
};

TEST_F(RolesTest, CreationStoresTheRoleAndItsBoundaryAndSurvivesAReopening) {
    auto input = new_role("svc");
    input.path = "/a/b/";
    input.description = "";
    // One tag has an empty value, to show that it is stored like any other.
    input.tags = {{"team", "a"}, {"env", ""}};
    input.max_session_duration = 7200;
    const auto role = iam->roles().create_role_with_boundary(input, std::string(read_only));
    EXPECT_EQ(role.arn, "arn:aws:iam::123456789012:role/a/b/svc");
    // The third id: SetUp drew the two before it.
    EXPECT_EQ(role.id, "AROA00000000000000003");
    EXPECT_EQ(role.created, stored.clock->now());
    // An empty description is kept apart from no description.
    EXPECT_EQ(role.description, std::optional<std::string>(""));
    EXPECT_TRUE(role.attached.empty());

    // A second directory opened on the same store, so what it returns was saved by the first.
    const auto reopened = stored.open();
    EXPECT_EQ(reopened->roles().role("svc"), role);
    EXPECT_EQ(reopened->roles().role_view("svc").boundary, std::optional<std::string>(read_only));
    EXPECT_EQ(reopened->roles().role_view("app").boundary, std::nullopt);
    // Creating a role without a boundary leaves no metadata entry, not even an empty one.
    EXPECT_FALSE(reopened->catalog().read(
        [](const IamState& state) { return state.role_metadata.contains("app"); }));
    // Names are matched with their case: "svc" exists, "Svc" does not.
    expect_refusal([&] { iam->roles().role("Svc"); },
                   {"NoSuchEntity", "The role with name Svc cannot be found.", 404});

    // The boundary's policy is looked up before the name.
    expect_refusal([&] { iam->roles().create_role_with_boundary(input, std::string(read_only)); },
                   {"EntityAlreadyExists", "Role with name svc already exists.", 409});
    // The name is taken and the policy is missing, and the policy is the one reported. Its ARN
    // differs from the existing one by case alone.
    expect_refusal(
        [&] { iam->roles().create_role_with_boundary(input, "arn:aws:iam::aws:policy/readonlyaccess"); },
        {"NoSuchEntity",
         "The policy with name arn:aws:iam::aws:policy/readonlyaccess cannot be found.", 404});
    // The refused creations left the first role as it was.
    EXPECT_EQ(iam->roles().role("svc"), role);

    // A role deleted and made again is a new role.
    iam->roles().delete_role("svc");
    // Deletion takes the metadata with it, so the role made next does not inherit the old
    // boundary.
    EXPECT_FALSE(iam->catalog().read(
        [](const IamState& state) { return state.role_metadata.contains("svc"); }));
    // Name and path are the same, so the id is what tells the new role from the old one.
    EXPECT_NE(iam->roles().create_role_with_boundary(input, std::nullopt).id, role.id);
}

// Tries values on both sides of each limit, first at creation, then for the replaced trust policy
// and the inline documents.
TEST_F(RolesTest, LimitsAtTheirEdges) {
    struct Case {
        const char* name;
        std::function<void(NewRole&)> change;
        // Empty when the input must be accepted.
        std::optional<Refusal> refusal;
    };
    // The two slashes count towards the path: 510 letters make 512 bytes. White space is left out
    // of a trust policy's size, so 2048 characters with 50000 spaces pass. It still counts towards
    // a larger bound on the whole text, which is why 100 characters with 131072 spaces are
    // refused.
    const std::vector<Case> cases = {
        {"64-byte name", [](NewRole& r) { r.name = std::string(64, 'n'); }, std::nullopt},
        {"65-byte name", [](NewRole& r) { r.name = std::string(65, 'n'); }, bad_name},
        {"512-byte path", [](NewRole& r) { r.path = "/" + std::string(510, 'p') + "/"; },
         std::nullopt},
        {"513-byte path", [](NewRole& r) { r.path = "/" + std::string(511, 'p') + "/"; },
         Refusal{"ValidationError", "Invalid IAM path", 400}},
        {"duration 3599", [](NewRole& r) { r.max_session_duration = 3599; }, bad_duration},
        {"duration 3600", [](NewRole& r) { r.max_session_duration = 3600; }, std::nullopt},
        {"duration 43200", [](NewRole& r) { r.max_session_duration = 43200; }, std::nullopt},
        {"duration 43201", [](NewRole& r) { r.max_session_duration = 43201; }, bad_duration},
        {"trust policy of 2048 and much white space",
         [](NewRole& r) { r.assume_role_policy = trust_of(2048, 50000); }, std::nullopt},
        {"trust policy of 2049", [](NewRole& r) { r.assume_role_policy = trust_of(2049); },
         too_large},
        {"trust policy past the ceiling of any policy text",
         [](NewRole& r) { r.assume_role_policy = trust_of(100, 131072); }, too_large},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case keeps an accepted role from making the next creation fail as a
        // duplicate. The two name cases overwrite it.
        auto input = new_role("edge" + std::to_string(serial++));
        c.change(input);
        if (c.refusal) {
            expect_refusal([&] { iam->roles().create_role_with_boundary(input, std::nullopt); },
                           *c.refusal);
        } else {
            EXPECT_EQ(iam->roles().create_role_with_boundary(input, std::nullopt).name, input.name);
        }
    }

    // The trust rule on replacement too, before the name.
    expect_refusal([&] { iam->roles().update_assume_role_policy("app", trust_of(2049)); }, too_large);
    // Name and document are both bad here, and the document is reported.
    expect_refusal([&] { iam->roles().update_assume_role_policy("no such", "{"); }, malformed);
    // The text comes back with its white space: it is left out of the count, not out of what is
    // stored.
    const auto document = trust_of(2048, 10);
    EXPECT_EQ(iam->roles().update_assume_role_policy("app", document).assume_role_policy, document);

    // Inline documents: one, then all of a role's together.
    iam->roles().put_role_policy("app", "one", identity_policy_of(10240, 20000));
    // The document alone is over the limit by one character, so this is the single-document error
    // and not the aggregate one.
    expect_refusal([&] { iam->roles().put_role_policy("app", "one", identity_policy_of(10241)); },
                   too_large);
    // Replaces the 10240 stored above, which leaves room for a second document.
    iam->roles().put_role_policy("app", "one", identity_policy_of(6000));
    // 6000 and 5000 make 11000. Each would fit alone, so the aggregate rule is what refuses.
    expect_refusal([&] { iam->roles().put_role_policy("app", "two", identity_policy_of(5000)); },
                   {"LimitExceeded", "Role inline policies exceed aggregate size limit", 409});
    // The refused document was not added.
    EXPECT_EQ(iam->roles().role("app").inline_policies.size(), 1u);
    iam->roles().put_role_policy("app", "two", identity_policy_of(4240, 3000));  // 10,240 together
    const Refusal aggregate{"LimitExceeded", "Role inline policies exceed aggregate size limit",
                            409};
    // One more than fits: 6000 and 4241 make 10241.
    expect_refusal([&] { iam->roles().put_role_policy("app", "two", identity_policy_of(4241)); },
                   aggregate);
    // The role is full at 10240, so even a small third document is refused.
    expect_refusal([&] { iam->roles().put_role_policy("app", "three", identity_policy_of(100)); },
                   aggregate);
    // The replaced document drops out of the sum.
    iam->roles().put_role_policy("app", "one", identity_policy_of(5900));
    // 5900, 4240 and 100 make exactly 10240 again.
    iam->roles().put_role_policy("app", "three", identity_policy_of(100));
}

// Each document is refused with the same error, whether it is not JSON at all or is JSON with an
// element that a trust policy must not have or lacks one it needs.
TEST_F(RolesTest, TrustPoliciesNameAPrincipalAndNoResource) {
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"Resource",
         R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","Principal":"*","Resource":"*"}})"},
        {"NotResource",
         R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","Principal":"*","NotResource":"*"}})"},
        {"NotPrincipal",
         R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","NotPrincipal":{"AWS":"*"}}})"},
        {"no Principal", R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole"}})"},
        {"not JSON", "{"},
    };
    for (const auto& [name, document] : bad) {
        SCOPED_TRACE(name);
        // The same name serves for each case, since none of these creations succeeds.
        auto input = new_role("trusting");
        input.assume_role_policy = document;
        expect_refusal([&] { iam->roles().create_role_with_boundary(input, std::nullopt); }, malformed);
    }
}

// Calls the check directly and needs no directory, hence TEST without the fixture.
TEST(RoleDescriptions, TheDescriptionRule) {
    // One character in two bytes. A thousand of them show that the limit counts characters, and
    // one more letter goes over it.
    const std::string e_acute = "\xc3\xa9";
    std::string thousand_two_byte;
    for (int i = 0; i < 1000; ++i) thousand_two_byte += e_acute;
    // The NUL case passes its length, since a plain literal would end at the NUL. The control
    // characters surround tab, line feed and carriage return, which are allowed.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {std::string(1000, 'd'), true},
        {std::string(1001, 'd'), false},
        {thousand_two_byte, true},
        {thousand_two_byte + "d", false},
        {"\xc3\xbf", true},       // U+00FF
        {"\xc4\x80", false},      // U+0100
        {"\xe2\x82\xac", false},  // U+20AC
        {"\xff", false},          // not UTF-8
        {"tab\tline\ncr\r", true},
        {std::string("nul\0", 4), false},
        {"\x01", false},
        {"\x08", false},
        {"\x0b", false},
        {"\x0c", false},
        {"\x0e", false},
        {"\x1f", false},
        {"\x7f", true},
    };
    for (const auto& c : cases) {
        // Prints the text with its control characters escaped, so a failure shows which case it
        // was.
        SCOPED_TRACE(testing::PrintToString(c.first));
        if (c.second) {
            EXPECT_NO_THROW(role_extensions::validate_description(c.first));
        } else {
            expect_refusal([&] { role_extensions::validate_description(c.first); },
                           bad_description);
        }
    }
    EXPECT_NO_THROW(role_extensions::validate_description(std::nullopt));
}

// Where a call breaks several rules at once, the expected refusal is the one that must be met
// first. These cases fix the order of the checks, so moving a check in an operation can fail here.
TEST_F(RolesTest, ErrorPrecedence) {
    // A well-formed ARN with no policy behind it, so it passes the form check and fails at the
    // lookup.
    const std::string missing_policy = "arn:aws:iam::123456789012:policy/missing";
    struct Case {
        const char* name;
        std::function<void()> call;
        Refusal refusal;
    };
    // In the first case role name, policy name and document are all bad; the next two mend one
    // fault at a time, to show what is reported after it. The other cases pair a service-linked or
    // missing role with a second fault in the same way, or check a single refusal.
    const std::vector<Case> cases = {
        {"policy name before document",
         [&] { iam->roles().put_role_policy("bad role", "bad policy", "{"); }, bad_name},
        {"document before role name", [&] { iam->roles().put_role_policy("bad role", "p", "{"); },
         malformed},
        {"role name last", [&] { iam->roles().put_role_policy("bad role", "p", identity_policy_of(100)); },
         bad_name},
        {"missing policy before missing role",
         [&] { iam->roles().attach_role_policy("nobody", missing_policy); },
         {"NoSuchEntity", "The policy with name " + missing_policy + " cannot be found.", 404}},
        {"missing role before a service-linked role",
         [&] { iam->roles().attach_role_policy("nobody", read_only); },
         {"NoSuchEntity", "The role with name nobody cannot be found.", 404}},
        {"a service-linked role", [&] { iam->roles().attach_role_policy(linked(), admin); }, unmodifiable},
        {"service-linked role policies before any lookup",
         [&] { iam->roles().attach_role_policy("nobody", service_policy); },
         {"PolicyNotAttachable", "Service-linked role policies cannot be attached to principals",
          400}},
        {"a missing inline policy before a service-linked role",
         [&] { iam->roles().delete_role_policy(linked(), "none"); },
         {"NoSuchEntity", "The role policy with name none cannot be found.", 404}},
        {"detaching from a service-linked role", [&] { iam->roles().detach_role_policy(linked(), admin); },
         unmodifiable},
        {"detaching a text that is not an ARN",
         [&] { iam->roles().detach_role_policy("app", "nope"); },
         {"NoSuchEntity", "The policy attachment with name nope cannot be found.", 404}},
        {"description before the name",
         [&] { iam->roles().update_role("bad name", std::string(1001, 'd'), std::nullopt); },
         bad_description},
        {"a service-linked role before the duration range",
         [&] { iam->roles().update_role(linked(), std::nullopt, 5); }, unmodifiable},
        {"trust policy of a service-linked role",
         [&] { iam->roles().update_assume_role_policy(linked(), trust_of(100)); }, unmodifiable},
        {"deleting a service-linked role", [&] { iam->roles().delete_role(linked()); }, unmodifiable},
        {"creating on the service-linked path",
         [&] {
             auto input = new_role("made");
             input.path = "/aws-service-role/";
             iam->roles().create_role_with_boundary(input, std::nullopt);
         },
         unmodifiable},
        {"a boundary of a service-linked role", [&] { iam->roles().put_role_boundary(linked(), admin); },
         unmodifiable},
        {"a service-linked role policy as boundary, before the role",
         [&] { iam->roles().put_role_boundary("nobody", service_policy); },
         {"PolicyNotAttachable", "Service-linked role policies cannot be attached to principals",
          400}},
        {"a boundary that is no ARN",
         [&] { iam->roles().put_role_boundary("app", "nope"); },
         {"ValidationError", "Invalid IAM policy ARN", 400}},
    };
    // Taken before the calls and compared after them, to show that a refused operation leaves the
    // whole state unchanged.
    const auto before = iam->catalog().snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refusal(c.call, c.refusal);
    }
    EXPECT_TRUE(*iam->catalog().snapshot() == *before);

    // The description of a service-linked role may change; an aws-service-roles path is ordinary.
    EXPECT_EQ(iam->roles().update_role(linked(), "mine", std::nullopt).description, "mine");
    // The path differs from the service-linked one by a single letter, ahead of the closing slash.
    auto ordinary = new_role("ordinary");
    ordinary.path = "/aws-service-roles/";
    EXPECT_NO_THROW(iam->roles().create_role_with_boundary(ordinary, std::nullopt));
}

TEST_F(RolesTest, AttachmentsKeepTheirOrderAndTheirLimit) {
    std::vector<std::string> arns;
    // The policies are planted straight into the catalog, under their ARN, which is the key that
    // attaching looks up.
    iam->catalog().transact([&](IamState& state) {
        // Eleven: ten to fill the role and one to go over the limit.
        for (int i = 0; i < 11; ++i) {
            models::iam::ManagedPolicy policy;
            policy.name = "p" + std::to_string(i);
            policy.arn = "arn:aws:iam::123456789012:policy/" + policy.name;
            policy.path = "/";
            policy.document = identity_policy_of(80);
            arns.push_back(policy.arn);
            state.policies.put(policy.arn, policy);
        }
    });
    for (int i = 0; i < 10; ++i) iam->roles().attach_role_policy("app", arns[i]);
    // The role is full at this point, so this also shows that the search for a repeat comes before
    // the limit.
    iam->roles().attach_role_policy("app", arns[3]);  // again: no second entry, nothing saved
    expect_refusal([&] { iam->roles().attach_role_policy("app", arns[10]); },
                   {"LimitExceeded", "Role managed policy limit reached", 409});
    // Order of attachment is kept, and the repeat did not move its entry to the end.
    EXPECT_EQ(iam->roles().role("app").attached, std::vector<std::string>(arns.begin(), arns.begin() + 10));

    iam->roles().detach_role_policy("app", arns[1]);
    // Read through a second directory, so the detachment must have been saved.
    const auto attached = stored.open()->roles().role("app").attached;
    ASSERT_EQ(attached.size(), 9u);
    EXPECT_EQ(attached[0], arns[0]);
    // The third policy has moved up into the place of the second: removal closes the gap and keeps
    // the order.
    EXPECT_EQ(attached[1], arns[2]);
}

// Sets up three obstacles and takes them away one by one. Each refusal in between shows that the
// ones still left are enough to block deletion.
TEST_F(RolesTest, DeletionWaitsForPoliciesAndProfiles) {
    const Refusal conflict{"DeleteConflict",
                           "Cannot delete entity, must detach all policies first.", 409};
    iam->roles().attach_role_policy("app", read_only);
    iam->roles().put_role_policy("app", "inline", identity_policy_of(100));
    iam->catalog().transact([](IamState& state) {
        state.instance_profiles.put("web", json{{"name", "web"}, {"roles", {"app"}}});
        // Here "roles" is a plain string and not an array, so this profile must not count as
        // holding the role. It stays to the end, and the final deletion succeeds in spite of it.
        state.instance_profiles.put("odd", json{{"name", "odd"}, {"roles", "app"}});
    });
    expect_refusal([&] { iam->roles().delete_role("app"); }, conflict);
    iam->roles().detach_role_policy("app", read_only);
    expect_refusal([&] { iam->roles().delete_role("app"); }, conflict);
    iam->roles().delete_role_policy("app", "inline");
    // No policies are left, so the profile "web" alone causes this conflict.
    expect_refusal([&] { iam->roles().delete_role("app"); }, conflict);
    iam->catalog().transact([](IamState& state) {
        EXPECT_TRUE(roles::role_in_profile(state, "app"));
        EXPECT_FALSE(roles::role_in_profile(state, "App"));
        // Stored under the same name, this replaces the profile and empties its list.
        state.instance_profiles.put("web", json{{"name", "web"}, {"roles", json::array()}});
        EXPECT_FALSE(roles::role_in_profile(state, "app"));
    });
    iam->roles().delete_role("app");
    // The second deletion finds no role: deleting is not silently repeatable.
    expect_refusal([&] { iam->roles().delete_role("app"); },
                   {"NoSuchEntity", "The role with name app cannot be found.", 404});
}

TEST_F(RolesTest, UpdatesAndBoundaries) {
    // An empty description is a value to store, unlike nullopt, which leaves the description
    // alone.
    EXPECT_EQ(iam->roles().update_role("app", "", 43200).description, "");
    EXPECT_EQ(iam->roles().role("app").max_session_duration, 43200);
    // Values just outside both ends, with zero and a negative number; each is refused.
    for (const std::int64_t bad : {3599, 43201, 0, -1}) {
        expect_refusal([&] { iam->roles().update_role("app", std::nullopt, bad); }, bad_duration);
    }
    // Neither part: the role must exist, and nothing is saved.
    const auto before = iam->catalog().snapshot();
    EXPECT_EQ(iam->roles().update_role("app", std::nullopt, std::nullopt), iam->roles().role("app"));
    // Compares the two pointers, not the contents: the catalog still holds the very record of the
    // earlier snapshot, so nothing was written.
    EXPECT_EQ(iam->catalog().snapshot()->roles.find("app"), before->roles.find("app"));
    expect_refusal([&] { iam->roles().update_role("gone", std::nullopt, std::nullopt); },
                   {"NoSuchEntity", "The role with name gone cannot be found.", 404});

    // Without metadata, deleting a boundary changes nothing.
    iam->roles().delete_role_boundary("app");
    EXPECT_FALSE(iam->catalog().read(
        [](const IamState& state) { return state.role_metadata.contains("app"); }));
    iam->roles().put_role_boundary("app", read_only);
    // The second boundary replaces the first, which is why the count for `read_only` is zero
    // below.
    iam->roles().put_role_boundary("app", admin);
    // A user with the same boundary, so that the count has to take in users as well as roles.
    iam->principals().create_principal("user", "bob", "/", {}, std::string(admin));
    // Counts afresh at each call, so the same helper serves before and after the boundary is
    // removed.
    const auto count = [&](const char* arn) {
        return iam->catalog().read([&](const IamState& state) {
            return role_extensions::boundary_usage_count(state, arn);
        });
    };
    EXPECT_EQ(count(read_only), 0u);
    // One from the role "app" and one from the user.
    EXPECT_EQ(count(admin), 2u);
    EXPECT_EQ(stored.open()->roles().role_view("app").boundary, std::optional<std::string>(admin));
    expect_refusal([&] { iam->roles().put_role_boundary("app", "arn:aws:iam::aws:policy/Missing"); },
                   {"NoSuchEntity",
                    "The policy with name arn:aws:iam::aws:policy/Missing cannot be found.", 404});
    iam->roles().delete_role_boundary("app");
    // The user's boundary remains; just the role's was removed.
    EXPECT_EQ(count(admin), 1u);
    // Removal keeps the metadata entry and sets its boundary to null, so readers have to treat
    // null like a missing boundary, as the next check confirms.
    EXPECT_TRUE(iam->catalog().read([](const IamState& state) {
        return state.role_metadata.find("app")->at("permissions_boundary").is_null();
    }));
    EXPECT_EQ(iam->roles().role_view("app").boundary, std::nullopt);
}

TEST_F(RolesTest, ListingCopiesOnlyThePageAndPagesByName) {
    // Created out of order, so the order of the pages below comes from the listing and not from
    // creation.
    for (const char* name : {"b", "a", "c", "d"}) {
        auto input = new_role(name);
        input.path = "/svc/";
        // Only "c" has a boundary. The roles before and after it have no metadata, so the listing
        // must match each boundary to its role and skip the others.
        iam->roles().create_role_with_boundary(
            input, std::string(name) == "c" ? std::optional<std::string>(read_only) : std::nullopt);
    }
    // Three of the four roles fit, so the page ends at "c" and hands out a marker.
    const auto first = iam->roles().roles_page("/svc/", "ListRoles", "f", std::nullopt, 3);
    ASSERT_EQ(first.items.size(), 3u);
    EXPECT_EQ(first.items[0].role.name, "a");
    EXPECT_EQ(first.items[2].boundary, std::optional<std::string>(read_only));
    ASSERT_TRUE(first.next_marker);
    // Goes on after "c" with the same scope and filter as the first page.
    const auto second = iam->roles().roles_page("/svc/", "ListRoles", "f", first.next_marker, 3);
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(second.items[0].role.name, "d");
    EXPECT_FALSE(second.next_marker);
    // A page that ends with the listing has no marker; a marker of another filter is refused.
    EXPECT_FALSE(iam->roles().roles_page("/svc/", "ListRoles", "f", std::nullopt, 4).next_marker);
    expect_refusal([&] { iam->roles().roles_page("/svc/", "ListRoles", "g", first.next_marker, 3); },
                   {"InvalidInput", "Invalid IAM pagination marker", 400});
    // The four made here and the two from SetUp; the prefix "/" matches them all, the
    // service-linked role included.
    EXPECT_EQ(iam->roles().roles_page("/", "ListRoles", "f", std::nullopt, 100).items.size(), 6u);
    // The prefix must be a whole path with its closing slash, though as plain text "/svc" would
    // match the same roles.
    expect_refusal([&] { iam->roles().roles_page("/svc", "ListRoles", "f", std::nullopt, 3); },
                   {"ValidationError", "Invalid IAM path", 400});
}

}  // namespace
}  // namespace quoravin::services::iam::directory
