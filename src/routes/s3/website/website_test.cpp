/*
 * Exercises the website endpoint on an in-memory S3 service with one bucket, "site". Loop
 * detection is tested by calling `prevent_loop` directly with parsed configurations that are never
 * stored, while refusals and whole-site redirects go through `respond` with the configuration
 * stored in the bucket. No test grants anonymous reads, so what succeeds here does so without
 * reading an object.
 */
#include "routes/s3/website/website.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "models/xml_reader.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::s3::website {
namespace {

using services::s3::S3;
namespace site = services::s3::website;

// Goes through the real parser, so the rules are tested in the XML form a bucket would store.
site::Configuration configuration(const std::string& rules) {
    const auto document = models::xml_reader::read(
        "<WebsiteConfiguration><IndexDocument><Suffix>index.html</Suffix></IndexDocument>"
        "<RoutingRules>" +
        rules + "</RoutingRules></WebsiteConfiguration>");
    return site::parse(*document);
}

// The condition is a key prefix and names no status, so a rule applies whether or not the key
// exists; the bucket holds no objects in these tests.
std::string rule(const std::string& prefix, const std::string& redirect) {
    return "<RoutingRule><Condition><KeyPrefixEquals>" + prefix +
           "</KeyPrefixEquals></Condition><Redirect>" + redirect + "</Redirect></RoutingRule>";
}

struct WebsiteFixture : ::testing::Test {
    WebsiteFixture() : s3(services::s3::testing::memory_s3({"site"})) {}

    // Gives "no loop" when the call returns, else the refusal as "code: message", so each case is
    // one string comparison. The host passed is the one that counts as staying on the endpoint.
    std::string loop(const site::Configuration& rules, const std::string& key) const {
        return test_support::outcome_line(
            [&] { prevent_loop(*s3, "site", rules, key, "site.s3-website.localhost"); },
            {.passed = "no loop"});
    }

    // The request is marked anonymous and its host is the bucket's own website host, as redirect
    // checks compare against it.
    AwsResponse send(std::string method, std::string path = "/") const {
        AwsRequest request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.headers = {{"host", "site.s3-website.localhost"}};
        request.request_id = "req-1";
        request.anonymous = true;
        return respond(*s3, request, "site");
    }

    std::shared_ptr<S3> s3;
};

TEST_F(WebsiteFixture, RoutingRuleChainsThatComeBackAreLoops) {
    const std::string loop_found = "InvalidRequest: Website redirect loop detected";
    const auto cycle = configuration(rule("a", "<ReplaceKeyWith>b</ReplaceKeyWith>") +
                                     rule("b", "<ReplaceKeyWith>a</ReplaceKeyWith>"));
    EXPECT_EQ(loop(cycle, "a"), loop_found);
    // "c" matches neither prefix, so the chain ends at its first key even though the configuration
    // contains a cycle.
    EXPECT_EQ(loop(cycle, "c"), "no loop");
    const auto leaving = configuration(
        rule("a", "<ReplaceKeyWith>b</ReplaceKeyWith><Protocol>https</Protocol>") +
        rule("b", "<ReplaceKeyWith>a</ReplaceKeyWith>"));
    EXPECT_EQ(loop(leaving, "a"), "no loop");
    EXPECT_EQ(loop(leaving, "b"), "no loop");  // b goes to a, which leaves
    const auto elsewhere = configuration(
        rule("a", "<ReplaceKeyWith>a</ReplaceKeyWith><HostName>other.test</HostName>"));
    EXPECT_EQ(loop(elsewhere, "a"), "no loop");
    // Naming the endpoint's own host does not leave it, so "a" leads back to "a".
    const auto same_host = configuration(
        rule("a", "<ReplaceKeyWith>a</ReplaceKeyWith><HostName>site.s3-website.localhost</HostName>"));
    EXPECT_EQ(loop(same_host, "a"), loop_found);

    // k → kk → kkk …: never the same key, but past 16 keys.
    const auto growing = configuration(rule("k", "<ReplaceKeyPrefixWith>kk</ReplaceKeyPrefixWith>"));
    EXPECT_EQ(loop(growing, "k"), loop_found);
    // Fifteen steps end at a key no rule matches.
    std::string chain;
    // The trailing "/" keeps the prefixes apart: without it "s1" would also match "s10" to "s15"
    // and the chain would jump back.
    for (int i = 0; i < 15; ++i) {
        chain += rule("s" + std::to_string(i) + "/",
                      "<ReplaceKeyWith>s" + std::to_string(i + 1) + "/</ReplaceKeyWith>");
    }
    // The keys "s0/" to "s15/" are exactly 16, and the last one matches no rule.
    EXPECT_EQ(loop(configuration(chain), "s0/"), "no loop");
    // Now the sixteenth key, "s15/", matches as well and leads to a seventeenth, which is past the
    // limit although no key repeats.
    chain += rule("s15/", "<ReplaceKeyWith>s16/</ReplaceKeyWith>");
    chain += rule("s16/", "<ReplaceKeyWith>s17/</ReplaceKeyWith>");
    EXPECT_EQ(loop(configuration(chain), "s0/"), loop_found);
}

TEST_F(WebsiteFixture, RefusalsComeAsErrorDocuments) {
    const auto post = send("POST");
    EXPECT_EQ(post.status, 405);
    EXPECT_NE(post.body.str().find("<Code>MethodNotAllowed</Code>"), std::string::npos);
    EXPECT_NE(post.body.str().find("Website endpoints support GET and HEAD"), std::string::npos);
    // The id comes from the request even on a refusal, which does not pass through `finish`.
    EXPECT_EQ(post.header("x-amz-request-id"), "req-1");

    // No website configuration has been stored yet at this point.
    const auto unset = send("GET");
    EXPECT_EQ(unset.status, 404);
    EXPECT_NE(unset.body.str().find("NoSuchWebsiteConfiguration"), std::string::npos);
    const auto head = send("HEAD");
    EXPECT_EQ(head.status, 404);
    // The HEAD reply keeps the status of the GET but must not carry the error document.
    EXPECT_TRUE(head.body.empty());

    // Nothing grants an anonymous read of this bucket, routing-rule redirects included.
    s3->bucket_settings().put_setting(
        "site", "website",
        "<WebsiteConfiguration><IndexDocument><Suffix>index.html</Suffix>"
        "</IndexDocument><RoutingRules>" +
            rule("a", "<HostName>other.test</HostName>") +
            "</RoutingRules></WebsiteConfiguration>");
    // The rule for "a" would send the client to another host, but authorization runs first and
    // gives 403, neither the redirect nor a 404 for the missing object.
    const auto denied = send("GET", "/a");
    EXPECT_EQ(denied.status, 403);
    EXPECT_NE(denied.body.str().find("AccessDenied"), std::string::npos);
    // A redirect of every request reads nothing: every path, the root too, goes to the host.
    s3->bucket_settings().put_setting(
        "site", "website",
        "<WebsiteConfiguration><RedirectAllRequestsTo><HostName>other.test"
        "</HostName></RedirectAllRequestsTo></WebsiteConfiguration>");
    // The bucket still grants nothing, so these redirects show that no authorization takes place
    // for them. The root path gives the empty key, hence a location ending in "/".
    for (const auto& [method, path, location] :
         {std::tuple{"GET", "/", "http://other.test/"}, std::tuple{"HEAD", "/", "http://other.test/"},
          std::tuple{"GET", "/a", "http://other.test/a"}}) {
        const auto moved = send(method, path);
        EXPECT_EQ(moved.status, 301) << method << " " << path;
        EXPECT_EQ(moved.header("location"), location) << method << " " << path;
    }
}

TEST(WebsiteRedirectAnswer, IsAnEmptyPageWithALocation) {
    const auto reply = redirect("/new", 301);
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.content_type, "text/html");
    EXPECT_TRUE(reply.body.empty());
    // The whole list is compared, so a further header in the reply would fail the test.
    EXPECT_EQ(reply.headers, (models::request::Pairs{{"location", "/new"}}));
}

}  // namespace
}  // namespace quoravin::routes::s3::website
