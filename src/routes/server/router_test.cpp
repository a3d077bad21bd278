/*
 * Checks the router's choice of handler and the conversion of an AwsResponse, without a socket or
 * a request body. Handlers answer with a body that names them, so comparing the body shows which
 * one ran. Each table lists inputs beside the expected result, and the target or status is printed
 * when a row fails.
 */
#include "routes/server/router.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::server {
namespace {

HttpResponse tagged(std::string tag) {
    HttpResponse out;
    out.body = std::move(tag);
    return out;
}

TEST(Router, MatchesExactPathsBeforeTheFallback) {
    Router admin;
    admin.route("/_quoravin/health", [](HttpRequest&) { return tagged("health"); });
    Router router;
    router.route("/a", [](HttpRequest&) { return tagged("a"); });
    // Merging, setting the fallback and adding "/boom" after both shows that the order of
    // registration does not affect matching.
    router.merge(admin);
    router.fallback([](HttpRequest&) { return tagged("fallback"); });
    // The return type is spelled out because a lambda that only throws would deduce void, which
    // does not convert to Handler.
    router.route("/boom", [](HttpRequest&) -> HttpResponse { throw std::runtime_error("disk"); });
    struct Case {
        const char* target;
        std::uint16_t status;
        const char* body;
    };
    // The query is cut off before matching, while a trailing slash or another letter case makes a
    // different path and falls through.
    const Case cases[] = {
        {"/a", 200, "a"},
        {"/a?x=1", 200, "a"},
        {"/a/", 200, "fallback"},
        {"/_quoravin/health", 200, "health"},
        {"/A", 200, "fallback"},
        {"/boom", 500, R"({"__type":"InternalFailure","message":"Request handler failed: disk"})"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.target = c.target;
        auto out = router.respond(request);
        EXPECT_EQ(out.status, c.status) << c.target;
        EXPECT_EQ(out.body.view(), c.body) << c.target;
    }
    // With neither routes nor a fallback, respond() answers 404 by itself.
    Router bare;
    HttpRequest request;
    request.target = "/";
    EXPECT_EQ(bare.respond(request).status, 404);
}

TEST(Router, FamiliesMatchPrefixesAfterExactPathsLongestFirst) {
    Router families;
    families.family("/_q/w/", [](HttpRequest&) { return tagged("w"); });
    Router router;
    router.merge(families);
    // "/_q/w/deep/x" starts with both prefixes; the longer one, 11 characters against 6, must win
    // although it was added later.
    router.family("/_q/w/deep/", [](HttpRequest&) { return tagged("deep"); });
    router.route("/_q/w/exact", [](HttpRequest&) { return tagged("exact"); });
    router.fallback([](HttpRequest&) { return tagged("fallback"); });
    router.quick([](const HttpRequest&) {
        // Static, since the handler returns a pointer that has to outlive the call.
        static const HttpResponse quick = tagged("quick");
        return &quick;
    });
    // "/_q/w" lacks the final slash of the prefix "/_q/w/", so no family takes it and the quick
    // handler may answer.
    const struct {
        const char* target;
        const char* body;
        bool quick;
    } cases[] = {
        {"/_q/w/abc?x=1", "w", false},
        {"/_q/w/", "w", false},
        {"/_q/w/deep/x", "deep", false},
        {"/_q/w/exact", "exact", false},
        {"/_q/w", "fallback", true},
        {"/_Q/w/abc", "fallback", true},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.target = c.target;
        // respond() never consults the quick handler, so the last two rows yield "fallback" here
        // and still have a quick answer below.
        EXPECT_EQ(router.respond(request).body.view(), c.body) << c.target;
        EXPECT_EQ(router.quick_answer(request) != nullptr, c.quick) << c.target;
    }
}

TEST(HttpResponse, FromAwsResponseKeepsOrderAndClampsStatus) {
    struct Case {
        std::uint16_t status;
        std::uint16_t expected;
    };
    // 100 and 999 are the ends of the range that is kept; 99 and 1000 lie just outside and become
    // 500, as does 0.
    for (auto c : {Case{200, 200}, Case{100, 100}, Case{999, 999}, Case{99, 500}, Case{1000, 500},
                   Case{0, 500}}) {
        AwsResponse response(c.status, "application/json", "{}");
        response.with_header("x-amzn-requestid", "r").with_header("x-b", "2");
        auto out = HttpResponse::from(response);
        EXPECT_EQ(out.status, c.expected) << c.status;
        using Headers = std::vector<std::pair<std::string, std::string>>;
        // content-type comes from its own field of the AwsResponse and leads, followed by the
        // added headers in the order they were added.
        EXPECT_EQ(out.headers, (Headers{{"content-type", "application/json"},
                                        {"x-amzn-requestid", "r"},
                                        {"x-b", "2"}}));
        EXPECT_EQ(out.body.view(), "{}");
        EXPECT_FALSE(out.severed);
    }
    AwsResponse cut(200, "application/octet-stream", "");
    // The status is a valid 200, so only the flag can make the converted response severed.
    cut.severed = true;
    EXPECT_TRUE(HttpResponse::from(cut).severed);
}

}  // namespace
}  // namespace quoravin::routes::server
