#include "services/s3/cors/cors.hpp"

#include <gtest/gtest.h>

#include "models/xml_reader.hpp"
#include "routes/s3/request_facts.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::services::s3::cors {
namespace {

using test_support::Refusal;

std::string document(const std::vector<std::string>& rules) {
    std::string out = "<CORSConfiguration>";
    for (const auto& rule : rules) out += "<CORSRule>" + rule + "</CORSRule>";
    return out + "</CORSConfiguration>";
}

std::string validation(const std::string& text) {
    const auto parsed = models::xml_reader::read(text);
    return test_support::outcome_line([&] { validate(*parsed); }, {.passed = "ok"});
}

TEST(CorsPattern, MatchesAroundOneStar) {
    const struct {
        std::string pattern, value;
        bool matches;
    } cases[] = {
        {"a*b", "ab", true},          {"a*b", "axyb", true},    {"a*b", "a", false},
        {"a*b", "b", false},          {"a*b", "ba", false},     {"*", "", true},
        {"*", "http://any", true},    {"http://A.test", "http://a.test", false},
        {"x-*", "x-custom", true},    {"aba*aba", "aba", false}, {"exact", "exact", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.pattern, c.value), c.matches) << c.pattern << " " << c.value;
    }
}

TEST(CorsValidate, RefusesEveryBrokenRule) {
    const std::string get = "<AllowedOrigin>*</AllowedOrigin><AllowedMethod>GET</AllowedMethod>";
    const std::string bad = "InvalidRequest: Invalid CORS configuration or request";
    const struct {
        std::string label, text, outcome;
    } cases[] = {
        {"one rule", document({get}), "ok"},
        {"100 rules", document(std::vector<std::string>(100, get)), "ok"},
        {"no rule", document({}), bad},
        {"101 rules", document(std::vector<std::string>(101, get)), bad},
        {"another root child", "<CORSConfiguration><Rule/></CORSConfiguration>", bad},
        {"PATCH", document({"<AllowedOrigin>*</AllowedOrigin><AllowedMethod>PATCH</AllowedMethod>"}),
         bad},
        {"get", document({"<AllowedOrigin>*</AllowedOrigin><AllowedMethod>get</AllowedMethod>"}),
         bad},
        {"two stars in an origin",
         document({"<AllowedOrigin>*a*</AllowedOrigin><AllowedMethod>GET</AllowedMethod>"}), bad},
        {"two stars in a header", document({get + "<AllowedHeader>**</AllowedHeader>"}), bad},
        {"AllowedHeaders", document({get + "<AllowedHeaders>x</AllowedHeaders>"}), bad},
        {"no origin", document({"<AllowedMethod>GET</AllowedMethod>"}), bad},
        {"only empty origins",
         document({"<AllowedOrigin/><AllowedMethod>GET</AllowedMethod>"}), bad},
        {"no method", document({"<AllowedOrigin>*</AllowedOrigin>"}), bad},
        {"ids and ages", document({"<ID>x</ID><ID/>" + get +
                                   "<MaxAgeSeconds>+4294967295</MaxAgeSeconds>"}), "ok"},
        {"an age with leading zeros",
         document({get + "<MaxAgeSeconds>000000000003000</MaxAgeSeconds>"}), "ok"},
        {"an age past 32 bits", document({get + "<MaxAgeSeconds>4294967296</MaxAgeSeconds>"}),
         bad},
        {"an empty age", document({get + "<MaxAgeSeconds/>"}), bad},
        {"a negative age", document({get + "<MaxAgeSeconds>-1</MaxAgeSeconds>"}), bad},
        {"namespaced", "<CORSConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                       "<CORSRule>" + get + "</CORSRule></CORSConfiguration>", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(validation(c.text), c.outcome) << c.label;
}

TEST(CorsRequestedHeaders, TrimsLowersAndDropsEmptyEntries) {
    EXPECT_EQ(requested_headers(", X-A ,x-b,,"), (std::vector<std::string>{"x-a", "x-b"}));
    EXPECT_TRUE(requested_headers("").empty());
}

struct CorsFixture : ::testing::Test {
    CorsFixture() : s3(testing::memory_s3()) {
        s3->bucket_settings().create_bucket_with_acl("web", "us-east-1", std::nullopt);
        s3->bucket_settings().create_bucket_with_acl("bare", "us-east-1", std::nullopt);
        s3->bucket_settings().put_setting(
            "web", "cors",
            document({"<AllowedOrigin>http://a.test</AllowedOrigin><AllowedMethod>GET"
                      "</AllowedMethod><AllowedMethod>PUT</AllowedMethod><AllowedHeader>X-*"
                      "</AllowedHeader><ExposeHeader>ETag</ExposeHeader><ExposeHeader>x-amz-a"
                      "</ExposeHeader><MaxAgeSeconds>30</MaxAgeSeconds><MaxAgeSeconds>9"
                      "</MaxAgeSeconds>",
                      // Would allow more, but comes second.
                      "<AllowedOrigin>*</AllowedOrigin><AllowedMethod>GET</AllowedMethod>"
                      "<AllowedMethod>DELETE</AllowedMethod><AllowedHeader>*</AllowedHeader>"}));
    }

    AwsResponse answer(std::string method, std::map<std::string, std::string> headers,
                       std::string bucket = "web") const {
        AwsRequest request;
        request.method = std::move(method);
        request.headers = std::move(headers);
        return response(*s3, routes::s3::cors_request(request), bucket,
                        AwsResponse(200, "application/xml", Body()));
    }

    std::shared_ptr<S3> s3;
};

TEST_F(CorsFixture, AnswersPreflightsFromTheFirstMatchingRule) {
    const auto reply = answer("OPTIONS", {{"origin", "http://a.test"},
                                          {"access-control-request-method", "PUT"},
                                          {"access-control-request-headers", " X-Custom ,, x-b"}});
    EXPECT_EQ(reply.headers,
              (models::request::Pairs{
                  {"access-control-allow-origin", "http://a.test"},
                  {"vary", "Origin, Access-Control-Request-Headers, Access-Control-Request-Method"},
                  {"access-control-allow-credentials", "true"},
                  {"access-control-allow-methods", "GET, PUT"},
                  {"access-control-allow-headers", "x-custom, x-b"},
                  {"access-control-max-age", "30"}}));

    // The second rule: any origin, no credentials, no age.
    const auto open = answer("OPTIONS", {{"origin", "http://b.test"},
                                         {"access-control-request-method", "DELETE"}});
    EXPECT_EQ(open.header("access-control-allow-origin"), "*");
    EXPECT_FALSE(open.header("access-control-allow-credentials"));
    EXPECT_EQ(open.header("access-control-allow-methods"), "GET, DELETE");
    EXPECT_FALSE(open.header("access-control-allow-headers"));
    EXPECT_FALSE(open.header("access-control-max-age"));
}

TEST_F(CorsFixture, RefusesPreflightsNoRuleAllows) {
    const Refusal forbidden{"AccessForbidden", "This CORS request is not allowed", 403};
    const Refusal invalid_request{"InvalidRequest", "Invalid CORS configuration or request", 400};
    const struct {
        std::string label;
        std::map<std::string, std::string> headers;
        std::string bucket;
        Refusal refusal;
    } cases[] = {
        {"method in lower case",
         {{"origin", "http://a.test"}, {"access-control-request-method", "get"}}, "web",
         forbidden},
        {"a header the first rule lacks, from its origin",
         {{"origin", "http://a.test"}, {"access-control-request-method", "PUT"},
          {"access-control-request-headers", "content-type"}},
         "web", forbidden},
        {"origin compared case-sensitively",
         {{"origin", "HTTP://A.TEST"}, {"access-control-request-method", "PUT"}}, "web",
         forbidden},
        {"no rules", {{"origin", "o"}, {"access-control-request-method", "GET"}}, "bare",
         forbidden},
        {"no origin", {{"access-control-request-method", "GET"}}, "web", invalid_request},
        {"no method", {{"origin", "http://a.test"}}, "web", invalid_request},
        {"no bucket", {{"origin", "o"}}, "absent",
         {"NoSuchBucket", "The specified bucket does not exist", 404}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test_support::refusal_of([&] { answer("OPTIONS", c.headers, c.bucket); }),
                  c.refusal)
            << c.label;
    }
}

TEST_F(CorsFixture, AddsHeadersToOtherResponsesOnlyWhenARuleMatches) {
    const auto get = answer("GET", {{"origin", "http://a.test"}});
    EXPECT_EQ(get.header("access-control-expose-headers"), "ETag, x-amz-a");
    EXPECT_EQ(get.header("access-control-allow-credentials"), "true");
    EXPECT_FALSE(get.header("access-control-allow-methods"));
    // The open rule has no ExposeHeader.
    const auto other = answer("GET", {{"origin", "http://b.test"}});
    EXPECT_EQ(other.header("access-control-allow-origin"), "*");
    EXPECT_FALSE(other.header("access-control-expose-headers"));
    EXPECT_TRUE(answer("POST", {{"origin", "http://b.test"}}).headers.empty());
    EXPECT_TRUE(answer("GET", {}).headers.empty());
    EXPECT_TRUE(answer("GET", {{"origin", "o"}}, "bare").headers.empty());
    EXPECT_TRUE(answer("GET", {{"origin", "o"}}, "absent").headers.empty());
}

TEST(CorsRules, AreParsedOncePerStoredText) {
    const auto text = document({"<AllowedOrigin>*</AllowedOrigin><AllowedMethod>GET</AllowedMethod>"});
    const auto first = rules_of(text);
    ASSERT_TRUE(first);
    EXPECT_EQ(rules_of(std::string(text)), first);
    EXPECT_NE(rules_of(text + " "), first);
    EXPECT_FALSE(rules_of("<CORSConfiguration>"));
}

}  // namespace
}  // namespace quoravin::services::s3::cors
