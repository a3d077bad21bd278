/*
 * Runs the alias rule by itself, then the account views against an IAM directory opened over a
 * stored test catalog. The fixture tests plant state in two ways: through the directory's
 * components, and by editing the catalog state directly inside a transaction. They read the
 * results back through the summary, the alias list or the authorization details. Steps within a
 * test build on each other, so the order of plants and expectations matters.
 */
#include "services/iam/account/account.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "services/iam/directory.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/account/component.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::services::iam::account {
namespace {

using nlohmann::json;
using test_support::error_of;

TEST(AccountAlias, TheAliasRule) {
    // The accepted values sit on the edges of the rule: lengths 3 and 63, thirteen digits, and
    // eleven digits followed by a letter, which is twelve characters but not twelve digits.
    for (const auto& alias : std::vector<std::string>{"abc", std::string(63, 'a'), "1234567890123",
                                                      "12345678901a", "my-lab"}) {
        EXPECT_NO_THROW(alias_valid(alias)) << alias;
    }
    // Each value breaks the rule in its own way: lengths 2 and 64, a hyphen at either end, a
    // doubled hyphen, an upper-case letter, an underscore, exactly twelve digits, and the empty
    // text, which is too short.
    for (const auto& alias :
         std::vector<std::string>{"ab", std::string(64, 'a'), "-abc", "abc-", "a--b", "MyAlias",
                                  "my_alias", "123456789012", ""}) {
        const auto error = error_of([&] { alias_valid(alias); });
        EXPECT_EQ(error.message, "Invalid account alias") << alias;
        EXPECT_EQ(error.status, 400);
    }
}

// `stored` must stay declared before `iam`: members are initialized in declaration order, and
// `stored.open()` needs a finished `stored`. Destruction runs in reverse, so this handle to the
// directory goes first.
class AccountViewsTest : public ::testing::Test {
  protected:
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();

    // Edits the state in one transaction without going through a component. An error thrown by
    // `edit` reaches the caller, which is what lets the tests wrap a call in `error_of`.
    void change(const std::function<void(catalog::IamState&)>& edit) {
        iam->catalog().transact(edit);
    }
    // Builds the whole filtered listing and returns the first detail in `list` whose `name_member`
    // equals `name`. The list is compared first because `at` throws on a missing key, and details
    // of another list may lack that member. Without a match the test is marked as failed and a
    // null value comes back, on which a later `at` throws.
    json details_of(const std::vector<std::string>& filters, std::string_view list,
                    std::string_view name_member, std::string_view name) {
        for (const auto& [kind, detail] : iam->account_settings().account_authorization_details(filters)) {
            if (kind == list && detail.at(std::string(name_member)) == name) return detail;
        }
        ADD_FAILURE() << "no detail for " << name;
        return json();
    }
};

TEST_F(AccountViewsTest, AliasesComeAndGoOneAtATime) {
    change([](catalog::IamState& state) { create_account_alias(state, "my-lab"); });
    const auto same =
        error_of([&] { change([](auto& state) { create_account_alias(state, "my-lab"); }); });
    EXPECT_EQ(same.code, "EntityAlreadyExists");
    EXPECT_EQ(same.status, 409);
    const auto other =
        error_of([&] { change([](auto& state) { create_account_alias(state, "other"); }); });
    EXPECT_EQ(other.message, "An account can have one alias");
    // A failed deletion must leave the stored alias in place: deleting "my-lab" further down
    // succeeds only if it did.
    const auto missing = error_of([&] { iam->account_settings().delete_account_alias("other"); });
    EXPECT_EQ(missing.message, "The account alias with name other cannot be found.");
    EXPECT_EQ(missing.status, 404);
    // The name is checked before the lookup, so a malformed alias reports the broken rule and not
    // a missing alias.
    EXPECT_EQ(error_of([&] { iam->account_settings().delete_account_alias("a--b"); }).message,
              "Invalid account alias");
    iam->account_settings().delete_account_alias("my-lab");
    EXPECT_TRUE(
        iam->catalog().read([](const auto& state) { return account_aliases(state); }).empty());
}

TEST_F(AccountViewsTest, TheSummaryOfAPlantedState) {
    const auto fresh = iam->catalog().read([](const auto& state) { return summary(state); });
    ASSERT_EQ(fresh.size(), 30u);
    // The map is sorted by key, so its first and last entries show the two ends of the key range.
    EXPECT_EQ(fresh.begin()->first, "AccessKeysPerUserQuota");
    EXPECT_EQ(fresh.rbegin()->first, "UsersQuota");
    for (const auto& [key, value] : fresh) {
        if (key.find("Quota") == std::string::npos && key != "GlobalEndpointTokenVersion") {
            EXPECT_EQ(value, 0) << key;
        }
    }
    EXPECT_EQ(fresh.at("GlobalEndpointTokenVersion"), 1);
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    iam->principals().create_principal("group", "devs", "/", {}, std::nullopt);
    // Of the two devices only the first is enabled: both count under MFADevices, one under
    // MFADevicesInUse.
    change([](catalog::IamState& state) {
        models::iam::Credential device;
        device.kind = "mfa";
        device.id = "arn:aws:iam::123456789012:mfa/d1";
        device.enabled = true;
        state.credentials.put(device.id, device);
        device.id = "arn:aws:iam::123456789012:mfa/d2";
        device.enabled = false;
        state.credentials.put(device.id, device);
        state.account_settings.put("server_certificate:ASCA1",
                                   json{{"kind", "server_certificate"}});
        // This is 2^64 - 1, too large for a signed 64-bit integer. A stored version like this must
        // read as the default 1, as expected below.
        state.account_settings.put("sts_token_version", json(18446744073709551615u));
    });
    auto planted = iam->catalog().read([](const auto& state) { return summary(state); });
    EXPECT_EQ(planted.at("Users"), 2);
    EXPECT_EQ(planted.at("Groups"), 1);
    EXPECT_EQ(planted.at("MFADevices"), 2);
    EXPECT_EQ(planted.at("MFADevicesInUse"), 1);
    EXPECT_EQ(planted.at("ServerCertificates"), 1);
    EXPECT_EQ(planted.at("Policies"), 0);  // only the seeded AWS managed ones
    EXPECT_EQ(planted.at("PolicyVersionsInUse"), 0);
    EXPECT_EQ(planted.at("GlobalEndpointTokenVersion"), 1);
    // Roles and instance profiles count; of the policies and their versions only the
    // customer's, not the versions stored for an AWS managed policy.
    const std::string document =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
    iam->roles().create_role_with_boundary(
        {"ops", "/", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
                     R"({"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})",
         {}, std::nullopt, 3600},
        std::nullopt);
    iam->instance_profiles().create_instance_profile("ops-profile", "/", {});
    const auto local = iam->policies().create_policy({"local", "/", document, {}, std::nullopt});
    // Creating the policy gives it one version and these calls add two, which makes the 3 expected
    // under PolicyVersionsInUse. The two versions planted next for an AWS managed policy would
    // make it 5 if they counted.
    iam->policies().create_policy_version(local.arn, document, false);
    iam->policies().create_policy_version(local.arn, document, true);
    change([&](catalog::IamState& state) {
        state.policy_metadata.put("arn:aws:iam::aws:policy/AdministratorAccess",
                                  json::parse(R"({"versions":{"next":3,"versions":[
                {"id":"v1","document":"{}","created":"2026-01-01T00:00:00Z","is_default":true},
                {"id":"v2","document":"{}","created":"2026-01-02T00:00:00Z","is_default":false}]}})"));
    });
    planted = iam->catalog().read([](const auto& state) { return summary(state); });
    EXPECT_EQ(planted.at("Roles"), 1);
    EXPECT_EQ(planted.at("InstanceProfiles"), 1);
    EXPECT_EQ(planted.at("Policies"), 1);
    EXPECT_EQ(planted.at("PolicyVersionsInUse"), 3);
    // Replaces the unusable version planted earlier, so the summary now reports the stored number
    // and not the default.
    change([](catalog::IamState& state) { set_sts_token_version(state, 2); });
    planted = iam->catalog().read([](const auto& state) { return summary(state); });
    EXPECT_EQ(planted.at("GlobalEndpointTokenVersion"), 2);
}

TEST_F(AccountViewsTest, DetailsFollowTheListingOrderAndTheFilters) {
    iam->principals().create_principal("user", "alice", "/", {{"team", "a"}}, std::nullopt);
    iam->principals().create_principal("group", "devs", "/", {}, std::nullopt);
    // Filter names match by exact case: "user" is refused where "User" is taken.
    EXPECT_EQ(error_of([&] { iam->account_settings().account_authorization_details({"user"}); }).message,
              "Invalid authorization-details Filter");
    std::vector<std::string> kinds;
    for (const auto& [kind, detail] : iam->account_settings().account_authorization_details({})) kinds.push_back(kind);
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], "UserDetailList");
    EXPECT_EQ(kinds[1], "GroupDetailList");
    EXPECT_EQ(kinds.back(), "Policies");
    // A filter may be given twice and still selects only its own kind.
    for (const auto& [kind, detail] : iam->account_settings().account_authorization_details({"User", "User"})) {
        EXPECT_EQ(kind, "UserDetailList");
    }
    // The test creates no customer policy, so this filter yields nothing although the state holds
    // AWS managed policies.
    EXPECT_TRUE(iam->account_settings().account_authorization_details({"LocalManagedPolicy"}).empty());
    const auto user = details_of({"User"}, "UserDetailList", "UserName", "alice");
    EXPECT_EQ(user.at("Tags"), json::parse(R"([{"Key":"team","Value":"a"}])"));
    // Without a boundary the member is left out, not set to null.
    EXPECT_FALSE(user.contains("PermissionsBoundary"));
    const auto group = details_of({"Group"}, "GroupDetailList", "GroupName", "devs");
    EXPECT_FALSE(group.contains("GroupList"));
    EXPECT_FALSE(group.contains("Tags"));
    // A policy with no stored versions shows the derived one; the latest version by instant
    // gives UpdateDate, its stored text shown.
    const auto admin = "arn:aws:iam::aws:policy/AdministratorAccess";
    auto policy = details_of({"AWSManagedPolicy"}, "Policies", "Arn", admin);
    EXPECT_EQ(policy.at("DefaultVersionId"), "v1");
    ASSERT_EQ(policy.at("PolicyVersionList").size(), 1u);
    // With a single version, that version is also the latest, so both dates agree.
    EXPECT_EQ(policy.at("UpdateDate"), policy.at("PolicyVersionList")[0].at("CreateDate"));
    // The two dates differ in form: UpdateDate ends in "Z" and CreateDate in "+00:00", so they
    // cannot be compared as text.
    EXPECT_TRUE(policy.at("UpdateDate").get<std::string>().ends_with("Z"));
    EXPECT_TRUE(policy.at("CreateDate").get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(policy.at("IsAttachable"), true);
    // v1 is half a second later than v2 although v2 has the higher id. Taking the last version in
    // the list would give v2 and the wrong UpdateDate.
    change([&](catalog::IamState& state) {
        state.policy_metadata.put(admin, json::parse(R"({"versions":{"next":3,"versions":[
                {"id":"v1","document":"{}","created":"2026-01-01T00:00:00.5Z","is_default":true},
                {"id":"v2","document":"{}","created":"2026-01-01T00:00:00Z","is_default":false}]}})"));
    });
    policy = details_of({"AWSManagedPolicy"}, "Policies", "Arn", admin);
    EXPECT_EQ(policy.at("DefaultVersionId"), "v1");
    // By text "…:00Z" would come after "…:00.5Z"; by instant it is earlier.
    EXPECT_EQ(policy.at("UpdateDate"), "2026-01-01T00:00:00.5Z");
}

}  // namespace
}  // namespace quoravin::services::iam::account
