/*
 * Exercises provider ARN validation on its own, then the provider operations of a directory
 * through a fixture that owns the storage, ids and clock. Changes go through one open directory,
 * while the stored OIDC record is read back through a second opening, so the assertions see what
 * another reader of the same storage gets. Limits are reached by planting records straight into
 * the catalog state, which skips the checks of the normal insert path. Refusals are compared by
 * code, message or status, and several tests also confirm that a refused call left the state as it
 * was.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support/error_of.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/providers/providers.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/providers/component.hpp"

namespace quoravin::services::iam::providers {
namespace {

using models::tag::Tag;
using nlohmann::json;
using test_support::error_of;

// Exactly 40 characters, the length the thumbprint check asks for.
const std::string thumbprint(40, 'a');

// Each refused row departs from an accepted ARN in one respect: length, empty name, kind, letter
// case, partition, region, account digits, service or a missing field. A change that loosens one
// part of the check therefore fails on its own row.
TEST(ProviderArn, AcceptsOnlyProviderArnsOfTheKind) {
    const std::string oidc = "arn:aws:iam::123456789012:oidc-provider/";
    // The prefix is 40 characters, so 2008 are added to reach 2048. That length is still accepted,
    // and the row with one more 'x' is refused.
    const std::string at_limit = oidc + std::string(2048 - oidc.size(), 'x');
    const struct {
        std::string kind;
        std::string arn;
        bool accepted;
    } cases[] = {
        {"oidc", oidc + "x", true},
        {"oidc", "arn:aws:iam::999999999999:oidc-provider/x.com/a:b", true},
        {"oidc", at_limit, true},
        {"oidc", at_limit + "x", false},
        {"oidc", oidc, false},
        {"oidc", "arn:aws:iam::123456789012:saml-provider/x", false},
        {"saml", "arn:aws:iam::123456789012:saml-provider/x", true},
        {"oidc", "arn:aws:iam::123456789012:OIDC-provider/x", false},
        {"oidc", "arn:aws-cn:iam::123456789012:oidc-provider/x", false},
        {"oidc", "arn:aws:iam:us-east-1:123456789012:oidc-provider/x", false},
        {"oidc", "arn:aws:iam::12345678901:oidc-provider/x", false},
        {"oidc", "arn:aws:iam::1234567890123:oidc-provider/x", false},
        {"oidc", "arn:aws:sts::123456789012:oidc-provider/x", false},
        {"oidc", "arn:aws:iam:123456789012:oidc-provider/x", false},
    };
    for (const auto& c : cases) {
        // Names the ARN in a failure, as all rows share the same assertions.
        SCOPED_TRACE(c.arn);
        if (c.accepted) {
            EXPECT_NO_THROW(validate_arn(c.kind, c.arn));
        } else {
            const auto error = error_of([&] { validate_arn(c.kind, c.arn); });
            EXPECT_EQ(error.code, "InvalidInput");
            EXPECT_EQ(error.message, "Invalid IAM provider ARN");
        }
    }
}

class ProvidersTest : public ::testing::Test {
  protected:
    // Declared before `iam`, whose initialiser calls stored.open(); members are initialised in
    // declaration order, so swapping the two would use `stored` before it exists.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();

    // Supplies one valid client and one valid thumbprint, so a refusal seen through this helper
    // comes from the URL, the tags or the state. The starting client also counts in the tests on
    // the client list.
    std::string create(const std::string& url, std::vector<Tag> tags = {}) {
        return iam->providers().create_oidc(url, {"sts.amazonaws.com"}, {thumbprint}, tags).at("arn");
    }
    // Opens the storage anew instead of asking `iam`, which makes this a check of what was stored.
    // The lambda returns the record by value, so it outlives the temporary directory. Only the
    // "oidc" kind can be looked up here.
    json record(const std::string& arn) {
        return stored.open()->catalog().read(
            [&](const catalog::IamState& state) { return lookup(state, "oidc", arn); });
    }
    // Counts the records of both kinds together, as seen by the open directory.
    std::size_t count() {
        return iam->catalog().read(
            [](const catalog::IamState& state) { return state.providers.size(); });
    }
    // Plants `n` records of `kind` straight into the state.
    void plant(const std::string& kind, int n, const std::string& metadata = "",
               directory::Iam* into = nullptr) {
        (into != nullptr ? *into : *iam).catalog().transact([&](catalog::IamState& state) {
            // Names run from p0 to p(n-1), so planting 100 includes the p7 that a later test
            // inserts again.
            for (int i = 0; i < n; ++i) {
                const auto arn = "arn:aws:iam::123456789012:" + kind + "-provider/p" +
                                 std::to_string(i);
                state.providers.put(arn, json{{"arn", arn}, {"kind", kind}, {"metadata", metadata}});
            }
        });
    }
};

TEST_F(ProvidersTest, OidcRecordsAreStoredUnderTheNormalisedIssuer) {
    // 1893456000 seconds after the epoch is 2030-01-01T00:00:00Z, the "created" value expected
    // below.
    stored.clock->set(services::clock::WallTime{std::chrono::seconds(1893456000)});
    const auto arn = create("https://Token.Example.COM/", {{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(arn, "arn:aws:iam::123456789012:oidc-provider/token.example.com");
    // The tags were given as b, a and come back sorted by key. The issuer has lost its scheme, its
    // upper case and its lone final slash.
    EXPECT_EQ(record(arn), (json{{"arn", arn},
                                 {"clients", {"sts.amazonaws.com"}},
                                 {"created", "2030-01-01T00:00:00Z"},
                                 {"kind", "oidc"},
                                 {"tags", {{{"key", "a"}, {"value", "1"}}, {{"key", "b"}, {"value", "2"}}}},
                                 {"thumbprints", {thumbprint}},
                                 {"url", "token.example.com"}}));
    // Differs from the first URL in case and final slash only, so both normalise to the same ARN
    // and collide.
    const auto again = error_of([&] { create("https://token.example.com"); });
    EXPECT_EQ(again.code, "EntityAlreadyExists");
    EXPECT_EQ(again.message, "provider with name " + arn + " already exists.");
    // A slash after a real path is kept; only the one directly after the host is dropped.
    EXPECT_EQ(create("https://token.example.com/a/"),
              "arn:aws:iam::123456789012:oidc-provider/token.example.com/a/");

    // The list goes from [sts.amazonaws.com] to [sts.amazonaws.com, b], stays so on the repeated
    // add, becomes [b], and stays so when an absent client is removed. Neither repeat nor absence
    // is an error.
    iam->providers().oidc_add_client(arn, "b");
    iam->providers().oidc_add_client(arn, "b");
    iam->providers().oidc_remove_client(arn, "sts.amazonaws.com");
    iam->providers().oidc_remove_client(arn, "absent");
    // Replaces the whole list and keeps the letters' case: the 'a' thumbprint is gone and 'B' is
    // not lowered.
    iam->providers().oidc_thumbprints(arn, {std::string(40, 'B')});
    EXPECT_EQ(record(arn).at("clients"), json({"b"}));
    EXPECT_EQ(record(arn).at("thumbprints"), json({std::string(40, 'B')}));

    iam->providers().delete_provider("oidc", arn);
    EXPECT_EQ(error_of([&] { iam->providers().delete_provider("oidc", arn); }).code, "NoSuchEntity");
    // The ARN names the other kind, so it fails validation before the missing record could matter.
    EXPECT_EQ(error_of([&] { iam->providers().delete_provider("saml", arn); }).message,
              "Invalid IAM provider ARN");
}

TEST_F(ProvidersTest, ChecksComeBeforeTheLookup) {
    // Well formed but never created. Were the lookup done first, each call below would report
    // NoSuchEntity instead of its own message.
    const std::string nobody = "arn:aws:iam::123456789012:oidc-provider/nobody";
    EXPECT_EQ(error_of([&] { iam->providers().oidc_thumbprints(nobody, {"abc"}); }).message,
              "OIDC providers require one to five 40-character SHA-1 thumbprints");
    EXPECT_EQ(error_of([&] { iam->providers().tag_provider("oidc", nobody, {{"a", "1"}, {"a", "2"}}); })
                  .message,
              "Invalid IAM tags");
    // An empty key list and a list holding an empty key are refused by different checks, hence the
    // two messages.
    EXPECT_EQ(error_of([&] { iam->providers().untag_provider("oidc", nobody, {}); }).message,
              "TagKeys requires one to fifty keys");
    EXPECT_EQ(error_of([&] { iam->providers().untag_provider("oidc", nobody, {""}); }).message,
              "Invalid IAM tags");
    // With valid input the same ARN does reach the lookup, which confirms that the record is
    // absent.
    EXPECT_EQ(error_of([&] { iam->providers().oidc_add_client(nobody, "x"); }).code, "NoSuchEntity");
}

TEST_F(ProvidersTest, ClientListStaysWithinAHundred) {
    const auto arn = create("https://x.com");
    // The provider starts with one client, so 99 additions, c1 to c99, fill it to exactly 100.
    for (int i = 1; i < 100; ++i) iam->providers().oidc_add_client(arn, "c" + std::to_string(i));
    EXPECT_EQ(error_of([&] { iam->providers().oidc_add_client(arn, "one-more"); }).code, "LimitExceeded");
    EXPECT_EQ(record(arn).at("clients").size(), 100u);
}

// A provider with 49 tags takes one new key, not two; with 50 it still takes new values.
TEST_F(ProvidersTest, TagMergesKeepTheFiftyTagLimit) {
    std::vector<Tag> held;
    for (int i = 0; i < 49; ++i) held.push_back({"k" + std::to_string(i), "v"});
    const auto arn = create("https://x.com", held);
    // 49 + 2 = 51 is over the limit, and the merge is all or nothing: the count stays 49, so n1 is
    // not stored alone.
    EXPECT_EQ(error_of([&] { iam->providers().tag_provider("oidc", arn, {{"n1", ""}, {"n2", ""}}); }).message,
              "Invalid IAM tags");
    EXPECT_EQ(record(arn).at("tags").size(), 49u);
    iam->providers().tag_provider("oidc", arn, {{"A", "first"}});
    // Both keys are already held, so the count stays 50 and only the values change.
    iam->providers().tag_provider("oidc", arn, {{"k3", "new"}, {"A", "again"}});
    EXPECT_EQ(error_of([&] { iam->providers().tag_provider("oidc", arn, {{"n1", ""}}); }).message,
              "Invalid IAM tags");
    const auto tags = record(arn).at("tags");
    EXPECT_EQ(tags.size(), 50u);
    // Upper case sorts before lower case, which puts "A" ahead of the k keys.
    EXPECT_EQ(tags.front(), (json{{"key", "A"}, {"value", "again"}}));
    EXPECT_NE(std::find(tags.begin(), tags.end(), json{{"key", "k3"}, {"value", "new"}}),
              tags.end());
    // A key named twice is removed once and an unknown key is ignored: 50 - 1 = 49.
    iam->providers().untag_provider("oidc", arn, {"A", "A", "missing"});
    EXPECT_EQ(record(arn).at("tags").size(), 49u);
}

TEST_F(ProvidersTest, EachKindHoldsAtMostAHundredProviders) {
    plant("oidc", 100);
    const auto limit = error_of([&] { create("https://x.com"); });
    EXPECT_EQ(limit.code, "LimitExceeded");
    EXPECT_EQ(limit.message, "IAM provider limit exceeded");
    EXPECT_EQ(limit.status, 409);
    // The duplicate test comes first.
    const auto duplicate = error_of([&] {
        iam->providers().insert_provider(json{{"arn", "arn:aws:iam::123456789012:oidc-provider/p7"},
                                  {"kind", "oidc"}});
    });
    EXPECT_EQ(duplicate.code, "EntityAlreadyExists");
    // Still the planted hundred: neither refused insert left a record behind.
    EXPECT_EQ(count(), 100u);
    // The limit is counted per kind, so a hundred OIDC providers do not stop the first SAML one.
    EXPECT_NO_THROW(
        iam->providers().insert_provider(json{{"arn", "arn:aws:iam::123456789012:saml-provider/s"},
                                  {"kind", "saml"}}));
}

TEST_F(ProvidersTest, SamlMetadataTogetherStaysWithinItsBound) {
    // In memory: nothing of the large document is written.
    const auto memory =
        std::make_shared<directory::Iam>(test_support::StoredIam::account, stored.ids, stored.clock);
    // Leaves room for exactly 1000 more bytes. The insert of 1001 goes one over and is refused;
    // the insert of 1000 lands on the bound and is accepted.
    plant("saml", 1, std::string(max_saml_metadata_total - 1000, 'm'), memory.get());
    const auto error = error_of([&] {
        memory->providers().insert_provider(json{{"arn", "arn:aws:iam::123456789012:saml-provider/s"},
                                  {"kind", "saml"},
                                  {"metadata", std::string(1001, 'm')}});
    });
    EXPECT_EQ(error.code, "LimitExceeded");
    // The code is the same as for the provider count limit; the message tells the two apart.
    EXPECT_EQ(error.message, "SAML metadata storage limit exceeded");
    // Uses the ARN of the refused insert again, which works only because that attempt stored
    // nothing.
    EXPECT_NO_THROW(
        memory->providers().insert_provider(json{{"arn", "arn:aws:iam::123456789012:saml-provider/s"},
                                     {"kind", "saml"},
                                     {"metadata", std::string(1000, 'm')}}));
}

}  // namespace
}  // namespace quoravin::services::iam::providers
