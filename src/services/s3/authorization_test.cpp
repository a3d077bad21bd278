/*
 * Exercises authorization from decoded request lines down to the condition context, the listed
 * policies and the final deny check. Each test gets a fresh in-memory S3 service on a manual
 * clock, so dates and remaining days come out exact. The first three tests look at what
 * authorization collects; the last runs check_policy_deny_request and compares its outcome as
 * text.
 */
#include <gtest/gtest.h>

#include "models/date_time.hpp"
#include "routes/s3/request_facts.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/refusal.hpp"
#include "test_support/request_line.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::services::s3 {
namespace {

using Context = models::authorization::ConditionContext;

// The facts the request layer decodes from a request line, its headers and its body.
request_keys::RequestFacts request(const std::string& line,
                                   const std::map<std::string, std::string>& headers = {},
                                   std::string body = {}) {
    return routes::s3::request_facts(test_support::request(line, headers, std::move(body)));
}

// Dereferences the parse result without a check, so it takes only valid RFC 3339 literals.
models::date_time::Instant instant_at(std::string_view text) {
    return *models::date_time::parse_rfc3339(text);
}

// Turns a step into one comparable string: a refusal reads like "AccessDenied 403", and a step
// that returns normally reads "ok".
std::string deny_outcome(const std::function<void()>& step) {
    return test_support::outcome_line(step, {.form = "{code} {status}", .passed = "ok"});
}

// An S3 service on a manual clock with the bucket "bkt" and its object "k" (tag class=secret).
struct S3AuthorizationFixture : ::testing::Test {
    S3AuthorizationFixture()
        : clock(std::make_shared<clock::ManualClock>(instant_at("2030-01-01T00:00:00Z"))),
          s3(testing::memory_s3(clock)) {
        // The bucket must exist before the object is put. It starts without policy, tags or ABAC
        // setting, and the tests add what they need.
        s3->bucket_settings().create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
        s3->objects().put_object("bkt", "k", "body", {}, {{"class", "secret"}});
    }
    // Drops the policies and keeps the context; tests about policies call authorization directly.
    Context context(const request_keys::RequestFacts& call, std::string_view resource) {
        return s3->access_control().authorization(call, resource).context;
    }

    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<S3> s3;
};

TEST_F(S3AuthorizationFixture, TheFixedKeysTheStoredStateAndNothingForOtherResources) {
    // Compared as a whole map below, so an unexpected extra key fails the test just as a missing
    // one does.
    const Context fixed = {{"aws:ResourceAccount", {"000000000000"}},
                           {"aws:SecureTransport", {"false"}},
                           {"s3:ResourceAccount", {"000000000000"}}};
    EXPECT_EQ(context(request("GET /bkt"), "arn:aws:s3:::bkt"), fixed);
    // A trailing slash leaves the key empty, so the bucket itself is the target and no object tags
    // are looked up.
    EXPECT_EQ(context(request("GET /bkt/"), "arn:aws:s3:::bkt/"), fixed);
    EXPECT_TRUE(s3->access_control()
                    .authorization(request("GET /bkt"), "arn:aws:s3:::bkt")
                    .policies.empty());
    // Another service's ARN, a bucket that does not exist, a cut-off ARN and a bare wildcard: none
    // resolves to a bucket, so even the fixed keys stay away.
    for (const auto* resource : {"arn:aws:sqs:us-east-1:000000000000:q", "arn:aws:s3:::none",
                                 "arn:aws:s3::", "*"}) {
        const auto made = s3->access_control().authorization(request("GET /bkt/k"), resource);
        EXPECT_TRUE(made.context.empty() && made.policies.empty()) << resource;
    }
    // Reading "k" adds the tag stored with it, while the upload to "new" finds no object and gets
    // the fixed keys alone.
    auto with_tags = fixed;
    with_tags["s3:ExistingObjectTag/class"] = {"secret"};
    EXPECT_EQ(context(request("GET /bkt/k"), "arn:aws:s3:::bkt/k"), with_tags);
    EXPECT_EQ(context(request("PUT /bkt/new"), "arn:aws:s3:::bkt/new"), fixed);
    // Only the TLS listener's mark, set by the gateway, makes the transport secure.
    EXPECT_EQ(context(request("GET /bkt", {{"x-quoravin-secure-transport", "true"}}),
                      "arn:aws:s3:::bkt")
                  .at("aws:SecureTransport"),
              std::vector<std::string>{"true"});

    // The statement covers s3:GetObject on objects, yet the request below addresses the bucket.
    // The policy must still be returned, because authorization hands over the stored document
    // without matching it against the request.
    const std::string policy =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":"*",)"
        R"("Action":"s3:GetObject","Resource":"arn:aws:s3:::bkt/*"}]})";
    s3->bucket_settings().put_setting("bkt", "policy", policy);
    const auto made = s3->access_control().authorization(request("GET /bkt"), "arn:aws:s3:::bkt");
    // ASSERT stops the test here if the list is empty, before the lines below index into it.
    ASSERT_EQ(made.policies.size(), 1u);
    EXPECT_EQ(made.policies[0].source, "s3:bkt/policy");
    EXPECT_EQ(made.policies[0].document, policy);
}

TEST_F(S3AuthorizationFixture, ResourceTagsOnlyUnderEnabledAbac) {
    s3->bucket_settings().put_setting(
        "bkt", "tagging",
        "<Tagging><TagSet><Tag><Key>team</Key><Value>red</Value></Tag></TagSet>"
        "</Tagging>");
    // Tags are stored but there is no "abac" setting at all yet, which must count as not enabled.
    EXPECT_FALSE(context(request("GET /bkt"), "arn:aws:s3:::bkt").contains("aws:ResourceTag/team"));
    // The status is read, not searched for: "Disabled" is not enabled.
    s3->bucket_settings().put_setting("bkt", "abac",
                                      "<AbacStatus><Status>Disabled</Status></AbacStatus>");
    EXPECT_FALSE(context(request("GET /bkt"), "arn:aws:s3:::bkt").contains("aws:ResourceTag/team"));
    s3->bucket_settings().put_setting("bkt", "abac",
                                      "<AbacStatus><Status>Enabled</Status></AbacStatus>");
    // The tags stored at the start appear once the status changes, with no new write of the
    // tagging, and under both prefixes.
    const auto keys = context(request("GET /bkt"), "arn:aws:s3:::bkt");
    EXPECT_EQ(keys.at("aws:ResourceTag/team"), std::vector<std::string>{"red"});
    EXPECT_EQ(keys.at("s3:ResourceTag/team"), std::vector<std::string>{"red"});
}

TEST_F(S3AuthorizationFixture, ObjectLockKeysFromHeadersAndDocuments) {
    struct Case {
        std::string label, line, until, body;
        std::string date, days;  // expected; empty: absent
    };
    // Days count from the fixture's clock, 2030-01-01T00:00:00Z. One second short of thirty days
    // is 2,591,999 / 86,400, hence the long fraction. The row with the +02:00 offset lies 86,400.5
    // seconds ahead; its half second stays in the date but is cut from the days, which gives
    // exactly 1.
    const std::vector<Case> cases = {
        {"thirty days", "PUT /bkt/k", "2030-01-31T00:00:00Z", "", "2030-01-31T00:00:00+00:00",
         "30"},
        {"passed", "PUT /bkt/k", "2029-12-01T00:00:00Z", "", "2029-12-01T00:00:00+00:00", "0"},
        {"twelve hours", "PUT /bkt/k", "2030-01-01T12:00:00Z", "", "2030-01-01T12:00:00+00:00",
         "0.5"},
        {"a second short of thirty days", "PUT /bkt/k", "2030-01-30T23:59:59Z", "",
         "2030-01-30T23:59:59+00:00", "29.999988425925928"},
        {"another offset, rewritten in UTC", "PUT /bkt/k", "2030-01-02T02:00:00.5+02:00", "",
         "2030-01-02T00:00:00.500+00:00", "1"},
        {"not a date", "PUT /bkt/k", "tomorrow", "", "", ""},
        {"a retention document", "PUT /bkt/k?retention", "",
         "<Retention><Mode>GOVERNANCE</Mode><RetainUntilDate>2030-01-02T00:00:00Z"
         "</RetainUntilDate></Retention>",
         "2030-01-02T00:00:00+00:00", "1"},
        {"an empty retention clears it", "PUT /bkt/k?retention", "", "<Retention/>", "", "0"},
    };
    for (const auto& test : cases) {
        std::map<std::string, std::string> headers;
        // An empty "until" sends no header at all, so the rows for retention documents get their
        // date from the body alone.
        if (!test.until.empty()) headers["x-amz-object-lock-retain-until-date"] = test.until;
        const auto keys = context(request(test.line, headers, test.body), "arn:aws:s3:::bkt/k");
        // Maps an absent key to an empty string, which is how a row such as "not a date" expects
        // both keys to be missing.
        const auto value = [&](const char* key) {
            const auto found = keys.find(key);
            return found == keys.end() ? std::string() : found->second.at(0);
        };
        EXPECT_EQ(value("s3:object-lock-retain-until-date"), test.date) << test.label;
        EXPECT_EQ(value("s3:object-lock-remaining-retention-days"), test.days) << test.label;
    }
    // The header says OFF and the document says ON; the document's value must be the one that
    // reaches the context.
    const auto hold = context(request("PUT /bkt/k?legal-hold", {{"x-amz-object-lock-legal-hold",
                                                               "OFF"}},
                                      "<LegalHold><Status>ON</Status></LegalHold>"),
                              "arn:aws:s3:::bkt/k");
    EXPECT_EQ(hold.at("s3:object-lock-legal-hold"), std::vector<std::string>{"ON"});
}

TEST_F(S3AuthorizationFixture, DenyChecksRefuseOnlyAnExplicitDeny) {
    // The Allow covers every action, so a refusal below can come only from one of the two Deny
    // statements. The first depends on a tag of the stored object, the second on the account of
    // the calling principal.
    s3->bucket_settings().put_setting(
        "bkt", "policy",
        R"({"Version":"2012-10-17","Statement":[)"
        R"({"Effect":"Allow","Principal":"*","Action":"s3:*","Resource":"arn:aws:s3:::bkt/*"},)"
        R"({"Effect":"Deny","Principal":"*","Action":"s3:GetObject","Resource":"arn:aws:s3:::bkt/*",)"
        R"("Condition":{"StringEquals":{"s3:ExistingObjectTag/class":"secret"}}},)"
        R"({"Effect":"Deny","Principal":"*","Action":"s3:PutObject","Resource":"arn:aws:s3:::bkt/*",)"
        R"("Condition":{"StringEquals":{"aws:PrincipalAccount":"111111111111"}}}]})");
    // Stored without tags, so the tag condition of the first Deny has nothing to match.
    s3->objects().put_object("bkt", "plain", "body", {}, {});
    const std::string role = "arn:aws:iam::111111111111:role/r";
    struct Case {
        std::string label, line, key, action, principal, expected;
    };
    // The role belongs to account 111111111111, which the second Deny names, so its put is
    // refused. The same put with an empty principal passes, because that condition then does not
    // hold. The bucket "none" does not exist, and the check lets that pass as well.
    const std::vector<Case> cases = {
        {"a tagged object", "GET /bkt/k", "k", "GetObject", "", "AccessDenied 403"},
        {"an untagged one", "GET /bkt/plain", "plain", "GetObject", "", "ok"},
        {"a put by another account's role", "PUT /bkt/x", "x", "PutObject", role,
         "AccessDenied 403"},
        {"a put without principal", "PUT /bkt/x", "x", "PutObject", "", "ok"},
        {"a bucket without policy", "GET /none/k", "k", "GetObject", "", "ok"},
    };
    for (const auto& test : cases) {
        // Method, space and slash take five characters, so the bucket starts at index 5 and runs
        // to the next slash: "GET /bkt/k" gives "bkt".
        const auto bucket = test.line.substr(5, test.line.find('/', 5) - 5);
        EXPECT_EQ(deny_outcome([&] {
                      s3->access_control().check_policy_deny_request(
                          [&] { return request(test.line); }, bucket, test.key, test.action,
                          test.principal);
                  }),
                  test.expected)
            << test.label;
    }
    // A request on a bucket without a policy builds no context: its facts are not asked for.
    int asked = 0;
    // The facts come through a callback, so the counter shows whether the check ever needed them.
    s3->access_control().check_policy_deny_request(
        [&] {
            ++asked;
            return request("GET /none/k");
        },
        "none", "k", "GetObject", "");
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace quoravin::services::s3
