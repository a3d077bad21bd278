/*
 * Drives a SecretsManager in memory through its public calls and checks what listings, tag changes
 * and resource policies give back. The fixture holds a clock that moves only when a test advances
 * it, so creation times, ties and deletion deadlines are exact. The listing tests read names page
 * by page through one SecretListing, the tag test compares descriptions before and after refused
 * and accepted changes, and the policy test sends JSON bodies through secrets_call. Steps within a
 * test build on each other: later expectations count on the secrets, tags, policy and clock time
 * that earlier steps left.
 */
#include <gtest/gtest.h>

#include "services/secretsmanager/secrets_manager.hpp"
#include "test_support/refusal.hpp"
#include "test_support/secrets_calls.hpp"

namespace quoravin::services::secretsmanager::listing_tests {
namespace {

using models::secretsmanager::CreateSecret;
using models::secretsmanager::SecretFilter;
using nlohmann::json;

constexpr const char* account = "123456789012";
constexpr const char* region = "us-east-1";

// GoogleTest builds a new fixture for each test, so no secret, policy or clock time carries over
// from one test to the next.
class SecretListingTest : public ::testing::Test {
  protected:
    // The creation time comes from the manual clock: secrets created without an advance between
    // them share it, which is how a test makes a tie.
    void create(const std::string& name, const std::string& in = region,
                std::vector<models::tag::Tag> tags = {}) {
        CreateSecret request;
        request.name = name;
        request.tags = std::move(tags);
        request.write.secret_string = "v";
        service.create(in, request);
    }
    // The names a listing gives, page by page of `size`.
    std::vector<std::string> names(const std::vector<SecretFilter>& filters = {},
                                   bool with_deleted = false, bool descending = false,
                                   std::size_t size = 2) {
        // One listing serves all the pages, so the names come from a single state however many
        // slices are read.
        const auto listing = service.list(region, filters, with_deleted, descending);
        std::vector<std::string> out;
        // The last page may be short: four secrets at size 3 are read as slices at 0 and 3, the
        // second holding one name.
        for (std::size_t start = 0; start < listing.size(); start += size) {
            for (const auto& secret : listing.slice(start, size)) out.push_back(secret->name);
        }
        // A start equal to the size is a valid position that gives an empty page, not an error.
        EXPECT_TRUE(listing.slice(listing.size(), size).empty());
        return out;
    }

    // Declared before the service because members are initialised in declaration order and the
    // service's initialiser reads this pointer.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'700'000'000)));
    SecretsManager service{account, std::make_shared<ids::SequentialIds>(), clock,
                           std::string(account) + "/secretsmanager"};
};

// Covers the order of a listing, its reversal, and how scheduled, restored, forced and due
// deletions show in it.
TEST_F(SecretListingTest, OrderIsCreationThenNameAndDescendingReversesBoth) {
    create("b");
    create("a");  // the same millisecond as "b"
    clock->advance(std::chrono::milliseconds(1));
    create("c");
    clock->advance(std::chrono::milliseconds(1));
    create("0-first-by-name-last-by-time");
    // Another region's secret must not appear in any of the listings below, which all read
    // us-east-1.
    create("elsewhere", "eu-west-1");
    using Names = std::vector<std::string>;
    // "a" comes before "b" although it was created second: their times are equal, so the name
    // decides. The name starting with "0" is last because time outranks name.
    EXPECT_EQ(names(), (Names{"a", "b", "c", "0-first-by-name-last-by-time"}));
    // Descending turns the tie round as well, giving "b" before "a", rather than reversing time
    // alone.
    EXPECT_EQ(names({}, false, true), (Names{"0-first-by-name-last-by-time", "c", "b", "a"}));
    EXPECT_EQ(names({}, false, true, 3), (Names{"0-first-by-name-last-by-time", "c", "b", "a"}));
    // The filter drops the name that begins with "0". This takes the filtered path, where matches
    // are gathered in ascending order and the listing itself must do the reversing.
    EXPECT_EQ(names({{"name", {"!0"}}}, false, true, 1), (Names{"c", "b", "a"}));

    // Scheduled for deletion: listed only when asked; gone from every listing once due.
    service.delete_secret(region, "b", false, 7);
    EXPECT_EQ(names(), (Names{"a", "c", "0-first-by-name-last-by-time"}));
    EXPECT_EQ(names({}, true), (Names{"a", "b", "c", "0-first-by-name-last-by-time"}));
    // A filter does not bring back scheduled secrets by itself; with_deleted is passed here so
    // that "b" can match.
    EXPECT_EQ(names({{"name", {"b"}}}, true), (Names{"b"}));
    service.restore(region, "b");
    EXPECT_EQ(names().size(), 4u);
    service.delete_secret(region, "b", false, 7);
    // The clock lands exactly on the end of the seven days, so this also pins the boundary: at
    // that instant the secret is already gone, even from a listing that asks for deleted ones.
    clock->advance(std::chrono::hours(24 * 7));
    EXPECT_EQ(names({}, true), (Names{"a", "c", "0-first-by-name-last-by-time"}));
    // A forced deletion has no waiting period, so "a" leaves the with_deleted listing at once,
    // without a clock advance.
    service.delete_secret(region, "a", true, std::nullopt);
    EXPECT_EQ(names({}, true), (Names{"c", "0-first-by-name-last-by-time"}));
    // A secret made again under a removed name takes its new creation time.
    create("a");
    // The new "a" sorts last by its later time; had it kept the old one it would come first.
    EXPECT_EQ(names(), (Names{"c", "0-first-by-name-last-by-time", "a"}));
}

// Changes made after list() returns must not reach the listing, or pages read from it could skip
// or repeat secrets.
TEST_F(SecretListingTest, AListingKeepsTheStateItWasTakenIn) {
    create("a");
    create("b");
    const auto listing = service.list(region, {}, false, false);
    service.delete_secret(region, "a", true, std::nullopt);
    create("c");
    ASSERT_EQ(listing.size(), 2u);
    // "a" is still first although it was deleted by force after the listing was taken, and a count
    // beyond the end is cut to what is there.
    EXPECT_EQ(listing.slice(0, 5).front()->name, "a");
    EXPECT_EQ(listing.slice(1, 5).size(), 1u);
}

// Works around the limit of 50 with counts chosen so that adding and replacing give different
// totals.
TEST_F(SecretListingTest, TagsAreAddedReplacedAndRemovedWithinTheirLimits) {
    create("db");
    std::vector<models::tag::Tag> many;
    // Tags k0 to k44, five short of the limit.
    for (int n = 0; n < 45; ++n) many.push_back({"k" + std::to_string(n), "v"});
    service.tags(region, "db", many, {});
    const auto tags_of = [&] { return service.describe(region, "db")["Tags"]; };
    const auto before = service.describe(region, "db");
    std::vector<models::tag::Tag> six_new, five_replaced;
    // Six new keys, k45 to k50, would make 45 + 6 = 51 tags, one too many.
    for (int n = 45; n < 51; ++n) six_new.push_back({"k" + std::to_string(n), "v"});
    // Five keys that exist already, with a new value; replacing them must not raise the count.
    for (int n = 0; n < 5; ++n) five_replaced.push_back({"k" + std::to_string(n), "w"});
    const test_support::Refusal too_many{"InvalidParameterException", "At most 50 tags are allowed",
                                         400};
    const test_support::Refusal invalid{"InvalidParameterException", "Invalid secret tags", 400};
    test_support::expect_refusal([&] { service.tags(region, "db", six_new, {}); }, too_many);
    // One case for each refusal of a tag: a reserved prefix in capitals, an empty key, a key one
    // past 128 characters and a value one past 256.
    for (const auto& bad : std::vector<models::tag::Tag>{{"AWS:x", "v"},
                                                         {"", "v"},
                                                         {std::string(129, 'k'), "v"},
                                                         {"k", std::string(257, 'v')}}) {
        test_support::expect_refusal([&] { service.tags(region, "db", {bad}, {}); }, invalid);
    }
    // A refused call changes nothing, since both checks throw before the new tags are put in the
    // catalog.
    EXPECT_EQ(tags_of(), before["Tags"]);
    // The request carries six tags like the refused one, but only k45 is new, so the total is 45 +
    // 1 = 46.
    five_replaced.push_back({"k45", "v"});
    service.tags(region, "db", five_replaced, {});
    EXPECT_EQ(tags_of().size(), 46u);
    // Removing a key the secret does not have is no error; only k0 counts, leaving 45.
    service.tags(region, "db", {}, {"k0", "absent"});
    const auto after = service.describe(region, "db");
    EXPECT_EQ(after["Tags"].size(), 45u);
    EXPECT_EQ(after["Tags"][0], (json{{"Key", "k1"}, {"Value", "w"}}));
    // Tags are no change of the secret's content.
    EXPECT_EQ(after["LastChangedDate"], before["LastChangedDate"]);
    // A secret waiting for deletion still exists, so its refusal differs from that of an unknown
    // name below.
    service.delete_secret(region, "db", false, 7);
    test_support::expect_refusal(
        [&] {
            service.tags(region, "db", {{"a", "b"}}, {});
        },
        {"InvalidRequestException", "Secret is scheduled for deletion", 400});
    test_support::expect_refusal(
        [&] {
            service.tags(region, "nope", {{"a", "b"}}, {});
        },
        {"ResourceNotFoundException", "Secret or version was not found", 400});
}

// Follows one secret through a denying policy, refused replacements, a public policy and removal;
// each stage relies on the policy the last one left.
TEST_F(SecretListingTest, ResourcePolicyOperations) {
    create("db");
    const std::string deny = R"({"Statement":{"Effect":"Deny","Principal":"*",)"
                             R"("Action":"secretsmanager:GetSecretValue","Resource":"*"}})";
    const std::string open = R"({"Statement":{"Effect":"Allow","Principal":{"AWS":"*"},)"
                             R"("Action":"*","Resource":"*"}})";
    // An empty initialiser makes body a null JSON value, which becomes an object when SecretId is
    // assigned.
    const auto call = [&](const std::string& operation, json body) {
        body["SecretId"] = "db";
        return test_support::secrets_call(service, region, operation, body);
    };
    // With no policy set the reply has just two members, and ResourcePolicy is left out instead of
    // being null.
    EXPECT_EQ(call("GetResourcePolicy", {}).size(), 2u);
    const auto changed = service.describe(region, "db")["LastChangedDate"];
    // Without this advance the policy change would bear the creation time, and the comparison of
    // LastChangedDate below could not tell them apart.
    clock->advance(std::chrono::seconds(1));
    call("PutResourcePolicy", {{"ResourcePolicy", deny}});
    EXPECT_EQ(call("GetResourcePolicy", {})["ResourcePolicy"], deny);
    EXPECT_NE(service.describe(region, "db")["LastChangedDate"], changed);
    test_support::expect_refusal(
        [&] { service.get(region, "db", std::nullopt, std::nullopt); },
        {"AccessDeniedException", "Secret access is denied by its resource policy", 400});
    EXPECT_EQ(service.resource_policy(region, "db"), deny);

    // Refused puts leave the policy in force.
    const std::vector<std::pair<json, test_support::Refusal>> refused = {
        {{{"ResourcePolicy", open}, {"BlockPublicPolicy", true}},
         {"PublicPolicyException", "Policy permits public access", 400}},
        {{{"ResourcePolicy", open}, {"BlockPublicPolicy", "yes"}},
         {"InvalidParameterException", "BlockPublicPolicy must be a boolean", 400}},
        {{{"ResourcePolicy", ""}},
         {"InvalidParameterException", "ResourcePolicy must be a nonempty string", 400}},
        {{{"ResourcePolicy", R"({"Statement":{"Effect":"Allow","NotAction":"x"}})"}},
         {"UnsupportedOperation", "Policy conditions and exclusion operators are unsupported",
          400}},
    };
    for (const auto& [body, refusal] : refused) {
        test_support::expect_refusal([&] { call("PutResourcePolicy", body); }, refusal);
    }
    // The body lacks ResourcePolicy too, so this fixes the order of checks: the secret is looked
    // up before the policy is read.
    test_support::expect_refusal(
        [&] {
            test_support::secrets_call(service, region, "PutResourcePolicy",
                                       {{"SecretId", "nope"}});
        },
        {"ResourceNotFoundException", "Secret or version was not found", 400});
    test_support::expect_refusal(
        [&] { test_support::secrets_call(service, region, "GetResourcePolicy", json::object()); },
        {"InvalidParameterException", "SecretId must be a nonempty string", 400});
    EXPECT_EQ(call("GetResourcePolicy", {})["ResourcePolicy"], deny);
    // The public policy refused above is accepted once blocking is off, and it replaces the
    // denial, so the value can be read again.
    call("PutResourcePolicy", {{"ResourcePolicy", open}, {"BlockPublicPolicy", false}});
    EXPECT_EQ(service.get(region, "db", std::nullopt, std::nullopt)["SecretString"], "v");
    call("DeleteResourcePolicy", {});
    // The second call finds no policy to remove and must succeed all the same.
    call("DeleteResourcePolicy", {});
    EXPECT_FALSE(call("GetResourcePolicy", {}).contains("ResourcePolicy"));
    EXPECT_EQ(service.resource_policy(region, "db"), std::nullopt);

    // Validation takes only the text and names no secret.
    const auto validated = [&](const std::string& text) {
        return test_support::secrets_call(service, region, "ValidateResourcePolicy",
                                          {{"ResourcePolicy", text}});
    };
    EXPECT_EQ(validated(deny),
              (json{{"PolicyValidationPassed", true}, {"ValidationErrors", json::array()}}));
    // A policy that fails validation is a normal reply listing the error, not a refusal.
    EXPECT_EQ(validated("{"),
              (json{{"PolicyValidationPassed", false},
                    {"ValidationErrors",
                     {{{"CheckName", "POLICY_VALIDATION"},
                       {"ErrorMessage",
                        "Policy is malformed or outside the supported local policy subset"}}}}}));
    test_support::expect_refusal(
        [&] {
            test_support::secrets_call(service, region, "RotateSecretNow", {{"SecretId", "db"}});
        },
        {"UnknownOperationException", "Operation is not implemented by Secrets Manager", 400});
}

}  // namespace
}  // namespace quoravin::services::secretsmanager::listing_tests
