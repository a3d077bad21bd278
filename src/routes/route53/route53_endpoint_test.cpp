/*
 * Tests the endpoint at three levels: the page-size function alone, refusals from an endpoint that
 * has no service, and full requests through a fixture with working zones. The fixture tests create
 * zones first and use the returned ids in later requests, so their steps depend on order. Replies
 * are checked by searching for XML fragments, and those that span several elements also fix the
 * order of these elements.
 */
#include "routes/route53/route53_endpoint.hpp"

#include <gtest/gtest.h>

#include "test_support/memory_snapshot_store.hpp"
#include "test_support/route53_endpoint_fixture.hpp"
#include "services/route53/zones.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::route53 {
namespace {

using test_support::outcome_line;

TEST(Route53Endpoint, PageSizes) {
    // Each row expects either the number as text or the refusal as one line, so good and bad
    // values share one table. The rows cover the default, one leading "+", the same value under
    // two caps, and a repeated parameter whose bad second value is ignored. The last value is
    // above 18446744073709551615, the largest unsigned 64-bit number, and is refused rather than
    // cut to the cap.
    const struct {
        models::request::Pairs query;
        std::size_t cap;
        std::string expected;
    } cases[] = {
        {{}, 100, "100"},
        {{{"maxitems", "+5"}}, 100, "5"},
        {{{"maxitems", "1000"}}, 100, "100"},
        {{{"maxitems", "1000"}}, 300, "300"},
        {{{"maxitems", "2"}, {"maxitems", "x"}}, 100, "2"},
        {{{"maxitems", "0"}},
         100,
         "InvalidInput: Invalid request: maxitems '0' must be a positive integer"},
        {{{"maxitems", "-1"}},
         100,
         "InvalidInput: Invalid request: maxitems '-1' must be a positive integer"},
        {{{"maxitems", "+"}},
         100,
         "InvalidInput: Invalid request: maxitems '+' must be a positive integer"},
        {{{"maxitems", "abc"}},
         100,
         "InvalidInput: Invalid request: maxitems 'abc' must be a positive integer"},
        {{{"maxitems", ""}},
         100,
         "InvalidInput: Invalid request: maxitems '' must be a positive integer"},
        {{{"maxitems", "99999999999999999999"}},
         100,
         "InvalidInput: Invalid request: maxitems '99999999999999999999' must be a positive "
         "integer"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(outcome_line([&] { return std::to_string(max_items(row.query, row.cap)); }),
                  row.expected);
    }
}

// Requests that no route takes are refused before the zones are asked: an endpoint without
// zones answers them all.
TEST(Route53Endpoint, UnmatchedRequests) {
    const Route53Endpoint endpoint(nullptr);
    // The rows fail at different depths. "/hostedzone" fails the version check, and "rrset/x"
    // makes five segments. The double slash keeps an empty segment, so the kind is empty. "get"
    // fails because methods are compared exactly. DELETE on the zone's tags gets as far as
    // route_tags, which parses the id and then refuses the method.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/2013-04-01//hostedzone"},
             {"get", "/2013-04-01/hostedzone"},
             {"PUT", "/2013-04-01/hostedzone"},
             {"DELETE", "/2013-04-01/tags/hostedzone/Z1"},
             {"DELETE", "/2013-04-01/tags/other/Z1"},
             {"GET", "/2013-04-01/hostedzone/Z1/rrset/x"},
             {"POST", "/2013-04-01/hostedzone/Z1/other"},
             {"GET", "/2013-04-01/hostedzone/Z1/associatevpc"},
             {"GET", "/hostedzone"},
         }) {
        AwsRequest request;
        request.method = method;
        request.path = path;
        request.request_id = "req-1";
        const auto response = endpoint.respond(request);
        EXPECT_EQ(response.status, 400) << method << " " << path;
        EXPECT_EQ(response.content_type, "text/xml");
        const auto body = response.body.str();
        EXPECT_NE(body.find("<Code>InvalidAction</Code>"), std::string::npos) << body;
        // The message must quote the method and path as sent, double slash and lower case
        // included.
        EXPECT_NE(body.find("The action " + method + " " + path + " is not supported by route53"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("<RequestId>req-1</RequestId>"), std::string::npos) << body;
    }
}

// An empty subclass gives these tests a suite name of their own while they use the shared fixture.
class Route53EndpointZones : public fixture::EndpointZones {};

TEST_F(Route53EndpointZones, RepliesOfTheZoneRoutes) {
    // The root element is just "R": the request reader is expected to go by the children, not by
    // the root's name.
    const auto created =
        send("POST", "/2013-04-01/hostedzone",
             "<R><Name>example.test</Name><CallerReference>r</CallerReference></R>");
    EXPECT_EQ(created.status, 201);
    const auto body = created.body.str();
    // "<Id>/hostedzone/" is 16 characters long, so the cut starts at the bare id and takes 18
    // characters. Later requests use this text, and the location check below fails if the id has
    // another length.
    const auto id = body.substr(body.find("<Id>/hostedzone/") + 16, 18);
    EXPECT_EQ(created.header("location"),
              "https://route53.amazonaws.com/2013-04-01/hostedzone/" + id);
    EXPECT_EQ(created.header("x-amzn-requestid"), "req-2");
    EXPECT_NE(body.find("<CreateHostedZoneResponse xmlns=\"https://route53.amazonaws.com/doc/"
                        "2013-04-01/\"><HostedZone>"),
              std::string::npos)
        << body;
    // The exact time can match only because the fixture's clock stands at a known instant.
    EXPECT_NE(body.find("<Status>INSYNC</Status><SubmittedAt>2024-05-01T12:00:00.000Z"),
              std::string::npos)
        << body;
    // A public zone has no VPC, so the optional last element of the creation reply must be
    // missing.
    EXPECT_EQ(body.find("<VPC>"), std::string::npos);

    // A bare id and one behind an encoded prefix name the same zone.
    const auto got = send("GET", "/2013-04-01/hostedzone/%2Fhostedzone%2F" + id).body.str();
    // Checking the end of the text shows that DelegationSet comes after the zone and is the last
    // child of the root.
    EXPECT_TRUE(
        got.ends_with("</HostedZone><DelegationSet><NameServers><NameServer>"
                      "ns-1.ns.quoravin.internal</NameServer><NameServer>"
                      "ns-2.ns.quoravin.internal</NameServer><NameServer>"
                      "ns-3.ns.quoravin.internal</NameServer><NameServer>"
                      "ns-4.ns.quoravin.internal</NameServer></NameServers>"
                      "</DelegationSet></GetHostedZoneResponse>"))
        << got;

    // The new zone already holds an NS and an SOA set, so a page of one is cut short and names SOA
    // as the next. MaxItems follows the type directly, since that set has no identifier to report.
    const auto first =
        send("GET", "/2013-04-01/hostedzone/" + id + "/rrset", "", {{"maxitems", "1"}}).body.str();
    EXPECT_NE(first.find("<Type>NS</Type>"), std::string::npos) << first;
    EXPECT_NE(first.find("<IsTruncated>true</IsTruncated><NextRecordName>example.test."
                         "</NextRecordName><NextRecordType>SOA</NextRecordType><MaxItems>1"),
              std::string::npos)
        << first;
    // The id is valid here, so the refusal can come only from the type that was sent without a
    // name.
    const auto refused =
        send("GET", "/2013-04-01/hostedzone/" + id + "/rrset", "", {{"type", "A"}});
    EXPECT_NE(refused.body.str().find("Invalid request: type requires name"), std::string::npos);
    const auto by_name = send("GET", "/2013-04-01/hostedzonesbyname", "", {{"hostedzoneid", id}});
    EXPECT_NE(by_name.body.str().find("Invalid request: hostedzoneid requires dnsname"),
              std::string::npos);

    // The listing requests and refusals above must not have added a zone.
    const auto count = send("GET", "/2013-04-01/hostedzonecount").body.str();
    EXPECT_NE(count.find("<HostedZoneCount>1</HostedZoneCount>"), std::string::npos) << count;
    const auto tags = send("GET", "/2013-04-01/tags/hostedzone/" + id).body.str();
    EXPECT_NE(tags.find("<ResourceTagSet><ResourceType>hostedzone</ResourceType><ResourceId>" + id +
                        "</ResourceId><Tags></Tags></ResourceTagSet>"),
              std::string::npos)
        << tags;
}

TEST_F(Route53EndpointZones, PrivateZonesAndListings) {
    // Passing a VPC makes the zone private, so its later lookup shows VPCs in place of the name
    // servers.
    const auto id =
        create("inside.test", "<VPC><VPCRegion>us-east-1</VPCRegion><VPCId>vpc-1</VPCId></VPC>");
    send("POST", "/2013-04-01/hostedzone/" + id + "/associatevpc",
         "<R><VPC><VPCRegion>us-east-1</VPCRegion><VPCId>vpc-2</VPCId></VPC></R>");
    // The lookup comes after the association and expects both VPCs, the one from creation first.
    const auto got = send("GET", "/2013-04-01/hostedzone/" + id).body.str();
    EXPECT_TRUE(
        got.ends_with("<VPCs><VPC><VPCRegion>us-east-1</VPCRegion><VPCId>vpc-1</VPCId>"
                      "</VPC><VPC><VPCRegion>us-east-1</VPCRegion><VPCId>vpc-2</VPCId>"
                      "</VPC></VPCs></GetHostedZoneResponse>"))
        << got;

    // The second zone is needed for the next check: with one zone, a page of one would not be
    // truncated.
    create("b.test");
    const auto listed = send("GET", "/2013-04-01/hostedzone", "", {{"maxitems", "1"}}).body.str();
    EXPECT_NE(listed.find("<IsTruncated>true</IsTruncated><NextMarker>"), std::string::npos)
        << listed;
    // No marker was sent, so none may be echoed, even though the same reply holds a NextMarker.
    EXPECT_EQ(listed.find("<Marker>"), std::string::npos);
    // "zzz.test" sorts after both zones, which gives an empty page with no next names. The name
    // comes back with its final dot, and MaxItems shows the default of 100.
    const auto empty =
        send("GET", "/2013-04-01/hostedzonesbyname", "", {{"dnsname", "zzz.test"}}).body.str();
    EXPECT_NE(empty.find("<HostedZones></HostedZones><DNSName>zzz.test.</DNSName><IsTruncated>"
                         "false</IsTruncated><MaxItems>100</MaxItems>"),
              std::string::npos)
        << empty;
}

}  // namespace
}  // namespace quoravin::routes::route53
