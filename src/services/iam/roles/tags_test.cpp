/*
 * Runs the tag and untag requests of roles, customer managed policies and instance profiles
 * against an in-memory directory and compares the resulting tags or the refusal. The fixture's
 * tag, untag and tags_of dispatch on an Entity, so one table row can be played against the three
 * kinds. The first test covers the rules for tags and keys and rebuilds the directory before each
 * run; the second covers missing, malformed and AWS managed targets, where the calls are refused
 * and one directory is enough.
 */
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "services/iam/directory.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "test_support/refusal.hpp"

// A namespace of its own: the tests of this folder are compiled together.
namespace quoravin::services::iam::directory::tag_family {
namespace {

using catalog::IamState;
using models::tag::Tag;
using test_support::Refusal;
using test_support::refusal_of;
using Tags = std::vector<Tag>;

constexpr const char* trust =
    R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole","Principal":{"Service":"ec2.amazonaws.com"}}})";
// Must match what reset creates: the account number given to Iam and the policy name "p".
constexpr const char* customer = "arn:aws:iam::123456789012:policy/p";
// Present in a fresh directory without being created by the fixture.
constexpr const char* admin = "arn:aws:iam::aws:policy/AdministratorAccess";

// Tag lists and key lists are refused with different codes. Profiles answer bad untag keys with
// this refusal too, where roles and policies use bad_keys.
const Refusal bad_tags{"InvalidInput", "Invalid IAM tags", 400};
const Refusal bad_keys{"ValidationError", "Invalid IAM tag keys", 400};
const Refusal no_tags{"ValidationError", "Tags must contain at least one member", 400};

enum class Entity { Role, Policy, Profile };

// The three entities with the same tags stored out of key order.
class TagFamilyTest : public ::testing::Test {
  protected:
    std::shared_ptr<Iam> iam;
    // Deliberately neither ascending nor descending, so a result shows whether a request sorted
    // the tags or kept their order.
    const Tags stored{{"c", "3"}, {"a", "1"}, {"b", "2"}};

    void SetUp() override { reset(); }

    // A fresh directory holding the three entities.
    void reset() {
        // Replacing the whole Iam drops the changes of earlier cases, and the new id source and
        // clock make the starting state repeatable.
        iam = std::make_shared<Iam>("123456789012", std::make_shared<ids::SequentialIds>(),
                                    std::make_shared<clock::ManualClock>());
        iam->roles().create_role_with_boundary({"app", "/", trust, stored, std::nullopt, 3600},
                                               std::nullopt);
        policies::NewPolicy policy;
        policy.name = "p";
        policy.document = R"({"Statement":{"Effect":"Allow","Action":"s3:*","Resource":"*"}})";
        policy.tags = stored;
        iam->policies().create_policy(policy);
        iam->instance_profiles().create_instance_profile("web", "/", stored);
    }

    Tags tags_of(Entity entity) const {
        switch (entity) {
            case Entity::Role:
                return iam->roles().role("app").tags;
            case Entity::Policy:
                return iam->policies().policy(customer).tags;
            case Entity::Profile:
                return iam->instance_profiles().instance_profile_tags("web");
        }
        // Reached only for a value outside the enumerators; the switch returns for the three named
        // ones.
        return {};
    }

    // Can be const although it changes the directory, since constness covers the pointer and not
    // the Iam it points to.
    void tag(Entity entity, const Tags& tags) const {
        if (entity == Entity::Role) iam->roles().tag_role("app", tags);
        if (entity == Entity::Policy) iam->policies().tag_policy(customer, tags);
        if (entity == Entity::Profile) iam->instance_profiles().tag_instance_profile("web", tags);
    }

    void untag(Entity entity, const std::vector<std::string>& keys) const {
        if (entity == Entity::Role) iam->roles().untag_role("app", keys);
        if (entity == Entity::Policy) iam->policies().untag_policy(customer, keys);
        if (entity == Entity::Profile) iam->instance_profiles().untag_instance_profile("web", keys);
    }
};

// Numbering starts at 100 so that text order equals number order: 47 tags run from k100 to k146.
// This holds for up to 900 tags, after which k1000 would sort before k101.
Tags numbered(std::size_t count, std::string prefix = "k") {
    Tags out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({prefix + std::to_string(100 + i), ""});
    return out;
}

std::vector<std::string> keys_of(const Tags& tags) {
    std::vector<std::string> out;
    for (const auto& tag : tags) out.push_back(tag.key);
    return out;
}

// The rules of the three families differ on purpose (empty lists, key checks, the order after
// untagging); one table states them side by side.
TEST_F(TagFamilyTest, TagAndUntagRulesOfRolesPoliciesAndProfiles) {
    const Tags sorted{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    const std::string key128(128, 'k');
    std::string wide_key;
    // Each "é" takes two bytes in UTF-8, so the key has 128 characters but 256 bytes and fits only
    // if the limit counts characters.
    for (int i = 0; i < 128; ++i) wide_key += "é";
    using Outcome = std::variant<Tags, Refusal>;
    struct Case {
        const char* name;
        std::function<void(Entity)> call;
        // What each entity should give: the full tag list after the call, or the refusal it
        // throws.
        Outcome role, policy, profile;
    };
    // The inner lambda copies the tags, because the parameter is gone by the time the case runs.
    const auto tagging = [&](Tags tags) { return [this, tags](Entity e) { tag(e, tags); }; };
    const auto untagging = [&](std::vector<std::string> keys) {
        return [this, keys](Entity e) { untag(e, keys); };
    };
    const Tags replaced{{"a", "9"}, {"b", "2"}, {"c", "3"}};
    // Keys compare by byte, so "Env" comes before "a" and is a different key from "env".
    const Tags cased{{"Env", "x"}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"env", "y"}};
    Tags full = sorted;
    // The 3 stored tags and 47 new ones reach exactly 50, the largest total accepted; the case
    // with 48 goes one over.
    for (auto& tag : numbered(47)) full.push_back(tag);
    std::sort(full.begin(), full.end(), [](const Tag& l, const Tag& r) { return l.key < r.key; });
    Tags long_key = sorted;
    long_key.push_back({key128, ""});
    Tags wide = sorted;
    // Appending keeps the list sorted, as the first byte of "é" ranks above the ASCII letters.
    wide.push_back({wide_key, "v"});
    // Roles and policies keep the stored order when untagging, while profiles return the rest
    // sorted.
    const Tags without_a_stored{{"c", "3"}, {"b", "2"}};
    const Tags without_a_sorted{{"b", "2"}, {"c", "3"}};
    std::vector<std::string> fifty_one = keys_of(numbered(51));
    // Profiles accept empty lists where the other two refuse them, and still sort: both empty-list
    // rows expect `sorted` for a profile, not the stored order. Profiles are stricter about keys,
    // refusing "#" and a repeated key that roles and policies let through. The rows with 48 and 51
    // new tags end in the same refusal, but for roles and policies the first fails on the merged
    // total and the second on the request itself.
    const std::vector<Case> cases = {
        {"a known key takes the new value, all sorted", tagging({{"a", "9"}}), replaced, replaced,
         replaced},
        {"upper case sorts first", tagging({{"env", "y"}, {"Env", "x"}}), cased, cased, cased},
        {"an empty tag list", tagging({}), no_tags, no_tags, sorted},
        {"50 tags in all", tagging(numbered(47)), full, full, full},
        {"51 tags in all", tagging(numbered(48)), bad_tags, bad_tags, bad_tags},
        {"51 tags in one request", tagging(numbered(51)), bad_tags, bad_tags, bad_tags},
        {"a key of 128 characters", tagging({{key128, ""}}), long_key, long_key, long_key},
        {"a key of 129 characters", tagging({{std::string(129, 'k'), ""}}), bad_tags, bad_tags,
         bad_tags},
        {"128 two-byte characters", tagging({{wide_key, "v"}}), wide, wide, wide},
        {"a tab in a value", tagging({{"k", "a\tb"}}), bad_tags, bad_tags, bad_tags},
        {"a key given twice", tagging({{"k", "1"}, {"k", "1"}}), bad_tags, bad_tags, bad_tags},
        {"untag keeps the order of the rest, or sorts it", untagging({"a", "zz"}), without_a_stored,
         without_a_stored, without_a_sorted},
        {"untag without keys", untagging({}), bad_keys, bad_keys, sorted},
        {"untag 51 keys", untagging(fifty_one), bad_keys, bad_keys, bad_tags},
        {"untag a key outside the tag characters", untagging({"a", "#"}), without_a_stored,
         without_a_stored, bad_tags},
        {"untag a key twice", untagging({"a", "a"}), without_a_stored, without_a_stored, bad_tags},
        {"untag an empty key", untagging({""}), bad_keys, bad_keys, bad_tags},
        {"untag a key of 129 characters", untagging({std::string(129, 'k')}), bad_keys, bad_keys,
         bad_tags},
    };
    for (const auto& c : cases) {
        for (const auto& [entity, expected] :
             {std::pair{Entity::Role, c.role}, std::pair{Entity::Policy, c.policy},
              std::pair{Entity::Profile, c.profile}}) {
            SCOPED_TRACE(std::string(c.name) + " on entity " +
                         std::to_string(static_cast<int>(entity)));
            // Needed for each entity, not just each case, because the snapshots compared below
            // cover the whole catalog.
            reset();
            if (const auto* refusal = std::get_if<Refusal>(&expected)) {
                const auto before = iam->catalog().snapshot();
                EXPECT_EQ(refusal_of([&] { c.call(entity); }), *refusal);
                // Compares the contents of the whole catalog, so a refused call that changed
                // anything at all fails here.
                EXPECT_EQ(*iam->catalog().snapshot(), *before);
            } else {
                c.call(entity);
                EXPECT_EQ(tags_of(entity), std::get<Tags>(expected));
            }
        }
    }
}

TEST_F(TagFamilyTest, TargetsAreCheckedFirstAndAwsManagedPoliciesStayAsTheyAre) {
    struct Case {
        const char* name;
        std::function<void()> call;
        Refusal refusal;
    };
    // Some rows pin the order of checks. The malformed ARN comes with an empty tag list, which
    // would be refused by itself, so getting the ARN error proves that the ARN is checked first.
    // The "Nope" row shows that a missing policy is reported as missing even under an AWS managed
    // ARN.
    const std::vector<Case> cases = {
        {"tag an AWS managed policy",
         [&] {
             iam->policies().tag_policy(admin, {{"k", "v"}});
         },
         {"UnmodifiableEntity", "AWS managed policies cannot be modified", 400}},
        {"untag an AWS managed policy",
         [&] { iam->policies().untag_policy(admin, {"k"}); },
         {"UnmodifiableEntity", "AWS managed policies cannot be modified", 400}},
        {"an AWS managed ARN that does not exist",
         [&] {
             iam->policies().tag_policy("arn:aws:iam::aws:policy/Nope", {{"k", "v"}});
         },
         {"NoSuchEntity", "The policy with name arn:aws:iam::aws:policy/Nope cannot be found.",
          404}},
        {"a malformed ARN before the tags",
         [&] { iam->policies().tag_policy("arn:nope", {}); },
         {"ValidationError", "Invalid IAM policy ARN", 400}},
        {"a missing role",
         [&] {
             iam->roles().tag_role("ghost", {{"k", "v"}});
         },
         {"NoSuchEntity", "The role with name ghost cannot be found.", 404}},
        {"a missing role on untag",
         [&] { iam->roles().untag_role("ghost", {"k"}); },
         {"NoSuchEntity", "The role with name ghost cannot be found.", 404}},
        {"a 65-byte role name",
         [&] { iam->roles().untag_role(std::string(65, 'r'), {"k"}); },
         {"ValidationError", "Invalid IAM entity name", 400}},
        {"a missing profile",
         [&] { iam->instance_profiles().untag_instance_profile("ghost", {"k"}); },
         {"NoSuchEntity", "The instance profile with name ghost cannot be found.", 404}},
    };
    // No reset between cases: each call is expected to throw, so there should be no change to
    // carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(c.call), c.refusal);
    }
    // The error alone wouldn't show that the policy kept its empty tag list, so it is read back.
    EXPECT_TRUE(iam->policies().policy(admin).tags.empty());
}

}  // namespace
}  // namespace quoravin::services::iam::directory::tag_family
