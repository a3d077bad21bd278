/*
 * Tests the readers of Route 53 bodies by feeding them XML text and comparing either the fields
 * read or the refusal. Record sets go through `batch_of`, which wraps a fragment in a full
 * request, and `read_set`, which flattens the one resulting change into a line. Faults of the
 * document itself are tried through `zone_comment`, the reader that demands the least of a body.
 * Many expected refusals also fix the order of checks, so moving a lookup in a reader can fail a
 * row even when the same bodies are still refused.
 */
#include "routes/route53/input.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::route53::input {
namespace {

using test_support::outcome_line;

// Pastes both arguments in unescaped, so a row can supply any markup for the record set and any
// text for the action.
std::string batch_of(const std::string& record_set, const std::string& action = "CREATE") {
    return "<ChangeResourceRecordSetsRequest><ChangeBatch><Changes><Change><Action>" + action +
           "</Action><ResourceRecordSet>" + record_set +
           "</ResourceRecordSet></Change></Changes></ChangeBatch>"
           "</ChangeResourceRecordSetsRequest>";
}

// The record set of a one-change batch, written as one line, or the refusal.
std::string read_set(const std::string& body) {
    // Optional members are written only when set, so a part missing from the line shows that the
    // member is absent. `health_check_id` and `failover` are not written, and a row using them
    // would not show what was read.
    return outcome_line([&] {
        const auto batch = change_batch(body);
        // Guards `front` below, which is undefined on an empty vector, and lets an empty batch
        // show as "changes: 0".
        if (batch.changes.size() != 1)
            return std::string("changes: ") + std::to_string(batch.changes.size());
        const auto& set = batch.changes.front().record;
        std::string line = set.name.text() + " " + set.kind.text();
        if (set.set_identifier) line += " id=" + *set.set_identifier;
        if (set.weight) line += " weight=" + std::to_string(*set.weight);
        if (set.ttl) line += " ttl=" + std::to_string(*set.ttl);
        for (const auto& value : set.values) line += " [" + value + "]";
        // "/any" stands for a false `evaluate_target_health`; the row that sends "True" ends this
        // way because only lowercase "true" counts.
        if (set.alias) {
            line += " alias=" + set.alias->hosted_zone_id + "/" + set.alias->dns_name.text() +
                    (set.alias->evaluate_target_health ? "/healthy" : "/any");
        }
        return line;
    });
}

// Names come out lowercased with a final dot, and a leading "*" as its octal escape \052, so
// "*.Apps.example.test" reads as "\052.apps.example.test.". Numbers may carry outer blanks and one
// sign: " 10 " is 10 and "+7" is 7, but "+-5", empty text and a value beyond 64 bits are refused
// with the text quoted. Several rows hold two faults, or a fault and a valid part, to fix which is
// reported.
TEST(Route53Input, RecordSets) {
    // The smallest record set that is accepted; rows append to it, so what differs in their
    // outcome comes from the added elements.
    const std::string a = "<Name>www.example.test</Name><Type>A</Type>";
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {batch_of(a + "<TTL>60</TTL><ResourceRecords><ResourceRecord><Value>127.0.0.2</Value>"
                      "</ResourceRecord><ResourceRecord><Value>127.0.0.3</Value>"
                      "</ResourceRecord></ResourceRecords>"),
         "www.example.test. A ttl=60 [127.0.0.2] [127.0.0.3]"},
        {batch_of("<Name>*.Apps.example.test</Name><Type>CNAME</Type>"),
         "\\052.apps.example.test. CNAME"},
        // Prefixed names, and a first Name before a second.
        {batch_of("<r:Name xmlns:r=\"x\">a.test</r:Name><Name>b.test</Name><Type>A</Type>"),
         "a.test. A"},
        {batch_of(a + "<Weight> 10 </Weight><TTL>+7</TTL>"), "www.example.test. A weight=10 ttl=7"},
        {batch_of(a + "<TTL>-5</TTL>"), "www.example.test. A ttl=-5"},
        {batch_of(a + "<Weight>ten</Weight>"),
         "InvalidInput: Invalid request: Weight 'ten' is not an integer"},
        {batch_of(a + "<TTL></TTL>"), "InvalidInput: Invalid request: TTL '' is not an integer"},
        {batch_of(a + "<TTL>+-5</TTL>"),
         "InvalidInput: Invalid request: TTL '+-5' is not an integer"},
        {batch_of(a + "<TTL>99999999999999999999</TTL>"),
         "InvalidInput: Invalid request: TTL '99999999999999999999' is not an integer"},
        {batch_of(a + "<AliasTarget><HostedZoneId>ZLOCALALB</HostedZoneId>"
                      "<DNSName>LB.example.test.</DNSName>"
                      "<EvaluateTargetHealth>true</EvaluateTargetHealth></AliasTarget>"),
         "www.example.test. A alias=ZLOCALALB/lb.example.test./healthy"},
        {batch_of(a + "<AliasTarget><HostedZoneId>Z</HostedZoneId><DNSName>b.test</DNSName>"
                      "<EvaluateTargetHealth>True</EvaluateTargetHealth></AliasTarget>"),
         "www.example.test. A alias=Z/b.test./any"},
        {batch_of(a + "<AliasTarget><HostedZoneId>Z</HostedZoneId><DNSName>b.test</DNSName>"
                      "</AliasTarget>"),
         "InvalidInput: Invalid request: missing required element EvaluateTargetHealth"},
        {batch_of(a + "<ResourceRecords><ResourceRecord></ResourceRecord></ResourceRecords>"),
         "InvalidInput: Invalid request: missing required element Value"},
        {batch_of("<Type>A</Type>"),
         "InvalidInput: Invalid request: missing required element Name"},
        {batch_of("<Name>a.test</Name><Type>NAPTR</Type>"),
         "InvalidInput: Invalid request: unsupported record type 'NAPTR'"},
        {batch_of("<Name>a..test</Name><Type>NAPTR</Type>"),
         "InvalidDomainName: a..test is not a valid DNS name"},
        {batch_of(a, "create"), "InvalidInput: Invalid request: unknown change action 'create'"},
        {batch_of(a + "<SetIdentifier>one</SetIdentifier>"), "www.example.test. A id=one"},
        {batch_of(a + "<SetIdentifier/>"),
         "InvalidInput: Invalid request: SetIdentifier must not be empty"},
        {batch_of(a + "<Region>us-east-1</Region><SetIdentifier>x</SetIdentifier>"),
         "InvalidInput: Invalid request: unsupported routing policy element Region"},
        {batch_of(a + "<GeoLocation><CountryCode>DE</CountryCode></GeoLocation>"),
         "InvalidInput: Invalid request: unsupported routing policy element GeoLocation"},
        {batch_of(a + "<MultiValueAnswer>true</MultiValueAnswer>"),
         "InvalidInput: Invalid request: unsupported routing policy element MultiValueAnswer"},
        // A change without both: the record set is named first.
        {"<R><ChangeBatch><Changes><Change></Change></Changes></ChangeBatch></R>",
         "InvalidInput: Invalid request: missing required element ResourceRecordSet"},
        {"<R><ChangeBatch><Changes><Change><ResourceRecordSet>" + a +
             "</ResourceRecordSet></Change></Changes></ChangeBatch></R>",
         "InvalidInput: Invalid request: missing required element Action"},
        {"<R><ChangeBatch></ChangeBatch></R>", "changes: 0"},
        {"<R></R>", "InvalidInput: Invalid request: missing required element ChangeBatch"},
    };
    // The whole line is compared, so an unexpected extra member fails a row as surely as a wrong
    // one.
    for (const auto& row : cases) EXPECT_EQ(read_set(row.body), row.expected) << row.body;
}

// The rows cover the refusals made before any element is read: no root, unclosed elements, a
// document type that declares an entity, and a byte that cannot occur in UTF-8.
TEST(Route53Input, RefusedDocuments) {
    const struct {
        std::string body;
        // Just the beginning, because the parser's description and an offset may follow it.
        std::string starts;
    } cases[] = {
        {"", "InvalidInput: Invalid request: could not parse request body: "},
        {"<R><ChangeBatch>", "InvalidInput: Invalid request: could not parse request body: "},
        {"<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x \"boom\">]><R><Name>&x;</Name></R>",
         "InvalidInput: Invalid request: could not parse request body: document type"},
        {"<R>\xff</R>", "InvalidInput: Invalid request: request body is not UTF-8"},
    };
    for (const auto& row : cases) {
        // `zone_comment` requires no element, so a refusal here comes from the document and not
        // from a missing child. A body wrongly accepted without a comment gives "-", which matches
        // none of the prefixes.
        const auto line = outcome_line([&] { return zone_comment(row.body).value_or("-"); });
        EXPECT_TRUE(line.starts_with(row.starts)) << line;
    }
    // A document type that declares nothing is read.
    EXPECT_EQ(zone_comment("<!DOCTYPE R><R><Comment>c</Comment></R>"), "c");
}

// Covers what a zone keeps as sent and what it normalises, then which missing element is named
// first.
TEST(Route53Input, Zones) {
    const auto zone = create_zone(
        "<CreateHostedZoneRequest><Name>Example.TEST</Name><CallerReference> r1 </CallerReference>"
        "<HostedZoneConfig><Comment>c</Comment><PrivateZone>TRUE</PrivateZone></HostedZoneConfig>"
        "</CreateHostedZoneRequest>");
    EXPECT_EQ(zone.name.text(), "example.test.");
    // Blanks around the caller reference survive; only integers are trimmed.
    EXPECT_EQ(zone.caller_reference, " r1 ");
    EXPECT_EQ(zone.comment, "c");
    // "TRUE" is not "true", so the zone reads as public rather than being refused.
    EXPECT_FALSE(zone.is_private);
    EXPECT_FALSE(zone.vpc);
    const auto with_vpc = create_zone(
        "<R><Name>a.test</Name><CallerReference>r</CallerReference><HostedZoneConfig>"
        "<PrivateZone>true</PrivateZone></HostedZoneConfig><VPC><VPCRegion>us-east-1</VPCRegion>"
        "<VPCId>vpc-1</VPCId></VPC></R>");
    EXPECT_TRUE(with_vpc.is_private);
    EXPECT_EQ(with_vpc.vpc, (models::route53::Vpc{"us-east-1", "vpc-1"}));
    // With a valid name the next lookup fails, so the refusal names `CallerReference`; the empty
    // root below fails one step earlier, at `Name`.
    EXPECT_EQ(outcome_line([] { return create_zone("<R><Name>a.test</Name></R>").name.text(); }),
              "InvalidInput: Invalid request: missing required element CallerReference");
    EXPECT_EQ(outcome_line([] { return create_zone("<R></R>").name.text(); }),
              "InvalidInput: Invalid request: missing required element Name");
    // The two results must differ: none when the element is absent, an empty string when it is
    // there without text.
    EXPECT_EQ(zone_comment("<R></R>"), std::nullopt);
    EXPECT_EQ(zone_comment("<R><Comment/></R>"), "");
}

TEST(Route53Input, VpcsAndTags) {
    const auto change = vpc_change(
        "<R><VPC><VPCRegion>eu-west-1</VPCRegion><VPCId>vpc-2</VPCId></VPC><Comment>x</Comment></"
        "R>");
    EXPECT_EQ(change.vpc, (models::route53::Vpc{"eu-west-1", "vpc-2"}));
    EXPECT_EQ(change.comment, "x");
    // The id is present, so the refusal shows that the region is required in its own right.
    EXPECT_EQ(outcome_line([] { return vpc_change("<R><VPC><VPCId>v</VPCId></VPC></R>").vpc.id; }),
              "InvalidInput: Invalid request: missing required element VPCRegion");
    // `<R/>` is a well-formed document with a root, so it passes the parse and is refused for its
    // missing `VPC`.
    EXPECT_EQ(outcome_line([] { return vpc_change("<R/>").vpc.id; }),
              "InvalidInput: Invalid request: missing required element VPC");

    // The second tag has no `Value` and must still be added, with an empty one. Both lists are
    // compared in order, so a reader that sorted or regrouped the tags would fail.
    const auto tags = tag_changes(
        "<R><AddTags><Tag><Key>a</Key><Value>1</Value></Tag><Tag><Key>b</Key></Tag></AddTags>"
        "<RemoveTagKeys><Key>c</Key><Key>d</Key></RemoveTagKeys></R>");
    EXPECT_EQ(tags.add, (std::vector<models::tag::Tag>{{"a", "1"}, {"b", ""}}));
    EXPECT_EQ(tags.remove, (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(
        outcome_line([] {
            // The count only gives the lambda a string to return; the missing `Key` throws before
            // `size` is reached.
            return std::to_string(
                tag_changes("<R><AddTags><Tag><Value>1</Value></Tag></AddTags></R>").add.size());
        }),
        "InvalidInput: Invalid request: missing required element Key");
}

}  // namespace
}  // namespace quoravin::routes::route53::input
