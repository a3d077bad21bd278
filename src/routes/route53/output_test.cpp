/*
 * Compares time texts and the full rendered XML of zones, record sets, placements and tags with
 * literal strings. Because whole strings are compared, a changed order, a missing element or an
 * extra empty one fails the test. The values are plain records built in place, so no service or
 * store takes part.
 */
#include "routes/route53/output.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::route53::output {
namespace {

using models::route53::DnsName;
using models::route53::RecordType;

TEST(Route53Output, Times) {
    using namespace std::chrono;
    const models::date_time::Instant noon = sys_days{2024y / May / 1} + 12h;
    EXPECT_EQ(time_text(noon), "2024-05-01T12:00:00.000Z");
    // 1234567 us is 1 s, 234 ms and 567 us; the last part is dropped, since rounding would give
    // .235.
    EXPECT_EQ(time_text(noon + 1234567us), "2024-05-01T12:00:01.234Z");
}

TEST(Route53Output, RecordSets) {
    models::route53::RecordSet set;
    set.name = DnsName::parse("www.example.test");
    set.kind = RecordType::parse("A");
    set.set_identifier = "one";
    set.weight = 5;
    set.health_check_id = "h1";
    set.failover = "PRIMARY";
    set.ttl = 60;
    set.values = {"127.0.0.2", "127.0.0.3"};
    // Every optional member but the alias is set here, which fixes the order of the elements
    // between Type and ResourceRecords. The name was parsed without a final dot and is written
    // with one.
    EXPECT_EQ(
        record_node(set).render(),
        "<ResourceRecordSet><Name>www.example.test.</Name><Type>A</Type>"
        "<SetIdentifier>one</SetIdentifier><Weight>5</Weight><HealthCheckId>h1</HealthCheckId>"
        "<Failover>PRIMARY</Failover><TTL>60</TTL><ResourceRecords><ResourceRecord><Value>"
        "127.0.0.2</Value></ResourceRecord><ResourceRecord><Value>127.0.0.3</Value>"
        "</ResourceRecord></ResourceRecords></ResourceRecordSet>");
    models::route53::RecordSet alias;
    alias.name = DnsName::parse("*.apps.example.test");
    alias.kind = RecordType::parse("A");
    alias.alias = models::route53::AliasTarget{"ZLOCALALB", DnsName::parse("lb.test"), true};
    // The "*" label is written as a backslash and its octal code 052. With no values and no TTL,
    // AliasTarget follows Type directly.
    EXPECT_EQ(record_node(alias).render(),
              "<ResourceRecordSet><Name>\\052.apps.example.test.</Name><Type>A</Type><AliasTarget>"
              "<HostedZoneId>ZLOCALALB</HostedZoneId><DNSName>lb.test.</DNSName>"
              "<EvaluateTargetHealth>true</EvaluateTargetHealth></AliasTarget>"
              "</ResourceRecordSet>");
}

TEST(Route53Output, Zones) {
    models::route53::HostedZone zone;
    zone.id = models::route53::ZoneId::parse("Z1");
    zone.name = DnsName::parse("example.test");
    zone.caller_reference = "r1";
    zone.name_servers = {"ns-1.a", "ns-2.a"};
    // The zone has neither comment nor records: Config holds only PrivateZone, and the count is
    // written as 0 rather than left out.
    EXPECT_EQ(zone_node(zone).render(),
              "<HostedZone><Id>/hostedzone/Z1</Id><Name>example.test.</Name>"
              "<CallerReference>r1</CallerReference><Config><PrivateZone>false</PrivateZone>"
              "</Config><ResourceRecordSetCount>0</ResourceRecordSetCount></HostedZone>");
    EXPECT_EQ(zone_placement(zone).render(),
              "<DelegationSet><NameServers><NameServer>ns-1.a</NameServer><NameServer>ns-2.a"
              "</NameServer></NameServers></DelegationSet>");
    // The name servers stay set on the same zone, so the next check shows that the flag decides,
    // not which list is filled.
    zone.is_private = true;
    zone.vpcs = {{"us-east-1", "vpc-1"}, {"eu-west-1", "vpc-2"}};
    EXPECT_EQ(zone_placement(zone).render(),
              "<VPCs><VPC><VPCRegion>us-east-1</VPCRegion><VPCId>vpc-1</VPCId></VPC><VPC>"
              "<VPCRegion>eu-west-1</VPCRegion><VPCId>vpc-2</VPCId></VPC></VPCs>");
    // A zone without tags still yields an empty Tags element, and ResourceId is the bare id
    // without the "/hostedzone/" prefix.
    EXPECT_EQ(tag_set_node(zone).render(),
              "<ResourceTagSet><ResourceType>hostedzone</ResourceType><ResourceId>Z1</ResourceId>"
              "<Tags></Tags></ResourceTagSet>");
}

}  // namespace
}  // namespace quoravin::routes::route53::output
