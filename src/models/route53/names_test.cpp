/*
 * Fixes the normal form and the refusals of the Route 53 value types. The helper `parsed` turns
 * both outcomes of DnsName::parse into one line of text, so a single table can list accepted names
 * beside error messages. The other tests cover the zone relation, the label order, the prefixes
 * dropped from identifiers and the case-sensitive types and actions.
 */
#include "models/route53/names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/refusal.hpp"

namespace quoravin::models::route53 {
namespace {

using test_support::outcome_line;

// Gives the normalised name, or "code: message" when parse throws, so a case that should fail
// cannot pass by returning a name.
std::string parsed(const std::string& input) {
    return outcome_line([&] { return DnsName::parse(input).text(); },
                        {.form = "{code}: {message}"});
}

TEST(Route53Names, ParseNormalisesOrRefuses) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // 253 bytes: 4 labels of 62 and one of 1, joined by dots.
    const std::string long_name = std::string(62, 'a') + "." + std::string(62, 'b') + "." +
                                  std::string(62, 'c') + "." + std::string(62, 'd') + ".e";
    // Some literals are split or given a length on purpose. A hex escape takes in every hex digit
    // after it, so "\x01" followed directly by "b" would be one escape. The case with a zero byte
    // needs explicit lengths, 7 for the input and 19 + 7 = 26 for the message, or the string would
    // end at that byte.
    const struct {
        std::string input;
        std::string outcome;
    } cases[] = {
        {" Alpha.NET. ", "alpha.net."},
        {"alpha.net", "alpha.net."},
        {"ALPHA.net...", "alpha.net."},
        {"*.alpha.net", "\\052.alpha.net."},
        {"\\052.alpha.net", "\\052.alpha.net."},
        {"a*b.alpha.net", "a\\052b.alpha.net."},
        {"\xc3\x89LAN.net", "\xc3\x89lan.net."},
        {"my_host.alpha.net", "my_host.alpha.net."},
        {"in ner.alpha.net", "in ner.alpha.net."},
        {"\xc2\xa0"
         "alpha.net\xe3\x80\x80",
         "alpha.net."},
        {label63 + ".net", label63 + ".net."},
        {long_name, long_name + "."},
        {"", "InvalidDomainName:  is not a valid DNS name"},
        {"   ", "InvalidDomainName:     is not a valid DNS name"},
        {".", "InvalidDomainName: . is not a valid DNS name"},
        {"...", "InvalidDomainName: ... is not a valid DNS name"},
        {".alpha.net", "InvalidDomainName: .alpha.net is not a valid DNS name"},
        {" a..b ", "InvalidDomainName:  a..b  is not a valid DNS name"},
        {label64 + ".net", "InvalidDomainName: " + label64 + ".net is not a valid DNS name"},
        {std::string(60, 'a') + "*.net",
         "InvalidDomainName: " + std::string(60, 'a') + "*.net is not a valid DNS name"},
        {long_name + "f", "InvalidDomainName: " + long_name + "f is not a valid DNS name"},
        // Control bytes would make a zone's listing ill-formed XML.
        {std::string("a\x01") + "b.net",
         std::string("InvalidDomainName: a\x01") + "b.net is not a valid DNS name"},
        {"a\tb.net", "InvalidDomainName: a\tb.net is not a valid DNS name"},
        {"a\x7f.net", "InvalidDomainName: a\x7f.net is not a valid DNS name"},
        {std::string("a\0b.net", 7),
         std::string("InvalidDomainName: a\0b.net", 26) + " is not a valid DNS name"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(parsed(each.input), each.outcome) << each.input;
    }
    // 253 bytes of name and the trailing dot. The table's entry with one more letter makes 254
    // before the dot and is refused.
    EXPECT_EQ(DnsName::parse(long_name).text().size(), 254u);
}

TEST(Route53Names, WithinIsApexOrBelow) {
    const auto zone = DnsName::parse("alpha.net");
    EXPECT_TRUE(DnsName::parse("alpha.net").within(zone));
    EXPECT_TRUE(DnsName::parse("api.alpha.net").within(zone));
    // Ends with the zone's text but not at a label boundary, so it is a different domain.
    EXPECT_FALSE(DnsName::parse("badalpha.net").within(zone));
    // A parent of the zone is not within it; the relation runs downwards only.
    EXPECT_FALSE(DnsName::parse("net").within(zone));
    EXPECT_EQ(DnsName::parse("api.alpha.net").labels(),
              (std::vector<std::string>{"net", "alpha", "api"}));
}

TEST(Route53Names, IdentifiersTypesAndActions) {
    // A prefix that occurs twice is dropped twice, and an identifier without one is left as it is.
    for (const auto* input : {"/hostedzone/Z1ABC", "Z1ABC", "/hostedzone//hostedzone/Z1ABC"}) {
        EXPECT_EQ(ZoneId::parse(input).text(), "Z1ABC") << input;
    }
    // The prefix must match exactly, leading slash and case included; otherwise the text is kept
    // whole and no error is raised.
    EXPECT_EQ(ZoneId::parse("hostedzone/Z1ABC").text(), "hostedzone/Z1ABC");
    EXPECT_EQ(ZoneId::parse("/HOSTEDZONE/Z1ABC").text(), "/HOSTEDZONE/Z1ABC");
    // Nothing remains after the prefix, and the empty identifier is accepted.
    EXPECT_EQ(ZoneId::parse("/hostedzone/").text(), "");
    EXPECT_EQ(ChangeId::parse("/change/C1").text(), "C1");
    EXPECT_EQ(RecordType::parse("AAAA").text(), "AAAA");
    // Lower-case forms of accepted types are refused just like types outside the list.
    for (const auto* kind : {"a", "aaaa", "NAPTR", "SPF", "DS"}) {
        EXPECT_EQ(
            outcome_line([&] { return RecordType::parse(kind).text(); }),
            std::string("InvalidInput: Invalid request: unsupported record type '") + kind + "'");
    }
    EXPECT_EQ(parse_change_action("UPSERT"), ChangeAction::Upsert);
    EXPECT_EQ(outcome_line([] { return action_text(parse_change_action("create")); }),
              "InvalidInput: Invalid request: unknown change action 'create'");
}

}  // namespace
}  // namespace quoravin::models::route53
