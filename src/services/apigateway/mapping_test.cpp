/*
 * Drives URI building and reply making through tables of small JSON records, then tests the cache
 * of selection patterns directly. The reply tests build a method, feed it a fixed answer and
 * flatten the result into one line, so a single comparison covers status, content type, header
 * order and body. The cache tests use small capacities to force patterns out, first in a fixed
 * sequence and then from several threads at once.
 */
#include "services/apigateway/mapping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quoravin::services::apigateway::mapping {
namespace {

using Json = nlohmann::json;
using models::apigateway::Method;

// The reply as one line: status, content type, headers in order, then the body.
std::string line_of(const AwsResponse& reply) {
    std::string out = std::to_string(reply.status) + " " + reply.content_type;
    for (const auto& [name, value] : reply.headers) out += " [" + name + ": " + value + "]";
    return out + " " + reply.body.str();
}

TEST(ApiGatewayMappingUri, PathParametersIntoTheUri) {
    const std::string s3 = "arn:aws:apigateway:us-east-1:s3:path/";
    // Variables are not greedy unless marked, so "proxy" may carry its "/" and "tenant" may not.
    // Put into "{tenant}-data/{key}", "evil/x" would give "evil/x-data/7", whose bucket would be
    // "evil"; that case therefore expects none.
    const PathParameters matched{
        {"b", {"site"}}, {"proxy", {"docs/a b.txt", true}}, {"tenant", {"evil/x"}}, {"id", {"7"}}};
    const struct {
        Json integration;
        PathParameters parameters;
        // None means the whole URI failed, which differs from a URI whose placeholders were left
        // standing, such as "{id}" when no entry applies.
        std::optional<std::string> expected;
    } cases[] = {
        // The bucket and the key from two variables; a greedy value keeps its "/", nothing is
        // encoded.
        {{{"uri", s3 + "{bucket}/{key}"},
          {"requestParameters",
           {{"integration.request.path.bucket", "method.request.path.b"},
            {"integration.request.path.key", "method.request.path.proxy"}}}},
         matched,
         s3 + "site/docs/a b.txt"},
        // Every occurrence, left to right.
        {{{"uri", s3 + "{id}/{id}-{id}"},
          {"requestParameters", {{"integration.request.path.id", "method.request.path.id"}}}},
         matched,
         s3 + "7/7-7"},
        // No mappings, or mappings that are not an object: the URI as it stands.
        {{{"uri", s3 + "site/{key}"}}, {}, s3 + "site/{key}"},
        {{{"uri", s3 + "site/{key}"}, {"requestParameters", "text"}}, matched, s3 + "site/{key}"},
        // Entries outside the path forms are passed over.
        {{{"uri", s3 + "{id}"},
          {"requestParameters",
           {{"integration.request.header.id", "method.request.path.id"},
            {"integration.request.path.id", "method.request.querystring.id"},
            {"integration.request.path.x", 7},
            {"Integration.request.path.id", "method.request.path.id"}}}},
         matched,
         s3 + "{id}"},
        // A later entry works on what the earlier ones made.
        {{{"uri", s3 + "{a}"},
          {"requestParameters",
           {{"integration.request.path.a", "method.request.path.brace"},
            {"integration.request.path.b", "method.request.path.id"}}}},
         {{"brace", {"{b}x"}}, {"id", {"7"}}},
         s3 + "7x"},
        // A parameter the match did not produce fails the whole URI.
        {{{"uri", s3 + "{key}"},
          {"requestParameters", {{"integration.request.path.key", "method.request.path.nope"}}}},
         matched,
         std::nullopt},
        {{{"uri", s3 + "{key}"},
          {"requestParameters", {{"integration.request.path.key", "method.request.path.key"}}}},
         {},
         std::nullopt},
        // A decoded "/" in a single-segment variable cannot reach another bucket.
        {{{"uri", s3 + "{tenant}-data/{key}"},
          {"requestParameters",
           {{"integration.request.path.tenant", "method.request.path.tenant"},
            {"integration.request.path.key", "method.request.path.id"}}}},
         matched,
         std::nullopt},
        // No text "uri".
        {Json::object(), matched, std::nullopt},
        {{{"uri", 7}}, matched, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uri(c.integration, c.parameters), c.expected) << c.integration.dump();
    }
}

// A method with integration responses keyed by status code, and method responses for `declared`.
Method method_with(const std::map<std::string, Json>& integration_responses,
                   const std::vector<std::string>& declared) {
    Method method;
    // Making the reply does not read the integration, so its type has no effect on these tests.
    method.integration = Json{{"type", "MOCK"}};
    // The map key sets the order in which entries are tried; the status comes from the record's
    // "statusCode". One case stores "204" under the key "200" to keep the two apart.
    method.integration_responses = integration_responses;
    for (const auto& code : declared) method.method_responses[code] = {{"statusCode", code}};
    return method;
}

// The content type and ETag differ from what a reply has by default, so "application/json bytes"
// in an expected line shows that neither was passed on without a mapping.
AwsResponse answer_of(std::uint16_t status) {
    return AwsResponse(status, "text/plain", "bytes").with_header("ETag", "\"e1\"");
}

TEST(ApiGatewayMappingResponse, Selection) {
    // The built-in refusal replaces the body. That separates it from "500 application/json bytes",
    // where an integration response was selected, its status came out as 500 and the method
    // declares 500.
    const std::string refused = R"(500 application/json {"message":"Internal server error"})";
    // Without a "selectionPattern" this entry is the default; the one below is taken for status
    // 404 alone.
    const Json s3_default = {{"statusCode", "200"}};
    const Json s3_missing = {{"statusCode", "404"}, {"selectionPattern", "404"}};
    // The declared codes are chosen to expose a wrong result. "65736" is 65536 + 200, so a status
    // cut to 16 bits would be 200, which that method declares; the expected 500 rules this out.
    // "+" has no digits and becomes 500, but just "200" is declared, so the reply is the refusal.
    // For the pattern "2|9", a match of part of "200" would select the entry, so the refusal shows
    // that the whole text must match each alternative.
    const struct {
        std::string name;
        Method method;
        std::uint16_t status;
        std::string expected;
    } cases[] = {
        {"the pattern 404 selects a missing key",
         method_with({{"200", s3_default}, {"404", s3_missing}}, {"200", "404"}), 404,
         "404 application/json bytes"},
        {"any other status takes the default entry",
         method_with({{"200", s3_default}, {"404", s3_missing}}, {"200", "404"}), 500,
         "200 application/json bytes"},
        {"a pattern with a count",
         method_with({{"201", {{"statusCode", "201"}, {"selectionPattern", "2\\d{2}"}}}}, {"201"}),
         200, "201 application/json bytes"},
        {"a pattern matches the whole status text",
         method_with({{"201", {{"statusCode", "201"}, {"selectionPattern", "20"}}}}, {"201"}), 200,
         refused},
        {"alternation cannot undo the anchors",
         method_with({{"201", {{"statusCode", "201"}, {"selectionPattern", "2|9"}}}}, {"201"}), 200,
         refused},
        {"patterns are tried in key order before the default",
         method_with({{"200", s3_default},
                      {"400", {{"statusCode", "400"}, {"selectionPattern", "4\\d\\d"}}},
                      {"403", {{"statusCode", "403"}, {"selectionPattern", "403"}}}},
                     {"200", "400", "403"}),
         403, "400 application/json bytes"},
        {"a pattern that does not compile is passed over",
         method_with({{"201", {{"statusCode", "201"}, {"selectionPattern", "("}}},
                      {"202", {{"statusCode", "202"}}}},
                     {"201", "202"}),
         200, "202 application/json bytes"},
        {"a null or non-text pattern is neither tried nor the default",
         method_with({{"201", {{"statusCode", "201"}, {"selectionPattern", nullptr}}},
                      {"202", {{"statusCode", "202"}, {"selectionPattern", 200}}}},
                     {"201", "202"}),
         200, refused},
        {"no integration responses", method_with({}, {"200"}), 200, refused},
        {"the first default in key order",
         method_with({{"201", {{"statusCode", "201"}}}, {"202", {{"statusCode", "202"}}}},
                     {"201", "202"}),
         200, "201 application/json bytes"},
        {"a selected status without a method response",
         method_with({{"200", {{"statusCode", "204"}}}}, {"200"}), 200, refused},
        {"+ and leading zeros", method_with({{"200", {{"statusCode", "+0200"}}}}, {"200"}), 200,
         "200 application/json bytes"},
        {"a status that is not a number is 500 and needs its method response",
         method_with({{"200", {{"statusCode", "2xx"}}}}, {"200", "500"}), 200,
         "500 application/json bytes"},
        {"so is a missing one", method_with({{"200", Json::object()}}, {"500"}), 200,
         "500 application/json bytes"},
        {"and one past 65535", method_with({{"200", {{"statusCode", "65736"}}}}, {"200", "500"}),
         200, "500 application/json bytes"},
        {"a status of 500 without a method response for it",
         method_with({{"200", {{"statusCode", "+"}}}}, {"200"}), 200, refused},
    };
    // One cache serves all the cases, so a pattern kept from an earlier case must not change a
    // later result.
    SelectionPatterns patterns;
    for (const auto& c : cases) {
        EXPECT_EQ(line_of(response(c.method, answer_of(c.status), patterns)), c.expected) << c.name;
    }
}

// Mappings are applied one by one, so a rejected entry costs just itself. In the last case ten of
// eleven entries are dropped and "G" is kept; its Content-Type literal holds a line break, so the
// reply stays "application/json".
TEST(ApiGatewayMappingResponse, HeaderMappings) {
    const struct {
        // The value with a NUL is built with the explicit length 5, both quotes included; from a
        // plain literal the text would stop after "'a" and, lacking its closing quote, not test
        // the NUL at all.
        Json parameters;
        std::string expected;
    } cases[] = {
        // Without mappings nothing of the answer but its body is passed on.
        {Json::object(), "200 application/json bytes"},
        {"text", "200 application/json bytes"},
        // The content-type replacement, from the answer or from a literal.
        {{{"method.response.header.Content-Type", "integration.response.header.Content-Type"}},
         "200 text/plain bytes"},
        {{{"method.response.header.content-type", "integration.response.header.CONTENT-TYPE"}},
         "200 text/plain bytes"},
        {{{"method.response.header.Content-Type", "'text/html'"}}, "200 text/html bytes"},
        // Answer headers by name in any case; an absent one is passed over.
        {{{"method.response.header.X-Tag", "integration.response.header.etag"},
          {"method.response.header.X-Gone", "integration.response.header.X-None"}},
         "200 application/json [X-Tag: \"e1\"] bytes"},
        // Literals, the empty one included; a single quote is no literal.
        {{{"method.response.header.A", "'one'"},
          {"method.response.header.B", "''"},
          {"method.response.header.C", "'"},
          {"method.response.header.D", ""},
          {"method.response.header.E", 7}},
         "200 application/json [A: one] [B: ] bytes"},
        // Other sources and other destinations are passed over.
        {{{"method.response.header.A", "method.request.path.id"},
          {"method.response.body.A", "'x'"},
          {"Method.response.header.A", "'x'"}},
         "200 application/json bytes"},
        // Names differing only in case give two headers, in key order.
        {{{"method.response.header.X-A", "'1'"}, {"method.response.header.x-a", "'2'"}},
         "200 application/json [X-A: 1] [x-a: 2] bytes"},
        // What could not be sent as written is left out.
        {{{"method.response.header.A", "'a\rb'"},
          {"method.response.header.B", "'a\nb'"},
          {"method.response.header.C", std::string("'a\0b'", 5)},
          {"method.response.header.Content-Type", "'text/html\r\nX-Injected: 1'"},
          {"method.response.header.D E", "'x'"},
          {"method.response.header.", "'x'"},
          {"method.response.header.F:", "'x'"},
          {"method.response.header.Content-Length", "'99'"},
          {"method.response.header.transfer-encoding", "'chunked'"},
          {"method.response.header.Connection", "'close'"},
          {"method.response.header.G", "'kept'"}},
         "200 application/json [G: kept] bytes"},
    };
    SelectionPatterns patterns;
    for (const auto& c : cases) {
        // The only integration response is a default one with a declared status, so selection
        // cannot fail and the mappings alone decide the line.
        const auto method = method_with(
            {{"200", {{"statusCode", "200"}, {"responseParameters", c.parameters}}}}, {"200"});
        EXPECT_EQ(line_of(response(method, answer_of(200), patterns)), c.expected)
            << c.parameters.dump();
    }
}

// With room for two, the third call uses "2\d\d" again and leaves "(" as the oldest. Adding
// "4\d\d" then drops "(", although "(" was added after "2\d\d": the last use counts, not the order
// of insertion.
TEST(ApiGatewaySelectionPatterns, KeepsTheMostRecentlyUsed) {
    SelectionPatterns patterns(2);
    EXPECT_TRUE(patterns.matches("2\\d\\d", "200"));
    // A pattern that does not compile matches nothing, not even its own text, and raises no error.
    EXPECT_FALSE(patterns.matches("(", "("));
    EXPECT_TRUE(patterns.matches("2\\d\\d", "201"));
    EXPECT_TRUE(patterns.matches("4\\d\\d", "404"));
    EXPECT_EQ(patterns.size(), 2u);
    EXPECT_TRUE(patterns.holds("2\\d\\d"));
    EXPECT_FALSE(patterns.holds("("));
    EXPECT_TRUE(patterns.holds("4\\d\\d"));
    // A dropped pattern is compiled again and answers the same.
    EXPECT_FALSE(patterns.matches("(", "("));
    // The broken pattern is kept like any other and takes a place, here that of "2\d\d", which was
    // used before "4\d\d".
    EXPECT_TRUE(patterns.holds("("));
    EXPECT_FALSE(patterns.holds("2\\d\\d"));
    // Compiled anew, the pattern must still cover the whole text: "2000" begins with a match but
    // has one digit too many.
    EXPECT_FALSE(patterns.matches("2\\d\\d", "2000"));
}

// Six threads ask for up to 32 different patterns, the codes 100 to 115 and the same with "0"
// appended, while the cache holds four. Entries are thus dropped and compiled again throughout,
// often while another thread is using the cache.
TEST(ApiGatewaySelectionPatterns, SharedBetweenThreads) {
    SelectionPatterns patterns(4);
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread alone, so the counting needs no lock
    // and a failure shows which thread met it.
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t) {
        // `t` is copied because the loop changes it while the threads run; the captured references
        // stay valid until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The factor 7 makes the threads start at different codes: thread 0 at 100, thread
                // 1 at 107, thread 2 at 114, thread 3 at 105. Each then goes round all 16 codes
                // many times.
                const auto code = std::to_string(100 + (t * 7 + i) % 16);
                // A code must match itself, and the pattern with "0" appended must not: "1000"
                // against "100" is false. An answer taken from another pattern's entry would be
                // counted here.
                if (!patterns.matches(code, code) || patterns.matches(code + "0", code)) {
                    ++wrong[t];
                }
            }
        });
    }
    // The counters may be read after the joins, when no thread writes them any more.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(6, 0));
    // The limit must hold after concurrent insertions too, not just in the single-threaded
    // sequence above.
    EXPECT_LE(patterns.size(), 4u);
}

}  // namespace
}  // namespace quoravin::services::apigateway::mapping
