/*
 * Tests the endpoint against real EC2 and ELBv2 service objects, with sequential ids and a
 * hand-driven clock. Requests enter in two ways: `answer` goes through respond and yields the
 * serialised reply, while `run` calls route directly, so refusals surface as exceptions that
 * refusal_of turns into comparable values. Helpers create a balancer, target group, listener or
 * rule and return its ARN, which later steps feed back as input. GoogleTest builds a new fixture
 * for each test, so records never carry over from one to another.
 */
#include "routes/elbv2/elbv2_endpoint.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "models/xml.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/default_network.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/networks.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/refusal.hpp"
#include "test_support/rendered_nodes.hpp"

namespace quoravin::routes::elbv2 {
namespace {
namespace endpoint_cases {

using models::query::Pairs;
using test_support::Refusal;
using test_support::refusal_of;

// Shared by the network, the requests and the direct route calls, so that what one step creates is
// looked up in the same region by the next.
const Region east("us-east-1");
// Serves both as the port given to the service and as the port of the listeners made here. The
// host test depends on it: a balancer's name with ":4566" is claimed, with ":1" it is not.
constexpr std::uint16_t http_port = 4566;
// `answer` strips this prefix, so expected replies in the tests begin at the root element.
const std::string declaration(models::xml::kXmlDeclaration);

// Shorthand for the most frequent refusal; cases with another error code spell out all three
// fields.
Refusal invalid(std::string message) { return {"ValidationError", std::move(message), 400}; }

class Elbv2EndpointTest : public ::testing::Test {
  protected:
    // The body runs after the members below are initialised, so `ec2` is ready here. The ELBv2
    // service already holds the same object through Networks and therefore sees the subnets added
    // now.
    Elbv2EndpointTest() {
        const auto made =
            services::ec2::default_network::DefaultNetwork(*ec2).create(RegionCatalog({east}));
        vpc = made.vpc.id;
        // Tests index the first two entries directly, so the default network has to provide at
        // least two subnets.
        for (const auto& subnet : made.subnets) subnets.push_back(subnet.id);
    }

    // An empty body makes a GET and a non-empty one a form POST. `anonymous` keeps its default; a
    // test that wants the forwarding path sets it itself.
    static AwsRequest request(Pairs query, std::string body = {}) {
        AwsRequest r;
        r.region = east;
        r.service = ServiceName("elasticloadbalancing");
        r.method = body.empty() ? "GET" : "POST";
        r.path = "/";
        r.query = std::move(query);
        if (!body.empty()) r.headers["content-type"] = "application/x-www-form-urlencoded";
        r.body = std::move(body);
        r.request_id = "req-1";
        return r;
    }

    // "status body" of the reply, the XML declaration left out.
    std::string answer(AwsRequest r) const {
        const auto response = endpoint.respond(std::move(r));
        std::string body(response.body.view());
        // EXPECT is used because GoogleTest's ASSERT macros return without a value and so cannot
        // stand in a function that returns a string.
        EXPECT_TRUE(body.starts_with(declaration)) << body;
        return std::to_string(response.status) + " " + body.substr(declaration.size());
    }

    // The reply elements of one action, rendered.
    std::string run(std::string_view action, Pairs pairs) const {
        // Skips respond, so there is no envelope around the elements and an AwsError reaches the
        // test unrendered. The version check lives in route and still applies when a pair names a
        // Version.
        return test_support::rendered(
            endpoint.route(east, models::query::QueryParams(std::move(pairs)), action));
    }

    // The first text of `element` in `xml`.
    static std::string first(const std::string& xml, const std::string& element) {
        // Matches the bare tag only, so an element written with attributes is not found.
        const auto open = "<" + element + ">";
        const auto start = xml.find(open);
        // A missing element gives an empty string, which the paging test uses to recognise a reply
        // without a NextMarker.
        if (start == std::string::npos) return {};
        const auto from = start + open.size();
        // The length is the distance from the end of the opening tag to the next closing tag. For
        // `<Code>X</Code>` at position 0, `from` is 6, the closing tag is at 7 and the result is
        // "X".
        return xml.substr(from, xml.find("</" + element + ">", from) - from);
    }

    // Sends no optional settings, so it also shows that the supported type, scheme and address
    // type need not be named.
    std::string balancer(const std::string& name = "web") const {
        return first(run("CreateLoadBalancer",
                         {{"Name", name}, {"Subnets.member.1", subnets[0]},
                          {"Subnets.member.2", subnets[1]}}),
                     "LoadBalancerArn");
    }
    // The port 8081 matters later: targets registered without a port take it, and it shows up in
    // the health output.
    std::string group(const std::string& name = "api") const {
        return first(run("CreateTargetGroup", {{"Name", name},
                                               {"Protocol", "HTTP"},
                                               {"Port", "8081"},
                                               {"VpcId", vpc},
                                               {"TargetType", "ip"}}),
                     "TargetGroupArn");
    }
    // Needs an existing balancer and group. This is also the step that links the two, after which
    // the group reports the balancer.
    std::string listener(const std::string& balancer_arn, const std::string& group_arn) const {
        return first(run("CreateListener", {{"LoadBalancerArn", balancer_arn},
                                            {"Protocol", "HTTP"},
                                            {"Port", std::to_string(http_port)},
                                            {"DefaultActions.member.1.Type", "forward"},
                                            {"DefaultActions.member.1.TargetGroupArn", group_arn}}),
                     "ListenerArn");
    }
    std::string rule(const std::string& listener_arn, const std::string& group_arn,
                     int priority) const {
        return first(run("CreateRule", {{"ListenerArn", listener_arn},
                                        {"Priority", std::to_string(priority)},
                                        {"Conditions.member.1.Field", "path-pattern"},
                                        {"Conditions.member.1.Values.member.1",
                                         "/p" + std::to_string(priority) + "/*"},
                                        {"Actions.member.1.Type", "forward"},
                                        {"Actions.member.1.TargetGroupArn", group_arn}}),
                     "RuleArn");
    }

    // Members are initialised in declaration order, and each of the next two is built from an
    // earlier one, so `ec2`, `elbv2` and `endpoint` must stay in this sequence.
    std::shared_ptr<services::ec2::Ec2> ec2 = std::make_shared<services::ec2::Ec2>(
        "123456789012", RegionCatalog({east}), std::map<std::string, std::string>{},
        std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::ManualClock>());
    // Has its own id source and clock, separate from those of the EC2 service.
    std::shared_ptr<services::elbv2::Elbv2> elbv2 = std::make_shared<services::elbv2::Elbv2>(
        "123456789012", std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::ManualClock>(),
        std::make_shared<services::ec2::Networks>(ec2), http_port);
    Elbv2Endpoint endpoint{elbv2};
    std::string vpc;
    std::vector<std::string> subnets;
};

TEST_F(Elbv2EndpointTest, HostRoutedRequestsAreForwardedAndTheRestAreApiCalls) {
    const auto arn = balancer();
    const auto dns = first(run("DescribeLoadBalancers", {{"LoadBalancerArns.member.1", arn}}),
                           "DNSName");
    // Stops the test at once, because the host checks that follow would mean nothing with an empty
    // name.
    ASSERT_FALSE(dns.empty());
    EXPECT_TRUE(endpoint.handles_host(dns));
    // The name is claimed bare or with the service's own port; the next check shows that another
    // port is not accepted.
    EXPECT_TRUE(endpoint.handles_host(dns + ":" + std::to_string(http_port)));
    EXPECT_FALSE(endpoint.handles_host(dns + ":1"));
    EXPECT_FALSE(endpoint.handles_host("localhost"));
    // Host-routed: no listener yet, so no target.
    auto routed = request({{"Action", "DescribeLoadBalancers"}});
    // The request carries a valid Action, yet this flag alone sends it to the forwarding side.
    routed.anonymous = true;
    routed.headers["host"] = dns;
    // Passed as a copy, since respond takes its request by value, so `routed` can be changed and
    // sent again below.
    const auto reply = endpoint.respond(routed);
    EXPECT_EQ(reply.status, 503);
    // The forwarding side answers in plain text, so the body is compared directly and not through
    // `answer`, which expects an XML declaration.
    EXPECT_EQ(reply.body.str(), "ALB HTTP 503\n");
    // The same call signed is the API's, and without Action refused as the API refuses.
    routed.anonymous = false;
    // The Host header still names the balancer, which shows that respond does not look at the host
    // to choose between the two paths.
    EXPECT_EQ(endpoint.respond(routed).status, 200);
    EXPECT_EQ(first(answer(request({})), "Code"), "MissingParameter");
}

TEST_F(Elbv2EndpointTest, RepliesInTheApiNamespace) {
    // Compares the entire document to pin the namespace, the nesting and the request id, and to
    // show that an empty list keeps its element.
    EXPECT_EQ(answer(request({{"Action", "DescribeLoadBalancers"}, {"Version", "2015-12-01"}})),
              "200 <DescribeLoadBalancersResponse "
              "xmlns=\"http://elasticloadbalancing.amazonaws.com/doc/2015-12-01/\">"
              "<DescribeLoadBalancersResult><LoadBalancers></LoadBalancers>"
              "</DescribeLoadBalancersResult><ResponseMetadata><RequestId>req-1</RequestId>"
              "</ResponseMetadata></DescribeLoadBalancersResponse>");
    // The query string's Action wins over the body's, which still adds its parameters.
    const auto both = answer(request({{"Action", "DescribeTags"}},
                                     "Action=DescribeLoadBalancers&ResourceArns.member.1=arn:x"));
    // Only DescribeTags with the ARN from the body can end this way. Had the body's Action won,
    // the reply would be a 200 with an empty list; had the body been ignored, no ARN would have
    // been looked up.
    EXPECT_TRUE(both.starts_with("400 <ErrorResponse")) << both;
    EXPECT_NE(both.find("<Code>ResourceNotFound</Code>"), std::string::npos) << both;
    // The body is read and its Version is the right one, so the missing Action is the only thing
    // left to refuse.
    EXPECT_EQ(answer(request({}, "Version=2015-12-01")),
              "400 <ErrorResponse "
              "xmlns=\"http://elasticloadbalancing.amazonaws.com/doc/2015-12-01/\"><Error>"
              "<Type>Sender</Type><Code>MissingParameter</Code>"
              "<Message>The request must contain the parameter Action</Message></Error>"
              "<RequestId>req-1</RequestId></ErrorResponse>");
}

TEST_F(Elbv2EndpointTest, VersionAndDispatchRefusals) {
    // The first row combines a wrong version with an unknown action to show that the version is
    // checked first. The second repeats Version, the first value being valid and the second not,
    // to show that the first counts.
    const struct {
        std::string action;
        Pairs pairs;
        // An empty code marks a row that has to succeed.
        Refusal expected;
    } cases[] = {
        {"DescribeAccountLimits", {{"Version", "2012-06-01"}},
         invalid("Unsupported ELB API version")},
        {"DescribeLoadBalancers", {{"Version", "2015-12-01"}, {"Version", "x"}}, {"", "", 0}},
        {"DescribeAccountLimits", {},
         {"InvalidAction",
          "The action DescribeAccountLimits is not supported by elasticloadbalancing", 400}},
        {"describeLoadBalancers", {},
         {"InvalidAction",
          "The action describeLoadBalancers is not supported by elasticloadbalancing", 400}},
        {"DescribeTrustStoreAttributes", {}, invalid("Unsupported attribute operation")},
        {"Attributes", {}, invalid("Unsupported attribute operation")},
    };
    for (const auto& c : cases) {
        if (c.expected.code.empty()) {
            // Failing rows need the else branch because refusal_of compares a thrown error, and
            // here there should be none.
            EXPECT_NO_THROW(run(c.action, c.pairs)) << c.action;
        } else {
            EXPECT_EQ(refusal_of([&] { run(c.action, c.pairs); }), c.expected) << c.action;
        }
    }
}

TEST_F(Elbv2EndpointTest, UnsupportedRequestsChangeNothing) {
    const auto lb_only = invalid("Only an IPv4 internet-facing application LB with Subnets is supported");
    // A request that would succeed by itself, so in the rows built from it the added pairs are the
    // sole reason for the refusal.
    const Pairs two = {{"Name", "web"}, {"Subnets.member.1", subnets[0]},
                       {"Subnets.member.2", subnets[1]}};
    const auto with = [&](Pairs more) {
        // Works on a copy, so the additions of one row do not leak into the next.
        auto out = two;
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    // Several rows break more than one rule to fix the order of the checks. A bad tag is reported
    // before an internal scheme, and an HTTP listener with a policy is refused before its missing
    // balancer ARN. The two listener attribute rows differ only in the ARN: without it the ARN is
    // reported, with it the attribute's missing Key.
    const struct {
        std::string action;
        Pairs pairs;
        Refusal expected;
    } cases[] = {
        {"CreateLoadBalancer", with({{"Scheme", "internal"}}), lb_only},
        {"CreateLoadBalancer", with({{"Type", "network"}}), lb_only},
        {"CreateLoadBalancer", with({{"IpAddressType", "dualstack"}}), lb_only},
        {"CreateLoadBalancer", with({{"SecurityGroups.member.1", "sg-1"}}), lb_only},
        {"CreateLoadBalancer", with({{"SubnetMappings.member.1.SubnetId", subnets[0]}}), lb_only},
        {"CreateLoadBalancer", {{"Tags.member.1.Key", ""}, {"Scheme", "internal"}},
         invalid("Invalid tag")},
        {"CreateTargetGroup", {{"Name", "api"}, {"Port", "80"}, {"VpcId", vpc}},
         invalid("Only HTTP1 IPv4 IP target groups are supported")},
        {"CreateTargetGroup", {{"Name", "api"}, {"TargetType", "instance"}},
         invalid("Only HTTP1 IPv4 IP target groups are supported")},
        {"CreateTargetGroup", {{"Name", "api"}, {"TargetType", "ip"}, {"Protocol", "HTTPS"}},
         invalid("Only HTTP is supported")},
        {"CreateTargetGroup", {{"Name", "fn"}, {"TargetType", "lambda"}, {"Port", "80"}},
         invalid("Lambda target groups do not accept port, protocol, VPC, or IP settings")},
        {"CreateListener", {{"Protocol", "TCP"}, {"DefaultActions.member.1.Type", "forward"},
                            {"DefaultActions.member.1.TargetGroupArn", "tg"}},
         invalid("Only HTTP and HTTPS listeners are supported")},
        {"CreateListener", {{"Protocol", "https"}, {"DefaultActions.member.1.Type", "forward"},
                            {"DefaultActions.member.1.TargetGroupArn", "tg"}},
         invalid("Only HTTP and HTTPS listeners are supported")},
        {"CreateListener", {{"SslPolicy", "ELBSecurityPolicy-TLS13-1-2-2021-06"},
                            {"DefaultActions.member.1.Type", "forward"},
                            {"DefaultActions.member.1.TargetGroupArn", "tg"}},
         invalid("Certificates require HTTPS")},
        {"CreateListener", {{"Protocol", "HTTPS"}, {"SslPolicy", "ELBSecurityPolicy-2016-08"},
                            {"Certificates.member.1.CertificateArn", "arn:c"},
                            {"DefaultActions.member.1.Type", "forward"},
                            {"DefaultActions.member.1.TargetGroupArn", "tg"}},
         invalid("Specify one certificate and the supported TLS 1.2/1.3 policy")},
        {"CreateListener", {{"Protocol", "HTTPS"}, {"DefaultActions.member.1.Type", "forward"},
                            {"DefaultActions.member.1.TargetGroupArn", "tg"}},
         invalid("Specify one certificate and the supported TLS 1.2/1.3 policy")},
        {"ModifyListener", {{"Port", "80"}, {"Certificates.member.1.CertificateArn", "arn:c"}},
         invalid("ModifyListener currently supports replacing one certificate")},
        {"ModifyListener", {{"Certificates.member.1.CertificateArn", "arn:c"},
                            {"Certificates.member.2.CertificateArn", "arn:d"}},
         invalid("Specify one certificate")},
        {"CreateRule", {{"Transforms.member.1.Type", "host-header-rewrite"}},
         invalid("Rule transforms are unsupported")},
        {"DescribeRules", {{"Transforms.member.1.Type", "url-rewrite"}},
         invalid("Rule transforms are unsupported")},
        {"DescribeRules", {}, invalid("Specify ListenerArn or RuleArns")},
        {"DescribeListenerAttributes",
         {{"Attributes.member.1.Value", "v"}},
         {"MissingParameter", "The request must contain the parameter ListenerArn", 400}},
        {"DescribeListenerAttributes",
         {{"Attributes.member.1.Value", "v"}, {"ListenerArn", "arn:l"}},
         {"MissingParameter", "The request must contain the parameter Key", 400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { run(c.action, c.pairs); }), c.expected) << c.action;
    }
    // Run after all the refusals: had any of the create requests for balancers or groups stored a
    // record before failing, it would appear in one of these two lists.
    EXPECT_EQ(run("DescribeLoadBalancers", {}), "<LoadBalancers></LoadBalancers>");
    EXPECT_EQ(run("DescribeTargetGroups", {}), "<TargetGroups></TargetGroups>");
}

TEST_F(Elbv2EndpointTest, CreatedRecordsCarryTheirTags) {
    // Besides the tags this covers two edge cases: an empty IpAddressType is accepted, and the
    // second tag has no Value, which is read back below as an empty one.
    const auto created = run("CreateLoadBalancer", {{"Name", "web"},
                                                    {"Subnets.member.1", subnets[0]},
                                                    {"Subnets.member.2", subnets[1]},
                                                    {"IpAddressType", ""},
                                                    {"Tags.member.1.Key", "team"},
                                                    {"Tags.member.1.Value", "blue"},
                                                    {"Tags.member.2.Key", "env"}});
    // The pattern is searched for inside the larger document. The id part is matched by shape, 16
    // hexadecimal digits, so the test does not depend on its value.
    EXPECT_TRUE(std::regex_search(
        created, std::regex("<DNSName>web-[0-9a-f]{16}\\.us-east-1\\.elb\\.localhost</DNSName>")))
        << created;
    const auto arn = first(created, "LoadBalancerArn");
    EXPECT_EQ(run("DescribeTags", {{"ResourceArns.member.1", arn}}),
              "<TagDescriptions><member><ResourceArn>" + arn +
                  "</ResourceArn><Tags><member><Key>team</Key><Value>blue</Value></member>"
                  "<member><Key>env</Key><Value></Value></member></Tags></member>"
                  "</TagDescriptions>");
    // AddTags with TagKeys also removes; RemoveTags with Tags also sets.
    run("RemoveTags", {{"ResourceArns.member.1", arn},
                       {"TagKeys.member.1", "team"},
                       {"Tags.member.1.Key", "owner"},
                       {"Tags.member.1.Value", "me"}});
    // "team" is gone, "env" was not mentioned and stays, and "owner" is new. Comparing the whole
    // text also fixes the order, with the new tag after the old one.
    EXPECT_EQ(run("DescribeTags", {{"ResourceArns.member.1", arn}}),
              "<TagDescriptions><member><ResourceArn>" + arn +
                  "</ResourceArn><Tags><member><Key>env</Key><Value></Value></member>"
                  "<member><Key>owner</Key><Value>me</Value></member></Tags></member>"
                  "</TagDescriptions>");
}

TEST_F(Elbv2EndpointTest, GroupsNameTheirBalancersAndTargetsFollowTheGroup) {
    const auto lb = balancer();
    const auto tg = group();
    // Taken before the listener exists, to show that a group without balancers still has the
    // element, only empty.
    EXPECT_NE(run("DescribeTargetGroups", {}).find("<LoadBalancerArns></LoadBalancerArns>"),
              std::string::npos);
    // The returned ARN is not needed; the call is made for the link it creates between balancer
    // and group.
    listener(lb, tg);
    // Covers the filter by balancer as well, since the group must be found through the balancer's
    // ARN.
    EXPECT_NE(run("DescribeTargetGroups", {{"LoadBalancerArn", lb}})
                  .find("<LoadBalancerArns><member>" + lb + "</member></LoadBalancerArns>"),
              std::string::npos);

    // The group exists here, so the refusal can only concern the missing targets.
    EXPECT_EQ(refusal_of([&] { run("RegisterTargets", {{"TargetGroupArn", tg}}); }),
              invalid("Targets must not be empty"));
    EXPECT_EQ(refusal_of([&] {
                  // Both halves are wrong: the group is unknown and the target has no Id. The
                  // expected error shows that the group is looked up first.
                  run("RegisterTargets",
                      {{"TargetGroupArn", tg + "x"}, {"Targets.member.1.AvailabilityZone", "a"}});
              }),
              (Refusal{"TargetGroupNotFound", "Resource not found", 400}));
    // No Port is given, so the target takes the group's 8081, as the next reply shows.
    run("RegisterTargets", {{"TargetGroupArn", tg}, {"Targets.member.1.Id", "127.0.0.1"}});
    // Names no targets and still gets the registered one back, since an empty list is allowed when
    // asking for health.
    EXPECT_EQ(run("DescribeTargetHealth", {{"TargetGroupArn", tg}}),
              "<TargetHealthDescriptions><member><Target><Id>127.0.0.1</Id><Port>8081</Port>"
              "<AvailabilityZone>all</AvailabilityZone></Target>"
              "<HealthCheckPort>8081</HealthCheckPort><TargetHealth><State>initial</State>"
              "<Reason>Elb.InitialHealthChecking</Reason>"
              "<Description>Elb.InitialHealthChecking</Description></TargetHealth>"
              "</member></TargetHealthDescriptions>");
    // The port is written out this time and matches the entry that was registered with the
    // default, so the target is removed.
    run("DeregisterTargets",
        {{"TargetGroupArn", tg}, {"Targets.member.1.Id", "127.0.0.1"}, {"Targets.member.1.Port", "8081"}});
    EXPECT_EQ(run("DescribeTargetHealth", {{"TargetGroupArn", tg}}),
              "<TargetHealthDescriptions></TargetHealthDescriptions>");
}

TEST_F(Elbv2EndpointTest, DescribeRulesPagesByRuleArn) {
    const auto tg = group();
    const auto l = listener(balancer(), tg);
    std::vector<std::string> arns;
    // Created out of order on purpose: the sorted result below cannot then come from the order of
    // creation.
    for (int priority : {4, 1, 3, 2}) rule(l, tg, priority);
    // Ascending priority, then the default rule.
    const auto all = run("DescribeRules", {{"ListenerArn", l}});
    // Walks through the reply and collects the rule ARNs in the order they appear; the loop ends
    // only through the break.
    for (std::size_t at = 0;;) {
        const auto found = all.find("<RuleArn>", at);
        if (found == std::string::npos) break;
        // Skips the 9 characters of `<RuleArn>`, so `at` stands on the first character of the ARN
        // and the next search begins behind this tag.
        at = found + 9;
        arns.push_back(all.substr(at, all.find('<', at) - at));
    }
    // Four created rules plus the listener's default one. It is an ASSERT because the code below
    // indexes up to `arns[4]`.
    ASSERT_EQ(arns.size(), 5u);
    EXPECT_EQ(arns.back(), l + "/default");
    // Five rules fit on a page of the default size, so nothing remains to be announced.
    EXPECT_EQ(all.find("NextMarker"), std::string::npos);

    // Returns the known ARNs found on one page together with its NextMarker, which is empty on the
    // last page.
    const auto page = [&](const std::optional<std::string>& marker) {
        Pairs pairs{{"ListenerArn", l}, {"PageSize", "2"}};
        // Without a marker the parameter is left out entirely; sending it empty would be looked up
        // and refused.
        if (marker) pairs.emplace_back("Marker", *marker);
        const auto body = run("DescribeRules", pairs);
        std::vector<std::string> got;
        for (const auto& arn : arns) {
            // Searching for the complete element keeps the copy of the ARN inside NextMarker from
            // counting as a rule, and keeps one ARN from matching the beginning of a longer one.
            // The result follows the order of `arns`, not that of the page.
            if (body.find("<RuleArn>" + arn + "</RuleArn>") != std::string::npos) got.push_back(arn);
        }
        return std::pair{got, first(body, "NextMarker")};
    };
    // Five rules in pages of two: indexes 0 and 1, then 2 and 3, then 4 alone. Each full page
    // names its last rule as the marker for the next request.
    EXPECT_EQ(page(std::nullopt), (std::pair{std::vector{arns[0], arns[1]}, arns[1]}));
    EXPECT_EQ(page(arns[1]), (std::pair{std::vector{arns[2], arns[3]}, arns[3]}));
    EXPECT_EQ(page(arns[3]), (std::pair{std::vector{arns[4]}, std::string()}));
    // The marker is the last rule, so the page starts at index 5 of 5 and is empty, which is a
    // valid answer and not an error.
    EXPECT_EQ(run("DescribeRules", {{"ListenerArn", l}, {"Marker", arns[4]}}), "<Rules></Rules>");

    // 0 and 401 lie just outside the accepted range of 1 to 400. "ten" fails earlier, while being
    // read as a number, and so has a different code. The last row uses a listener's ARN, which
    // names no rule.
    const struct {
        Pairs more;
        Refusal expected;
    } cases[] = {
        {{{"PageSize", "0"}}, invalid("Invalid PageSize")},
        {{{"PageSize", "401"}}, invalid("Invalid PageSize")},
        {{{"PageSize", "ten"}},
         {"InvalidParameterValue", "Invalid value for parameter PageSize: ten", 400}},
        {{{"Marker", l}}, invalid("Invalid Marker")},
    };
    for (const auto& c : cases) {
        Pairs pairs{{"ListenerArn", l}};
        // Each row's pairs are added behind a valid listener, so only the paging parameter can
        // cause the refusal.
        pairs.insert(pairs.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(refusal_of([&] { run("DescribeRules", pairs); }), c.expected);
    }
    // A marker outside the selection is refused too.
    EXPECT_EQ(refusal_of([&] {
                  run("DescribeRules", {{"RuleArns.member.1", arns[0]}, {"Marker", arns[1]}});
              }),
              invalid("Invalid Marker"));
}

TEST_F(Elbv2EndpointTest, AttributesByWhatTheArnNames) {
    const auto lb = balancer();
    const auto tg = group();
    const auto described = run("DescribeLoadBalancerAttributes", {{"LoadBalancerArn", lb}});
    std::size_t keys = 0;
    // Continues one character past the last hit, so each key is counted once.
    for (auto at = described.find("<Key>"); at != std::string::npos;
         at = described.find("<Key>", at + 1)) {
        ++keys;
    }
    // The number of attributes in the balancer's map; adding or dropping one there means adjusting
    // it here.
    EXPECT_EQ(keys, 20u);
    // Writing the value that is already in force is accepted, and the reply is the full map,
    // identical to the one described before.
    EXPECT_EQ(run("ModifyLoadBalancerAttributes",
                  {{"LoadBalancerArn", lb},
                   {"Attributes.member.1.Key", "idle_timeout.timeout_seconds"},
                   {"Attributes.member.1.Value", "60"}}),
              described);
    // Any other value for the same key is refused, and the message repeats the rejected pair as
    // key=value.
    EXPECT_EQ(refusal_of([&] {
                  run("ModifyLoadBalancerAttributes",
                      {{"LoadBalancerArn", lb},
                       {"Attributes.member.1.Key", "idle_timeout.timeout_seconds"},
                       {"Attributes.member.1.Value", "120"}});
              }),
              invalid("Only default ELB attributes are supported: "
                      "idle_timeout.timeout_seconds=120"));
    // The ARN, not the action, chooses the map.
    EXPECT_EQ(run("DescribeLoadBalancerAttributes", {{"LoadBalancerArn", tg}}),
              run("DescribeTargetGroupAttributes", {{"TargetGroupArn", tg}}));
}

}  // namespace endpoint_cases
}  // namespace
}  // namespace quoravin::routes::elbv2
