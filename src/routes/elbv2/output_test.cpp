/*
 * Checks the reply elements by filling records by hand, rendering them and comparing the XML text.
 * Nearly all comparisons cover the whole element, so a reordered, missing or extra child fails the
 * test. Records go straight into the output and rules builders, with no request or service in
 * between. Fields that a test leaves unset still appear in the expected text, so a changed default
 * in the record types shows up here too.
 */
#include "routes/elbv2/output.hpp"

#include <gtest/gtest.h>

#include "routes/elbv2/rules.hpp"

namespace quoravin::routes::elbv2 {
namespace {
namespace output_cases {

using namespace std::chrono_literals;
using models::date_time::Instant;

// 2026-12-29T09:30:00Z.
const Instant whole_second{std::chrono::seconds(1798536600)};

// Each case adds a part of a second to the same whole second. The fraction grows in groups of
// three digits: 250ms needs 3, 1us needs 6 and 7ns needs 9, with leading zeros kept so that 7ns
// reads .000000007. At 0ns the dot disappears as well.
TEST(Elbv2Replies, CreatedTimeHasNumericOffsetAndShortestFraction) {
    const struct {
        std::chrono::nanoseconds past;
        std::string expected;
    } cases[] = {
        {0ns, "2026-12-29T09:30:00+00:00"},
        {250ms, "2026-12-29T09:30:00.250+00:00"},
        {1us, "2026-12-29T09:30:00.000001+00:00"},
        {7ns, "2026-12-29T09:30:00.000000007+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(output::created_time(whole_second + c.past), c.expected);
}

// Two subnets are given so that the order of the zones is checked along with their content. Each
// subnet's pair of strings becomes SubnetId and then ZoneName. The hosted zone, scheme, type,
// address type and state in the expected text are not set on the record; the builder supplies
// them.
TEST(Elbv2Replies, LoadBalancer) {
    models::elbv2::LoadBalancer balancer;
    balancer.arn = "arn:lb";
    balancer.name = "web";
    balancer.dns_name = "web-0123456789abcdef.us-east-1.elb.localhost";
    balancer.vpc_id = "vpc-1";
    balancer.subnets = {{"subnet-a", "us-east-1a"}, {"subnet-b", "us-east-1b"}};
    balancer.created = whole_second;
    EXPECT_EQ(output::balancer(balancer).render(),
              "<member><LoadBalancerArn>arn:lb</LoadBalancerArn>"
              "<LoadBalancerName>web</LoadBalancerName>"
              "<DNSName>web-0123456789abcdef.us-east-1.elb.localhost</DNSName>"
              "<CanonicalHostedZoneId>ZLOCALALB</CanonicalHostedZoneId>"
              "<CreatedTime>2026-12-29T09:30:00+00:00</CreatedTime>"
              "<Scheme>internet-facing</Scheme><Type>application</Type>"
              "<IpAddressType>ipv4</IpAddressType><VpcId>vpc-1</VpcId>"
              "<State><Code>active</Code></State><AvailabilityZones>"
              "<member><SubnetId>subnet-a</SubnetId><ZoneName>us-east-1a</ZoneName></member>"
              "<member><SubnetId>subnet-b</SubnetId><ZoneName>us-east-1b</ZoneName></member>"
              "</AvailabilityZones></member>");
}

// One listener is rendered twice, first without a certificate and then with one. In the first text
// Certificates is absent altogether, not present and empty.
TEST(Elbv2Replies, ListenersByProtocol) {
    models::elbv2::Listener listener{"arn:l", "arn:lb", "arn:tg", std::nullopt, 8080};
    EXPECT_EQ(output::listener(listener).render(),
              "<member><ListenerArn>arn:l</ListenerArn><LoadBalancerArn>arn:lb</LoadBalancerArn>"
              "<Port>8080</Port><Protocol>HTTP</Protocol><DefaultActions><member>"
              "<Type>forward</Type><TargetGroupArn>arn:tg</TargetGroupArn></member>"
              "</DefaultActions></member>");
    // No protocol is set anywhere in this test: the switch from HTTP to HTTPS follows from the
    // certificate. The new Certificates element has to appear before DefaultActions, and its one
    // entry is marked as the default.
    listener.certificate_arn = "arn:cert";
    listener.port = 8443;
    EXPECT_EQ(output::listener(listener).render(),
              "<member><ListenerArn>arn:l</ListenerArn><LoadBalancerArn>arn:lb</LoadBalancerArn>"
              "<Port>8443</Port><Protocol>HTTPS</Protocol><Certificates><member>"
              "<CertificateArn>arn:cert</CertificateArn><IsDefault>true</IsDefault></member>"
              "</Certificates><DefaultActions><member><Type>forward</Type>"
              "<TargetGroupArn>arn:tg</TargetGroupArn></member></DefaultActions></member>");
}

// Covers both shapes of a target group. The first group leaves target_type and health_check
// untouched, so "/health", 30, 5, 5 and 2 in the expected text are the record's defaults, and the
// default type must lead to the "ip" form.
TEST(Elbv2Replies, TargetGroupsByType) {
    models::elbv2::TargetGroup group;
    group.arn = "arn:tg";
    group.name = "api";
    group.vpc_id = "vpc-1";
    group.port = 8081;
    // The same ARN is passed twice on purpose: both members must come out, which pins that the
    // builder does not remove duplicates. Removing them, if wanted, is up to the caller.
    EXPECT_EQ(output::group(group, {"arn:lb", "arn:lb"}).render(),
              "<member><TargetGroupArn>arn:tg</TargetGroupArn>"
              "<TargetGroupName>api</TargetGroupName><Protocol>HTTP</Protocol>"
              "<ProtocolVersion>HTTP1</ProtocolVersion><Port>8081</Port><VpcId>vpc-1</VpcId>"
              "<TargetType>ip</TargetType><IpAddressType>ipv4</IpAddressType>"
              "<HealthCheckEnabled>true</HealthCheckEnabled>"
              "<HealthCheckProtocol>HTTP</HealthCheckProtocol>"
              "<HealthCheckPath>/health</HealthCheckPath>"
              "<HealthCheckPort>traffic-port</HealthCheckPort>"
              "<HealthCheckIntervalSeconds>30</HealthCheckIntervalSeconds>"
              "<HealthCheckTimeoutSeconds>5</HealthCheckTimeoutSeconds>"
              "<HealthyThresholdCount>5</HealthyThresholdCount>"
              "<UnhealthyThresholdCount>2</UnhealthyThresholdCount>"
              "<Matcher><HttpCode>200</HttpCode></Matcher>"
              "<LoadBalancerArns><member>arn:lb</member><member>arn:lb</member>"
              "</LoadBalancerArns></member>");
    // With a port of its own, the group reports 9000 in place of "traffic-port". A search for this
    // one element is enough, since the comparison above covers the rest.
    group.health_check.port = 9000;
    EXPECT_NE(output::group(group, {}).render().find(
                  "<HealthCheckPort>9000</HealthCheckPort>"),
              std::string::npos);

    // The function group sets its type explicitly, switches the health check off and changes the
    // interval to 35, so the expected text shows that both values are read from the record.
    models::elbv2::TargetGroup lambda;
    lambda.target_type = "lambda";
    lambda.arn = "arn:fn-tg";
    lambda.name = "fn";
    lambda.health_check_enabled = false;
    lambda.health_check.interval_seconds = 35;
    // Health check settings are written even though the check is disabled. An empty balancer list
    // renders as an opening and a closing tag, not as a missing or self-closing element.
    EXPECT_EQ(output::group(lambda, {}).render(),
              "<member><TargetGroupArn>arn:fn-tg</TargetGroupArn>"
              "<TargetGroupName>fn</TargetGroupName><TargetType>lambda</TargetType>"
              "<HealthCheckEnabled>false</HealthCheckEnabled>"
              "<HealthCheckPath>/health</HealthCheckPath>"
              "<HealthCheckIntervalSeconds>35</HealthCheckIntervalSeconds>"
              "<HealthCheckTimeoutSeconds>5</HealthCheckTimeoutSeconds>"
              "<HealthyThresholdCount>5</HealthyThresholdCount>"
              "<UnhealthyThresholdCount>2</UnhealthyThresholdCount>"
              "<LoadBalancerArns></LoadBalancerArns></member>");
}

// Three targets cover the choices the builder makes: with or without a reason, with or without a
// port, and with or without a check port from the group.
TEST(Elbv2Replies, TargetHealth) {
    models::elbv2::TargetHealth unusable;
    unusable.target = {"10.0.1.4", 8081};
    unusable.state = "unhealthy";
    unusable.reason = "Target.IpUnusable";
    unusable.description = "Only targets in 127.0.0.0/8 are reached";
    models::elbv2::TargetHealth healthy;
    healthy.target = {"127.0.0.1", 8081};
    healthy.state = "healthy";
    models::elbv2::TargetHealth function;
    // The second member of the target is the port. Zero makes the builder drop Port,
    // AvailabilityZone and HealthCheckPort.
    function.target = {"arn:aws:lambda:us-east-1:000000000000:function:f", 0};
    function.state = "unavailable";
    function.reason = "Target.HealthCheckDisabled";
    function.description = "Target.HealthCheckDisabled";
    // The table holds references to the three records above, so they must stay alive until the
    // loop is done. The first case has no group port and falls back to the target's 8081. The
    // second reports 9000 beside the target's own 8081. The third passes 9000 too, yet expects no
    // HealthCheckPort, because a target without a port ignores it.
    const struct {
        const models::elbv2::TargetHealth& health;
        std::optional<std::uint16_t> port;
        std::string expected;
    } cases[] = {
        {unusable, std::nullopt,
         "<member><Target><Id>10.0.1.4</Id><Port>8081</Port>"
         "<AvailabilityZone>all</AvailabilityZone></Target>"
         "<HealthCheckPort>8081</HealthCheckPort><TargetHealth><State>unhealthy</State>"
         "<Reason>Target.IpUnusable</Reason>"
         "<Description>Only targets in 127.0.0.0/8 are reached</Description>"
         "</TargetHealth></member>"},
        {healthy, 9000,
         "<member><Target><Id>127.0.0.1</Id><Port>8081</Port>"
         "<AvailabilityZone>all</AvailabilityZone></Target>"
         "<HealthCheckPort>9000</HealthCheckPort><TargetHealth><State>healthy</State>"
         "</TargetHealth></member>"},
        {function, 9000,
         "<member><Target><Id>arn:aws:lambda:us-east-1:000000000000:function:f</Id></Target>"
         "<TargetHealth><State>unavailable</State><Reason>Target.HealthCheckDisabled</Reason>"
         "<Description>Target.HealthCheckDisabled</Description></TargetHealth></member>"},
    };
    for (const auto& c : cases) EXPECT_EQ(output::health(c.health, c.port).render(), c.expected);
}

// Groups the smaller elements: a rule with and without a priority, tags with and without entries,
// and an attribute list.
TEST(Elbv2Replies, RulesTagsAndAttributes) {
    const models::elbv2::ListenerRule stored{
        "arn:rule", "arn:l", {{"path-pattern", {"/api/*", "/v2/*"}}, {"host-header", {"a.test"}}},
        "arn:tg", 5};
    // Conditions and their values keep the stored order, path-pattern before host-header. Order 1
    // in the action is constant text from the builder; the stored rule has no field for it.
    EXPECT_EQ(rules::rule(stored).render(),
              "<member><RuleArn>arn:rule</RuleArn><Priority>5</Priority>"
              "<IsDefault>false</IsDefault><Conditions>"
              "<member><Field>path-pattern</Field><Values><member>/api/*</member>"
              "<member>/v2/*</member></Values></member>"
              "<member><Field>host-header</Field><Values><member>a.test</member></Values>"
              "</member></Conditions><Actions><member><Type>forward</Type>"
              "<TargetGroupArn>arn:tg</TargetGroupArn><Order>1</Order></member></Actions>"
              "</member>");
    // The missing priority alone makes this the default rule; the "/default" ending of the ARN
    // plays no part. Priority then reads "default", IsDefault turns true and Conditions stays as
    // an empty element.
    const models::elbv2::ListenerRule fallback{"arn:l/default", "arn:l", {}, "arn:tg",
                                               std::nullopt};
    EXPECT_EQ(rules::rule(fallback).render(),
              "<member><RuleArn>arn:l/default</RuleArn><Priority>default</Priority>"
              "<IsDefault>true</IsDefault><Conditions></Conditions><Actions><member>"
              "<Type>forward</Type><TargetGroupArn>arn:tg</TargetGroupArn><Order>1</Order>"
              "</member></Actions></member>");

    // Key b before a shows that tags are not sorted, unlike attributes. The value "<3>" must come
    // out escaped, or it would be read as markup.
    EXPECT_EQ(output::tag_description("arn:lb", {{"b", "2"}, {"a", "<3>"}}).render(),
              "<member><ResourceArn>arn:lb</ResourceArn><Tags>"
              "<member><Key>b</Key><Value>2</Value></member>"
              "<member><Key>a</Key><Value>&lt;3&gt;</Value></member></Tags></member>");
    // A resource without tags still gets its ResourceArn and an empty Tags element.
    EXPECT_EQ(output::tag_description("arn:lb", {}).render(),
              "<member><ResourceArn>arn:lb</ResourceArn><Tags></Tags></member>");
    // The map is written b first but renders a first, since std::map orders its keys. An empty
    // value keeps its Value element.
    EXPECT_EQ(output::attributes({{"b", ""}, {"a", "1"}}).render(),
              "<Attributes><member><Key>a</Key><Value>1</Value></member>"
              "<member><Key>b</Key><Value></Value></member></Attributes>");
}

}  // namespace output_cases
}  // namespace
}  // namespace quoravin::routes::elbv2
