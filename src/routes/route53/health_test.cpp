/*
 * Tests the health-check request reader, the result writer and the routed operations by comparing
 * text. Reader cases pass through `read`, which folds the dumped JSON or the refusal into one
 * string, so accepted and refused bodies share a table. The writer case builds a response tree
 * from a parsed JSON result and compares the whole rendering. The endpoint case creates one check
 * and then sends a list of requests whose order matters, since they all use that check and the
 * final one deletes it.
 */
#include "routes/route53/health.hpp"

#include <gtest/gtest.h>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/route53_endpoint_fixture.hpp"
#include "routes/route53/input.hpp"
#include "routes/route53/route53_endpoint.hpp"
#include "services/route53/zones.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::route53 {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// `dump` writes object members in key order, so expected texts list them alphabetically whatever
// their order in the XML.
std::string read(const std::string& body, models::request::Pairs query = {}) {
    return outcome_line([&] { return health::request_input(body, query).dump(); });
}

// Numbers and booleans are converted only from exact spellings: "-2" becomes -2 and "false" a
// boolean, while " 80" and "TRUE" stay strings. List elements take every child whatever its name,
// and an empty `AddTags` gives []. The last of a repeated element or query key counts: two
// `IPAddress` give "2", and `maxitems` 5 then +7 gives 7. A `marker` in the query replaces the
// body's.
TEST(Route53HealthXml, RequestsReadAsJson) {
    const struct {
        std::string body;
        models::request::Pairs query;
        std::string expected;
    } cases[] = {
        {"<CreateHealthCheckRequest xmlns=\"https://route53.amazonaws.com/doc/2013-04-01/\">"
         "<CallerReference>r1</CallerReference><HealthCheckConfig><Port>80</Port>"
         "<Type>HTTP</Type></HealthCheckConfig></CreateHealthCheckRequest>",
         {},
         R"({"CallerReference":"r1","HealthCheckConfig":{"Port":80,"Type":"HTTP"}})"},
        {"<R><Port> 80</Port><RequestInterval>eighty</RequestInterval><Inverted>TRUE</Inverted>"
         "<Disabled>false</Disabled><HealthThreshold>-2</HealthThreshold></R>",
         {},
         R"({"Disabled":false,"HealthThreshold":-2,"Inverted":"TRUE","Port":" 80",)"
         R"("RequestInterval":"eighty"})"},
        {"<R><ChildHealthChecks><ChildHealthCheck>a</ChildHealthCheck><x>b</x>"
         "</ChildHealthChecks><AddTags/><IPAddress>1</IPAddress><IPAddress>2</IPAddress></R>",
         {},
         R"({"AddTags":[],"ChildHealthChecks":["a","b"],"IPAddress":"2"})"},
        {"<R><Marker>y</Marker></R>",
         {{"maxitems", "5"}, {"marker", "x"}, {"maxitems", "+7"}, {"other", "z"}},
         R"({"Marker":"x","MaxItems":7})"},
        {"", {{"maxitems", "0"}}, R"({"MaxItems":0})"},
        {"<R>text</R>", {{"marker", "x"}}, R"("text")"},
        {"", {{"maxitems", "abc"}}, "InvalidInput: Invalid request: Invalid maxitems"},
        {"", {{"maxitems", "-1"}}, "InvalidInput: Invalid request: Invalid maxitems"},
        {"",
         {{"maxitems", "99999999999999999999"}},
         "InvalidInput: Invalid request: Invalid maxitems"},
        {"<R><a>", {}, "InvalidInput: Invalid request: could not parse request body: "},
    };
    for (const auto& row : cases) {
        const auto got = read(row.body, row.query);
        // Only the start is compared, so the unparsable row need not repeat the parser's own
        // wording, which follows the prefix.
        EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << row.body;
    }
}

// The root is not counted against the 64 levels: 65 elements are the root and 64 below it and are
// read, and one more is refused.
TEST(Route53HealthXml, NestingIsBoundedAt64) {
    auto nested = [](std::size_t depth) {
        std::string body;
        for (std::size_t i = 0; i < depth; ++i) body += "<e>";
        body += "x";
        for (std::size_t i = 0; i < depth; ++i) body += "</e>";
        return body;
    };
    EXPECT_EQ(read(nested(65)).substr(0, 1), "{");
    EXPECT_EQ(read(nested(66)),
              "InvalidInput: Invalid request: could not parse request body: nesting too deep");
    // A depth this far past the bound must end in the same refusal; unbounded recursion over it
    // could exhaust the stack.
    EXPECT_EQ(read(nested(100000)),
              "InvalidInput: Invalid request: could not parse request body: nesting too deep");
}

// The name of a list's items depends on the list: `HealthChecks` holds `HealthCheck`,
// `ChildHealthChecks` holds `HealthCheckId`, and `Other` falls back to `member`. An empty string
// still gets an opening and a closing tag.
TEST(Route53HealthXml, ResultsWriteAsElements) {
    const auto result = json::parse(R"({"HealthChecks": [{"Id": "h", "HealthCheckVersion": 2,
        "HealthCheckConfig": {"ChildHealthChecks": ["a", "b"], "Inverted": false}}],
        "IsTruncated": true, "MaxItems": "2", "Marker": "", "NextMarker": "n", "Other": [1]})");
    XmlNode root("ListHealthChecksResponse");
    // `items` walks the members in key order, which is why `Marker` precedes `MaxItems` in the
    // expected text though not in the source.
    for (const auto& [name, value] : result.items()) root.add_child(health::write_xml(name, value));
    EXPECT_EQ(root.render(),
              "<ListHealthChecksResponse><HealthChecks><HealthCheck><HealthCheckConfig>"
              "<ChildHealthChecks><HealthCheckId>a</HealthCheckId><HealthCheckId>b</HealthCheckId>"
              "</ChildHealthChecks><Inverted>false</Inverted></HealthCheckConfig>"
              "<HealthCheckVersion>2</HealthCheckVersion><Id>h</Id></HealthCheck></HealthChecks>"
              "<IsTruncated>true</IsTruncated><Marker></Marker><MaxItems>2</MaxItems>"
              "<NextMarker>n</NextMarker><Other><member>1</member></Other>"
              "</ListHealthChecksResponse>");
}

class Route53HealthRoutes : public fixture::EndpointZones {};

TEST_F(Route53HealthRoutes, OperationsAnswerUnderTheirNames) {
    const auto created = send("POST", "/2013-04-01/healthcheck",
                              "<CreateHealthCheckRequest><CallerReference>r</CallerReference>"
                              "<HealthCheckConfig><Type>TCP</Type><IPAddress>127.0.0.1</IPAddress>"
                              "<Port>9</Port></HealthCheckConfig></CreateHealthCheckRequest>");
    // Stops the test here on failure, because everything below cuts the new id out of this body.
    ASSERT_EQ(created.status, 201) << created.body.str();
    const auto body = created.body.str();
    // The 4 skips `<Id>` itself, so the 36 characters taken next are the id alone; the paths below
    // are built from it.
    const auto at = body.find("<Id>") + 4;
    const auto id = body.substr(at, 36);
    EXPECT_EQ(created.header("location"),
              "https://route53.amazonaws.com/2013-04-01/healthcheck/" + id);
    // The rows run in order against one state: the count of 1 needs the check made above, and the
    // DELETE has to stay last because earlier rows still look the check up. The PUT shows that a
    // known path with an unsupported method is a 400, unlike the 404 for an unknown id.
    const struct {
        std::string method;
        std::string path;
        int status;
        std::string part;
    } cases[] = {
        {"GET", "/2013-04-01/healthcheck/" + id, 200, "<GetHealthCheckResponse xmlns="},
        {"GET", "/2013-04-01/healthcheckcount", 200, "<HealthCheckCount>1</HealthCheckCount>"},
        {"GET", "/2013-04-01/healthcheck", 200, "<IsTruncated>false</IsTruncated>"},
        {"GET", "/2013-04-01/healthcheck/" + id + "/status", 200,
         "<CheckedTime>2024-05-01T12:00:00+00:00</CheckedTime>"},
        {"POST", "/2013-04-01/tags/healthcheck/" + id, 200,
         "<ChangeTagsForResourceResponse xmlns=\"https://route53.amazonaws.com/doc/2013-04-01/\">"
         "</ChangeTagsForResourceResponse>"},
        {"GET", "/2013-04-01/tags/healthcheck/" + id, 200,
         "<ResourceType>healthcheck</ResourceType>"},
        {"GET", "/2013-04-01/healthcheck/none", 404, "<Code>NoSuchHealthCheck</Code>"},
        {"PUT", "/2013-04-01/healthcheck/" + id, 400, "<Code>InvalidAction</Code>"},
        {"DELETE", "/2013-04-01/healthcheck/" + id, 200, "<DeleteHealthCheckResponse"},
    };
    for (const auto& row : cases) {
        const auto reply = send(row.method, row.path);
        EXPECT_EQ(reply.status, row.status) << row.method << " " << row.path;
        EXPECT_NE(reply.body.str().find(row.part), std::string::npos) << reply.body.str();
    }
}

}  // namespace
}  // namespace quoravin::routes::route53
