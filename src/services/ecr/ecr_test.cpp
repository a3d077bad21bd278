/*
 * Tests the service's catalog, settings, policies and tags through an `Ecr` built from test
 * doubles. Each test gets a new fixture and so starts with an empty catalog, fills it with
 * `create`, then compares returned values or the refusal that `refusal_of` captures. Refusals are
 * compared as a whole, by code, message and status, so a change of wording in the service breaks
 * these tests. Images and scans are not exercised here.
 */
#include "services/ecr/ecr.hpp"

#include <gtest/gtest.h>

#include "services/ecr/policies.hpp"
#include "test_support/ecr_doubles.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ecr {
namespace {

using models::ecr::Encryption;
using models::tag::Tag;
using test_support::Refusal;
using test_support::refusal_of;

RepositoryName named(std::string_view text) { return RepositoryName::parse(text); }

class EcrCatalog : public ::testing::Test {
  protected:
    // Takes the same two steps as a real creation, building the record and then inserting it, and
    // returns the record as built, so a test can compare it with what the catalog stored.
    Repository create(const std::string& region, std::string_view name,
                      std::vector<Tag> tags = {}) {
        NewRepository created{named(name), Encryption{}, std::move(tags),
                              TagMutability::mutable_tags(), false};
        auto repository = ecr.repository_from(Region(region), created);
        ecr.insert(repository);
        return repository;
    }
    // The region is read from each record and not from the argument, so a record filed under the
    // wrong region would show in the result.
    std::vector<std::string> names_in(const std::string& region,
                                      const std::vector<RepositoryName>& names = {}) {
        std::vector<std::string> out;
        for (const auto& repository : ecr.repositories(Region(region), names)) {
            out.push_back(repository.region.name() + ":" + repository.name.as_str());
        }
        return out;
    }
    // The region and account are fixed, so tests for other regions or accounts spell out their
    // ARNs.
    std::string arn(std::string_view name) {
        return "arn:aws:ecr:us-east-1:123456789012:repository/" + std::string(name);
    }

    // Declared before `ecr`, which is bound to the object it holds; swapping the two would read
    // `doubles` before it is constructed.
    test_support::EcrDoubles doubles;
    Ecr& ecr = *doubles.ecr;
    // Shared by the tests that ask for a missing repository, which is why they use the name 'bb'.
    // The region is not part of the message, so it serves for any region.
    const Refusal missing_b{"RepositoryNotFoundException",
                            "The repository with name 'bb' does not exist in the registry with id "
                            "'123456789012'",
                            400};
};

TEST_F(EcrCatalog, RecordOfANewRepository) {
    const auto repository = create("us-east-1", "team/app");
    EXPECT_EQ(repository.arn, "arn:aws:ecr:us-east-1:123456789012:repository/team/app");
    // The URI carries the region as its first path segment, which keeps equal names in different
    // regions apart on one registry port.
    EXPECT_EQ(repository.uri, "localhost:5123/us-east-1/team/app");
    EXPECT_EQ(repository.registry_id, "123456789012");
    // Comparing with a second call to `now()` relies on the doubles' clock standing still between
    // the two.
    EXPECT_EQ(repository.created_at, doubles.clock->now());
    EXPECT_FALSE(repository.policy || repository.lifecycle_policy);
    EXPECT_EQ(ecr.repository(Region("us-east-1"), named("team/app")), repository);
    // Inserting the very same record again is refused too: the name alone decides, not whether the
    // contents differ.
    EXPECT_EQ(refusal_of([&] { ecr.insert(repository); }),
              (Refusal{"RepositoryAlreadyExistsException",
                       "The repository with name 'team/app' already exists in the registry with "
                       "id '123456789012'",
                       400}));
}

// The names are created out of order, and 'aa' exists in two regions, so the listings show both
// the sorting and the separation of regions.
TEST_F(EcrCatalog, RegionsAndNamesSelectRepositories) {
    create("us-east-1", "bb");
    create("us-east-1", "aa");
    create("eu-west-1", "aa");
    EXPECT_EQ(names_in("us-east-1"), (std::vector<std::string>{"us-east-1:aa", "us-east-1:bb"}));
    EXPECT_EQ(names_in("eu-west-1"), (std::vector<std::string>{"eu-west-1:aa"}));
    // Asking for 'bb', 'aa', 'bb' keeps the request's order and its repeat, unlike the sorted
    // listing above.
    EXPECT_EQ(names_in("us-east-1", {named("bb"), named("aa"), named("bb")}),
              (std::vector<std::string>{"us-east-1:bb", "us-east-1:aa", "us-east-1:bb"}));
    // Here 'aa' exists in the region and 'bb' does not; the whole call is refused and the record
    // already found is not returned.
    EXPECT_EQ(refusal_of([&] { names_in("eu-west-1", {named("aa"), named("bb")}); }), missing_b);
    // A region that was never written to reads as empty, not as an error.
    EXPECT_TRUE(names_in("ap-south-1").empty());
}

TEST_F(EcrCatalog, SettingsReplaceTheRecordOrChangeNothing) {
    create("us-east-1", "aa");
    EXPECT_TRUE(ecr.put_scan_on_push(Region("us-east-1"), named("aa"), true).scan_on_push);
    // Setting the value it already has succeeds, so the call behaves as a set and not as a toggle.
    EXPECT_TRUE(ecr.put_scan_on_push(Region("us-east-1"), named("aa"), true).scan_on_push);
    EXPECT_TRUE(ecr.put_tag_mutability(Region("us-east-1"), named("aa"),
                                       TagMutability::immutable_tags())
                    .tag_mutability.immutable());
    // Read back separately, because the calls above only show the returned copies. Both settings
    // must hold, which proves that the second change kept the first.
    const auto stored = ecr.repository(Region("us-east-1"), named("aa"));
    EXPECT_TRUE(stored.scan_on_push && stored.tag_mutability.immutable());
    EXPECT_EQ(refusal_of([&] { ecr.put_scan_on_push(Region("us-east-1"), named("bb"), true); }),
              missing_b);
    EXPECT_EQ(refusal_of([&] {
                  ecr.put_tag_mutability(Region("eu-west-1"), named("bb"),
                                         TagMutability::immutable_tags());
              }),
              missing_b);
}

TEST_F(EcrCatalog, OpenFindsTheRepositoryBeforeTouchingTheRegistry) {
    // The order matters here: this refusal has to come while the container double is still
    // untouched, and the same name is created afterwards to show that `open` then does reach it.
    EXPECT_EQ(refusal_of([&] { ecr.open(Region("us-east-1"), named("bb")); }), missing_b);
    EXPECT_EQ(doubles.containers->touched, 0);
    create("us-east-1", "bb");
    EXPECT_EQ(ecr.open(Region("us-east-1"), named("bb")).name, named("bb"));
    EXPECT_GT(doubles.containers->touched, 0);
}

TEST_F(EcrCatalog, PoliciesAreCheckedStoredVerbatimAndDeleted) {
    create("us-east-1", "aa");
    const Region region("us-east-1");
    // Both prefixes leave a quote open after "constraint: "; the closing quote is at the end of
    // each row's message.
    const std::string policy_at = "Invalid parameter at 'PolicyText' failed to satisfy constraint: "
                                  "'Invalid repository policy provided: ";
    const std::string lifecycle_at =
        "Invalid parameter at 'LifecyclePolicyText' failed to satisfy constraint: 'Lifecycle "
        "policy validation failure: ";
    // The rows share one repository and run in order. For each kind of policy the refused texts
    // come before the accepted one, and the accepted texts have uneven spacing so that any
    // reformatting on storage would show.
    const struct {
        bool lifecycle;
        std::string text;
        std::string message;  // empty: stored
    } rows[] = {
        {true, "{}", lifecycle_at + "the policy must contain a 'rules' array'"},
        {true, R"({"rules": {}})", lifecycle_at + "the policy must contain a 'rules' array'"},
        {true, "[]", lifecycle_at + "the policy must contain a 'rules' array'"},
        {true, R"({ "rules" : [] ,"b":1})", ""},
        {false, "[]", policy_at + "the policy must be a JSON object'"},
        {false, "{", policy_at + "EOF while parsing an object at line 1 column 1'"},
        {false, R"({"Statement":[{"Effect":"Maybe","Principal":"*","Action":"ecr:*"}]})",
         policy_at + "Statement Effect must be Allow or Deny'"},
        {false, R"({"Statement":{"Effect":"Deny","Principal":"*"}})",
         policy_at + "Statement must specify exactly one of Action/NotAction'"},
        {false, R"({"Version":"2012-10-17",  "Statement":[]})", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        if (row.message.empty()) {
            // The text is checked twice, as returned by the call that stores it and as read back
            // later.
            EXPECT_EQ(ecr.policies().put_policy(region, named("aa"), row.lifecycle, row.text),
                      row.text);
            EXPECT_EQ(ecr.policies().policy(region, named("aa"), row.lifecycle), row.text);
        } else {
            EXPECT_EQ(refusal_of([&] {
                          ecr.policies().put_policy(region, named("aa"), row.lifecycle, row.text);
                      }),
                      (Refusal{"InvalidParameterException", row.message, 400}));
        }
    }
    // The stored one survives the refusals; deleting returns it and leaves none.
    EXPECT_EQ(ecr.policies().delete_policy(region, named("aa"), true), R"({ "rules" : [] ,"b":1})");
    // Deleting the lifecycle policy must leave the repository policy in place, since the flag
    // selects two separate texts of one record.
    EXPECT_EQ(ecr.policies().policy(region, named("aa"), false),
              R"({"Version":"2012-10-17",  "Statement":[]})");
    const std::string where =
        " does not exist for the repository with name 'aa' in the registry with id '123456789012'";
    EXPECT_EQ(refusal_of([&] { ecr.policies().policy(region, named("aa"), true); }),
              (Refusal{"LifecyclePolicyNotFoundException", "Lifecycle policy" + where, 400}));
    EXPECT_EQ(ecr.policies().delete_policy(region, named("aa"), false),
              R"({"Version":"2012-10-17",  "Statement":[]})");
    // A second delete is refused, unlike `remove` in the catalog, which accepts a key that is
    // already gone.
    EXPECT_EQ(refusal_of([&] { ecr.policies().delete_policy(region, named("aa"), false); }),
              (Refusal{"RepositoryPolicyNotFoundException", "Repository policy" + where, 400}));
    // The policy text is valid here, so the missing repository is the only reason left for a
    // refusal.
    EXPECT_EQ(refusal_of(
                  [&] { ecr.policies().put_policy(region, named("bb"), true, R"({"rules":[]})"); }),
              missing_b);
}

// Covers the policy text prepared for access decisions, which differs from the stored text: it is
// compact, has its keys sorted and names the resource where a statement left it out.
TEST_F(EcrCatalog, OnlyARepositoryPolicyWithStatementsJoinsDecisions) {
    const Region region("us-east-1");
    // A statement naming no resource applies to the repository; one that names its own keeps it.
    const std::string policy = R"({"Statement":[{"Effect":"Deny","Principal":"*","Action":"ecr:*"},
        {"Effect":"Allow","Principal":"*","Action":"ecr:ListImages","NotResource":"*"}]})";
    // The first statement gains the repository's ARN as its `Resource`. The second already has
    // `NotResource` and gets no `Resource` beside it.
    const std::string decided =
        R"({"Statement":[{"Action":"ecr:*","Effect":"Deny","Principal":"*","Resource":")" +
        arn("aa") +
        R"("},{"Action":"ecr:ListImages","Effect":"Allow","NotResource":"*","Principal":"*"}]})";
    create("us-east-1", "aa");
    create("us-east-1", "bb");
    create("us-east-1", "cc");
    ecr.policies().put_policy(region, named("aa"), false, policy);
    ecr.policies().put_policy(region, named("bb"), false, R"({"Statement":[]})");
    ecr.policies().put_policy(region, named("cc"), true, R"({"rules":[]})");
    // Only 'aa' yields a policy. The last rows vary its ARN by region, account and letter case, or
    // use a bare wildcard, and each must give no policy instead of throwing.
    const struct {
        std::string arn;
        std::optional<std::string> policy;
    } rows[] = {
        {arn("aa"), decided},
        {arn("bb"), std::nullopt},  // no statement decides anything
        {arn("cc"), std::nullopt},  // a lifecycle policy only
        {arn("dd"), std::nullopt},  // no such repository
        {"arn:aws:ecr:eu-west-1:123456789012:repository/aa", std::nullopt},
        {"arn:aws:ecr:us-east-1:210987654321:repository/aa", std::nullopt},
        {"arn:aws:ecr:us-east-1:123456789012:repository/Aa", std::nullopt},
        {"*", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arn);
        EXPECT_EQ(ecr.policies().deciding_policy(row.arn), row.policy);
    }
}

TEST_F(EcrCatalog, ResourceArns) {
    // The rejected ARN is echoed in the message, so the expected refusal is built for each input.
    const auto invalid = [](const std::string& arn) {
        return Refusal{"InvalidParameterException",
                       "Invalid parameter at 'resourceArn' failed to satisfy constraint: 'Invalid "
                       "ARN " + arn + "'",
                       400};
    };
    // Each entry breaks one thing, such as the service, the missing 'repository/' prefix, an
    // uppercase name, a missing field or the partition; the empty text is refused in the same way.
    for (const std::string arn : {"arn:aws:s3:us-east-1:123456789012:repository/aa",
                                  "arn:aws:ecr:us-east-1:123456789012:a",
                                  "arn:aws:ecr:us-east-1:123456789012:repository/Team",
                                  "arn:aws:ecr:us-east-1:repository/aa", "arn:aws-cn:ecr:x:1:repository/aa",
                                  ""}) {
        SCOPED_TRACE(arn);
        EXPECT_EQ(refusal_of([&] { ecr.policies().resource(arn); }), invalid(arn));
    }
    // A well-formed ARN of another account is answered as a missing repository, not as an invalid
    // ARN, and the message names this service's account instead of the one in the ARN.
    EXPECT_EQ(refusal_of([&] {
                  ecr.policies().resource("arn:aws:ecr:us-east-1:210987654321:repository/bb");
              }),
              missing_b);
    // Nothing has been created in this test, so resolving an ARN to its key does not require the
    // repository to exist. The slash inside 'team/app' stays part of the name.
    const auto key =
        ecr.policies().resource("arn:aws:ecr:eu-west-1:123456789012:repository/team/app");
    EXPECT_EQ(key, (Key{Region("eu-west-1"), named("team/app")}));
    // Reading tags does need the record, so the same kind of ARN is refused here.
    EXPECT_EQ(refusal_of([&] { ecr.policies().tags(arn("bb")); }), missing_b);
}

TEST_F(EcrCatalog, TagsReplaceByKeyAndMoveToTheEnd) {
    create("us-east-1", "aa", {{"a", "1"}, {"b", "2"}});
    // Starting from a=1, b=2, setting a=3 drops the old 'a' and appends the new one, which gives
    // b=2, a=3.
    ecr.policies().tag_resource(arn("aa"), {{"a", "3"}});
    EXPECT_EQ(ecr.policies().tags(arn("aa")), (std::vector<Tag>{{"b", "2"}, {"a", "3"}}));
    // An empty list changes nothing, and removing the absent key 'c' is no error, so only 'b' goes
    // and a=3 remains.
    ecr.policies().tag_resource(arn("aa"), {});
    ecr.policies().untag_resource(arn("aa"), {"c", "b"});
    EXPECT_EQ(ecr.policies().tags(arn("aa")), (std::vector<Tag>{{"a", "3"}}));
    EXPECT_EQ(refusal_of([&] { ecr.policies().untag_resource(arn("bb"), {"a"}); }), missing_b);
}

}  // namespace
}  // namespace quoravin::services::ecr
