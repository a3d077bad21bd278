/*
 * Exercises instance profiles through a whole IAM directory built on a manual clock and sequential
 * ids, so that complete records can be compared with literal text. The fixture supplies two
 * ordinary roles and one service-linked role, and each test creates the profiles it needs. The
 * tests follow a role into and out of a profile, listings by path and by role, the order of
 * refusals, the account limit, and resolution by name or ARN. Where a public call would not
 * produce the state a test needs, the record is put straight into the catalog within a
 * transaction.
 */
#include "services/iam/instance_profiles/instance_profiles.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "services/iam/directory.hpp"
#include "test_support/refusal.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::services::iam::directory {
namespace {

using catalog::IamState;
using nlohmann::json;
using test_support::expect_refusal;
using test_support::Refusal;

// The fixture gives this one trust policy to its three roles; the tests here do not look at its
// content.
constexpr const char* trust =
    R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","Principal":{"Service":"ec2.amazonaws.com"}}})";

// Shared by the cases for profile names and role names, which are refused with the same error.
const Refusal bad_name{"ValidationError", "Invalid IAM entity name", 400};
const Refusal bad_reference{"InvalidParameterValue", "Invalid IAM instance profile name or ARN",
                            400};

class InstanceProfilesTest : public ::testing::Test {
  protected:
    // Milliseconds since the Unix epoch. The "created" text expected for web is this same instant,
    // so the two must change together.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        clock::WallTime{std::chrono::milliseconds(1714979289000)});
    // Declared after the clock because members are initialised in declaration order and this
    // initialiser passes the clock on.
    std::shared_ptr<Iam> iam =
        std::make_shared<Iam>("123456789012", std::make_shared<ids::SequentialIds>(), clock);

    void SetUp() override {
        for (const char* name : {"app", "db"}) {
            models::iam::NewRole role{name, "/", trust, {}, std::nullopt, 3600};
            iam->roles().create_role_with_boundary(role, std::nullopt);
        }
        // The service-linked role is built with role_from and stored directly, without going
        // through create_role_with_boundary as the ordinary roles do.
        iam->catalog().transact([&](IamState& state) {
            models::iam::NewRole linked{"AWSServiceRoleForECS",
                                        "/aws-service-role/ecs.amazonaws.com/",
                                        trust,
                                        {},
                                        std::nullopt,
                                        3600};
            auto role = iam->roles().role_from(linked);
            state.roles.put(role.name, role);
        });
    }

    // Gives a snapshot of the whole state, which lets a test compare everything before and after a
    // series of calls.
    std::shared_ptr<const IamState> state() const { return iam->catalog().snapshot(); }
};

TEST_F(InstanceProfilesTest, ARoleGoesInAndOutOfAProfileThatIsThenDeleted) {
    // The tags are given as b, a to show that creation keeps the caller's order; the expected
    // record lists them the same way.
    const auto web = iam->instance_profiles().create_instance_profile("web", "/ops/", {{"b", "2"}, {"a", "1"}});
    // The id ends in 4 because the directory draws sequential ids and SetUp has made three roles
    // first; another role there would shift it.
    EXPECT_EQ(web, (json{{"arn", "arn:aws:iam::123456789012:instance-profile/ops/web"},
                         {"created", "2024-05-06T07:08:09Z"},
                         {"id", "AIPA00000000000000004"},
                         {"name", "web"},
                         {"path", "/ops/"},
                         {"roles", json::array()},
                         {"tags", json::array({{{"key", "b"}, {"value", "2"}},
                                               {{"key", "a"}, {"value", "1"}}})}}));
    // The path "/" adds one slash, not two, between the resource type and the name.
    EXPECT_EQ(iam->instance_profiles().create_instance_profile("root", "/", {})["arn"],
              "arn:aws:iam::123456789012:instance-profile/root");
    // "Web" is accepted beside "web": names that differ only in case are different profiles.
    EXPECT_EQ(iam->instance_profiles().create_instance_profile("Web", "/a/b/", {})["arn"],
              "arn:aws:iam::123456789012:instance-profile/a/b/Web");

    iam->instance_profiles().add_role_to_instance_profile("web", "app");
    EXPECT_EQ(iam->instance_profiles().instance_profile("web")["roles"], json::array({"app"}));
    // The profile is full as well, yet the repeated role is what gets reported. A different role,
    // as in the next check, meets the limit.
    expect_refusal(
        [&] { iam->instance_profiles().add_role_to_instance_profile("web", "app"); },
        {"EntityAlreadyExists", "Instance profile role with name app already exists.", 409});
    expect_refusal([&] { iam->instance_profiles().add_role_to_instance_profile("web", "db"); },
                   {"LimitExceeded", "An instance profile can contain only one role", 409});
    iam->instance_profiles().add_role_to_instance_profile("root", "app");  // one role may sit in many profiles
    expect_refusal([&] { iam->instance_profiles().delete_instance_profile("web"); },
                   {"DeleteConflict", "Remove roles before deleting the instance profile", 409});
    // Membership in a profile also protects the role: app cannot be deleted while web and root
    // hold it.
    expect_refusal(
        [&] { iam->roles().delete_role("app"); },
        {"DeleteConflict", "Cannot delete entity, must detach all policies first.", 409});

    std::vector<std::string> holding;
    for (const auto& profile : iam->instance_profiles().instance_profiles_for_role("app")) {
        holding.push_back(profile["name"]);
    }
    // Name order, not creation order: web was created before root. "Web" is absent because it
    // holds no role.
    EXPECT_EQ(holding, (std::vector<std::string>{"root", "web"}));
    EXPECT_TRUE(iam->instance_profiles().instance_profiles_for_role("db").empty());

    iam->instance_profiles().remove_role_from_instance_profile("web", "db");  // not held: nothing changes
    EXPECT_EQ(iam->instance_profiles().instance_profile("web")["roles"], json::array({"app"}));
    // Once its only role is out, the profile can be deleted; the second deletion then finds
    // nothing under that name.
    iam->instance_profiles().remove_role_from_instance_profile("web", "app");
    iam->instance_profiles().delete_instance_profile("web");
    expect_refusal([&] { iam->instance_profiles().delete_instance_profile("web"); },
                   {"NoSuchEntity", "The instance profile with name web cannot be found.", 404});
}

TEST_F(InstanceProfilesTest, ListingsFollowThePathPrefixAndTheRole) {
    // Created out of name order, so the sorted results below cannot come from insertion order.
    for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
             {"c", "/a/"}, {"b", "/ab/"}, {"a", "/a/x/"}, {"d", "/"}}) {
        iam->instance_profiles().create_instance_profile(name, path, {});
    }
    const auto names = [&](std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& profile : iam->instance_profiles().instance_profiles(prefix)) out.push_back(profile["name"]);
        return out;
    };
    EXPECT_EQ(names("/"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // "/a/" takes in c at "/a/" and a at "/a/x/", but not b at "/ab/", since the closing slash is
    // part of the prefix.
    EXPECT_EQ(names("/a/"), (std::vector<std::string>{"a", "c"}));
    // In turn: no closing slash, empty, no opening slash, and a space inside.
    for (const char* prefix : {"/a", "", "a/", "/a b/"}) {
        SCOPED_TRACE(prefix);
        expect_refusal([&] { iam->instance_profiles().instance_profiles(prefix); },
                       {"ValidationError", "Invalid IAM path", 400});
    }
    // An unknown role is an error here, unlike an existing role without profiles, which gives an
    // empty list.
    expect_refusal([&] { iam->instance_profiles().instance_profiles_for_role("nobody"); },
                   {"NoSuchEntity", "The role with name nobody cannot be found.", 404});
}

TEST_F(InstanceProfilesTest, RefusalsComeInOrderAndChangeNothing) {
    iam->instance_profiles().create_instance_profile("web", "/", {});
    // One record serves both kinds of damage: its "roles" is null and it has no "tags" member. It
    // is put in directly because creation writes both as arrays.
    iam->catalog().transact([&](IamState& state) {
        state.instance_profiles.put("broken", json{{"name", "broken"}, {"roles", nullptr}});
    });
    // Taken after the setup and before the first refused call, so the last check covers the whole
    // table.
    const auto before = state();
    // One byte over the limit of 128.
    const std::string long_name(129, 'p');
    struct Case {
        const char* name;
        std::function<void()> call;
        Refusal refusal;
    };
    // Several cases break two rules at once, and the expected error shows which check runs first:
    // a missing or service-linked role is reported even though the profile "nope" does not exist
    // either. The lambdas capture by reference, so long_name has to outlive the table.
    const std::vector<Case> cases = {
        {"129-byte profile name", [&] { iam->instance_profiles().create_instance_profile(long_name, "/", {}); },
         bad_name},
        {"name with a slash", [&] { iam->instance_profiles().create_instance_profile("a/b", "/", {}); }, bad_name},
        {"path without the last slash",
         [&] { iam->instance_profiles().create_instance_profile("p", "/a", {}); },
         {"ValidationError", "Invalid IAM path", 400}},
        {"513-byte path",
         [&] { iam->instance_profiles().create_instance_profile("p", "/" + std::string(511, 'a') + "/", {}); },
         {"ValidationError", "Invalid IAM path", 400}},
        {"a tab in a tag",
         [&] {
             // The key is valid; the tab in the value alone causes the refusal.
             iam->instance_profiles().create_instance_profile("p", "/", {{"k", "a\tb"}});
         },
         {"InvalidInput", "Invalid IAM tags", 400}},
        {"existing name",
         [&] { iam->instance_profiles().create_instance_profile("web", "/", {}); },
         {"EntityAlreadyExists", "Instance profile with name web already exists.", 409}},
        {"65-byte role name",
         [&] { iam->instance_profiles().add_role_to_instance_profile("web", std::string(65, 'r')); }, bad_name},
        {"missing role before missing profile",
         [&] { iam->instance_profiles().add_role_to_instance_profile("nope", "ghost"); },
         {"NoSuchEntity", "The role with name ghost cannot be found.", 404}},
        {"service-linked role into a missing profile",
         [&] { iam->instance_profiles().add_role_to_instance_profile("nope", "AWSServiceRoleForECS"); },
         {"UnmodifiableEntity", "Service-linked roles cannot be modified with this operation",
          400}},
        {"service-linked role out of a profile",
         [&] { iam->instance_profiles().remove_role_from_instance_profile("web", "AWSServiceRoleForECS"); },
         {"UnmodifiableEntity", "Service-linked roles cannot be modified with this operation",
          400}},
        {"missing profile",
         [&] { iam->instance_profiles().add_role_to_instance_profile("nope", "app"); },
         {"NoSuchEntity", "The instance profile with name nope cannot be found.", 404}},
        {"stored roles not a list",
         [&] { iam->instance_profiles().add_role_to_instance_profile("broken", "app"); },
         {"InternalFailure", "Invalid instance profile", 500}},
        {"stored roles not a list on removal",
         [&] { iam->instance_profiles().remove_role_from_instance_profile("broken", "app"); },
         {"InternalFailure", "Invalid instance profile", 500}},
        {"stored tags unreadable",
         [&] {
             // Both the name and the new tag pass validation, so the failure comes from reading
             // the stored tags before the merge.
             iam->instance_profiles().tag_instance_profile("broken", {{"k", "v"}});
         },
         {"InternalFailure", "Invalid instance profile tags", 500}},
        {"stored tags unreadable when listed",
         [&] { iam->instance_profiles().instance_profile_tags("broken"); },
         {"InternalFailure", "Invalid instance profile tags", 500}},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, as the cases share one expectation.
        SCOPED_TRACE(c.name);
        expect_refusal(c.call, c.refusal);
    }
    // Compares the states by value, not the pointers, so a change left behind by a refused call
    // would show up here.
    EXPECT_EQ(*state(), *before);
}

TEST_F(InstanceProfilesTest, TheThousandAndFirstProfileIsRefusedUntilOneGoes) {
    // Fills the directory exactly to its limit with p0 to p999; the fixture's roles do not count
    // towards it.
    for (int i = 0; i < 1000; ++i) iam->instance_profiles().create_instance_profile("p" + std::to_string(i), "/", {});
    expect_refusal([&] { iam->instance_profiles().create_instance_profile("extra", "/", {}); },
                   {"LimitExceeded", "IAM instance profile account limit exceeded", 409});
    // With the directory full, a name in use is still reported as existing, because that check
    // comes before the limit.
    expect_refusal([&] { iam->instance_profiles().create_instance_profile("p7", "/", {}); },
                   {"EntityAlreadyExists", "Instance profile with name p7 already exists.", 409});
    // Brings the count down to 999, which leaves room for exactly one more profile.
    iam->instance_profiles().delete_instance_profile("p7");
    EXPECT_EQ(iam->instance_profiles().create_instance_profile("extra", "/", {})["name"], "extra");
}

TEST_F(InstanceProfilesTest, ResolvesByNameOrExactArnAndRefusesAnythingElseAlike) {
    iam->instance_profiles().create_instance_profile("web", "/ops/", {});
    iam->instance_profiles().add_role_to_instance_profile("web", "app");
    // Left without a role, to show below that resolving does not depend on one.
    iam->instance_profiles().create_instance_profile("bare", "/", {});
    const std::string arn = "arn:aws:iam::123456789012:instance-profile/ops/web";
    // Read back instead of written out, so the test does not depend on how many ids were drawn
    // earlier.
    const auto id = iam->instance_profiles().instance_profile("web")["id"].get<std::string>();
    // An aliasing shared_ptr: it points at the store but shares ownership of the directory that
    // contains it, so the store stays alive as long as the resolver does.
    const std::shared_ptr<const invocation::InstanceProfiles> resolver(
        iam, &iam->instance_profiles());

    EXPECT_EQ(resolver->resolve("web", std::nullopt),
              (models::ec2::instance::IamInstanceProfile{arn, id}));
    EXPECT_EQ(resolver->resolve(std::nullopt, arn).id, id);
    EXPECT_EQ(resolver->resolve("bare", std::nullopt).arn,
              "arn:aws:iam::123456789012:instance-profile/bare");

    struct Case {
        const char* name;
        std::optional<std::string> name_given;
        std::optional<std::string> arn_given;
    };
    // Each case is one way to miss: too many or too few arguments, a malformed name, an unknown
    // name, and ARNs that differ from the stored one in letter case or lack its path.
    for (const auto& c : std::vector<Case>{
             {"both", "web", arn},
             {"neither", std::nullopt, std::nullopt},
             {"129-byte name", std::string(129, 'w'), std::nullopt},
             {"name with a space", "we b", std::nullopt},
             {"missing profile", "gone", std::nullopt},
             {"ARN in other case", std::nullopt,
              "arn:aws:iam::123456789012:instance-profile/ops/WEB"},
             {"ARN without the path", std::nullopt,
              "arn:aws:iam::123456789012:instance-profile/web"},
         }) {
        SCOPED_TRACE(c.name);
        // The same refusal is expected throughout, so an unknown profile looks no different from a
        // malformed reference.
        expect_refusal([&] { resolver->resolve(c.name_given, c.arn_given); }, bad_reference);
    }
}

}  // namespace
}  // namespace quoravin::services::iam::directory
