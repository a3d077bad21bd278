/*
 * Drives the whole EC2 request layer, from a request to the encoded reply, over an in-memory Ec2
 * with one region, sequential IDs and a manual clock. The fixture stores one tagged VPC, and its
 * helpers flatten a reply to its status and body, so that most cases compare one complete string.
 * The tests cover where parameters are read from, how refusals are written and what an unexpected
 * exception becomes.
 */
#include "routes/ec2/ec2_endpoint.hpp"

#include <gtest/gtest.h>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/ec2_routers.hpp"

namespace quoravin::routes::ec2 {
namespace {

namespace t = test_support::ec2;
namespace ledger = services::ec2::ledger;
using models::query::Pairs;

const Region east("us-east-1");
const std::string declaration(models::xml::kXmlDeclaration);

// The request ID is fixed at "req-1" in the requests and in the expected errors alike, so the two
// helpers must change together.
class Ec2EndpointTest : public ::testing::Test {
  protected:
    // Runs after the members below are initialised, so the ledger already exists; the VPC is
    // written straight into it, without a CreateVpc call.
    Ec2EndpointTest() {
        ec2->ledger()->update(east, [](ledger::Editor& e) {
            e.insert_new<ledger::Vpc>("vpc-1", t::vpc("vpc-1", {{"env", "blue"}}));
        });
    }

    // A body makes the request a POST with a content type; without one it is a GET with no
    // content-type header, so the last argument then has no effect.
    static AwsRequest request(Pairs query, std::string body = {},
                              std::string content_type = "application/x-www-form-urlencoded") {
        AwsRequest r;
        r.region = east;
        r.service = ServiceName("ec2");
        r.method = body.empty() ? "GET" : "POST";
        r.path = "/";
        r.query = std::move(query);
        if (!body.empty()) r.headers["content-type"] = std::move(content_type);
        r.body = std::move(body);
        r.request_id = "req-1";
        return r;
    }

    // "status body" of the reply, the XML declaration left out.
    std::string answer(AwsRequest r) const {
        const auto response = endpoint.respond(std::move(r));
        EXPECT_EQ(response.content_type, "text/xml");
        std::string body(response.body.view());
        EXPECT_TRUE(body.starts_with(declaration)) << body;
        // The declaration was checked to be present just above; cutting it off by its length keeps
        // the expected strings short.
        return std::to_string(response.status) + " " + body.substr(declaration.size());
    }

    // The message is inserted as it stands, so a caller must pass it already escaped, as with
    // "&apos;i-404&apos;".
    static std::string error(int status, std::string_view code, std::string_view message) {
        return std::to_string(status) + " <Response><Errors><Error><Code>" + std::string(code) +
               "</Code><Message>" + std::string(message) +
               "</Message></Error></Errors><RequestID>req-1</RequestID></Response>";
    }

    // Declared before the endpoint, since members are initialised in this order and the endpoint
    // copies this pointer.
    std::shared_ptr<services::ec2::Ec2> ec2 =
        route_tests::one_region_ec2(east, std::make_shared<services::ids::SequentialIds>(),
                                    std::make_shared<services::clock::ManualClock>());
    Ec2Endpoint endpoint{ec2, "example.test"};
};

TEST_F(Ec2EndpointTest, AnswersInTheActionsResponseElement) {
    const std::string regions =
        "200 <DescribeRegionsResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">"
        "<requestId>req-1</requestId><regionInfo><item><regionName>us-east-1</regionName>"
        "<regionEndpoint>ec2.us-east-1.example.test</regionEndpoint>"
        "<optInStatus>opt-in-not-required</optInStatus></item></regionInfo>"
        "</DescribeRegionsResponse>";
    // The method and the content type do not matter: the query string, then the body as a form.
    EXPECT_EQ(answer(request({{"Action", "DescribeRegions"}})), regions);
    EXPECT_EQ(answer(request({}, "Action=DescribeRegions")), regions);
    // Even a "text/plain" body is read as a form, and the extra Version parameter leaves the reply
    // unchanged.
    EXPECT_EQ(answer(request({}, "Action=DescribeRegions&Version=2016-11-15", "text/plain")),
              regions);
    // With an Action in both places the query string wins: DescribeRegions is answered, not
    // DescribeVpcs.
    EXPECT_EQ(answer(request({{"Action", "DescribeRegions"}}, "Action=DescribeVpcs")), regions);
    // Query and body are merged into one parameter set: the resource comes from the first and the
    // tag from the second, and the action needs both.
    EXPECT_EQ(answer(request({{"Action", "CreateTags"}, {"ResourceId.1", "vpc-1"}},
                             "Tag.1.Key=owner&Tag.1.Value=a+b")),
              "200 <CreateTagsResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">"
              "<requestId>req-1</requestId><return>true</return></CreateTagsResponse>");
    // The "+" of the form value "a+b" was decoded to a space before the tag was stored.
    EXPECT_NE(answer(request({{"Action", "DescribeTags"}})).find("<value>a b</value>"),
              std::string::npos);
}

TEST_F(Ec2EndpointTest, RefusalsAreErrorReplies) {
    const std::string missing =
        error(400, "MissingParameter", "The request must contain the parameter Action");
    // Parameter names are case-sensitive, so "action" and "ACTION" count as absent. An empty
    // Action is present, though, and is refused as an unknown action, which leaves two spaces in
    // its message. The last row shows that text taken from the request is escaped in the reply.
    const struct {
        AwsRequest request;
        std::string expected;
    } cases[] = {
        {request({}), missing},
        {request({{"action", "DescribeRegions"}}), missing},
        {request({}, "ACTION=DescribeRegions", "application/json"), missing},
        {request({{"Action", ""}}),
         error(400, "InvalidAction", "The action  is not supported by ec2")},
        {request({{"Action", "describeregions"}}),
         error(400, "InvalidAction", "The action describeregions is not supported by ec2")},
        // An EC2 action whose router is not built yet.
        {request({{"Action", "DescribeVolumes"}}),
         error(400, "InvalidAction", "The action DescribeVolumes is not supported by ec2")},
        // A not-found error (404) goes out as 400.
        {request({{"Action", "CreateTags"}, {"ResourceId.1", "i-404"}, {"Tag.1.Key", "k"}}),
         error(400, "InvalidInstanceID.NotFound",
               "The instance ID &apos;i-404&apos; does not exist")},
        {request({{"Action", "DescribeTags"}, {"MaxResults", "ten"}}),
         error(400, "InvalidParameterValue", "Invalid value for parameter MaxResults: ten")},
        {request({{"Action", "DescribeRegions"}, {"RegionName.1", "<x>"}}),
         error(400, "InvalidParameterValue", "Invalid region: &lt;x&gt;")},
    };
    for (const auto& c : cases) {
        // The whole reply is compared, so a changed status, an extra element or a different
        // request ID would fail here too.
        EXPECT_EQ(answer(c.request), c.expected) << c.expected;
    }
}

TEST_F(Ec2EndpointTest, AnyOtherFailureIsAnInternalFailureNamingTheStep) {
    // A router that reaches the ledger from inside a ledger view fails with a logic error.
    const auto reply = ec2->ledger()->read(east, [&](const ledger::Ec2State&) {
        // The endpoint has to catch the exception itself; otherwise it would leave through the
        // outer view and abort the test.
        return answer(request({{"Action", "DescribeTags"}}));
    });
    // The meta router is the last one asked, so its name here also shows that the routers before
    // it declined DescribeTags without failing.
    EXPECT_EQ(reply, error(500, "InternalFailure", "EC2 meta router failed"));
    // Actions that do not reach the ledger still answer there.
    const auto regions = ec2->ledger()->read(east, [&](const ledger::Ec2State&) {
        return answer(request({{"Action", "DescribeRegions"}}));
    });
    EXPECT_TRUE(regions.starts_with("200 <DescribeRegionsResponse")) << regions;
}

}  // namespace
}  // namespace quoravin::routes::ec2
