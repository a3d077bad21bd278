/*
 * Checks the zone abbreviations, the derived zones and the two lookups through tables of cases.
 * Results are flattened to one line of text, so a single comparison covers content and order. The
 * lookup tests also pass through outcome_line, which turns a thrown error into text, so successes
 * and refusals share one expected column.
 */
#include "services/ec2/locations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "test_support/ec2_components.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::locations {
namespace {

// The form in which a thrown error is compared: code InvalidParameterValue with status 400 reads
// "InvalidParameterValue (400): " followed by the message.
const Written kError{.form = "{code} ({status}): {message}"};

// Besides plain directions, the table covers words that run together ("eastwest" gives "ew"), a
// near miss that falls back to its first letter ("norte" gives "n"), and an empty part, which
// gives an empty abbreviation.
TEST(Ec2Locations, DirectionAbbreviatesOnePart) {
    const struct {
        std::string_view part;
        std::string_view expected;
    } cases[] = {
        {"northeast", "ne"}, {"southwest", "sw"}, {"east", "e"},
        {"west", "w"},       {"central", "c"},    {"gov", "g"},
        {"north", "n"},      {"south", "s"},      {"northcentral", "nc"},
        {"norte", "n"},      {"eastwest", "ew"},  {"", ""},
        {"1", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(direction(c.part), c.expected) << c.part;
}

// Zone names and IDs joined as "name=id,…", zone order kept.
std::string listed(const std::vector<AvailabilityZone>& zones) {
    std::string text;
    for (const auto& zone : zones) {
        // The comma goes before each entry but the first, which is recognised by the text still
        // being empty.
        text += (text.empty() ? "" : ",") + zone.zone_name + "=" + zone.zone_id;
    }
    return text;
}

TEST(Ec2Locations, ZonesOfARegion) {
    const struct {
        std::string region;
        std::string expected;
    } cases[] = {
        {"us-east-1", "us-east-1a=use1-az1,us-east-1b=use1-az2,us-east-1c=use1-az3"},
        {"ap-northeast-1",
         "ap-northeast-1a=apne1-az1,ap-northeast-1b=apne1-az2,ap-northeast-1c=apne1-az3"},
        {"eu-central-1", "eu-central-1a=euc1-az1,eu-central-1b=euc1-az2,eu-central-1c=euc1-az3"},
        // A name without "-" is its own prefix; only the second part is abbreviated.
        {"local", "locala=local-az1,localb=local-az2,localc=local-az3"},
        {"us-gov-west-1",
         "us-gov-west-1a=usgwest1-az1,us-gov-west-1b=usgwest1-az2,us-gov-west-1c=usgwest1-az3"},
    };
    for (const auto& c : cases) {
        const auto zones = zones_of(Region(c.region));
        EXPECT_EQ(listed(zones), c.expected);
        // The listing leaves out region_name, so it is checked separately for each zone.
        for (const auto& zone : zones) EXPECT_EQ(zone.region_name, c.region);
    }
}

// Names and filters must both hold: asking for eu-west-2a with a zone-name filter of eu-west-2b
// gives an empty listing, not an error. A name that is no zone of the region is refused even
// beside a valid one, and so is a filter that zones don't have, such as "endpoint".
TEST(Ec2Locations, ZonesByNameAndFilter) {
    const Locations locations(RegionCatalog({Region("eu-west-2")}));
    const struct {
        std::vector<std::string> names;
        std::vector<DescribeFilter> filters;
        std::string expected;
    } cases[] = {
        {{}, {}, "eu-west-2a=euw2-az1,eu-west-2b=euw2-az2,eu-west-2c=euw2-az3"},
        {{"eu-west-2c", "eu-west-2a"}, {}, "eu-west-2a=euw2-az1,eu-west-2c=euw2-az3"},
        {{"eu-west-2a", "eu-west-2d"},
         {},
         "InvalidParameterValue (400): Invalid availability zone: [eu-west-2d]"},
        {{}, {{"zone-id", {"euw2-az2"}}}, "eu-west-2b=euw2-az2"},
        {{},
         {{"state", {"available"}}, {"region-name", {"eu-*"}}},
         "eu-west-2a=euw2-az1,eu-west-2b=euw2-az2,eu-west-2c=euw2-az3"},
        {{"eu-west-2a"}, {{"zone-name", {"eu-west-2b"}}}, ""},
        {{},
         {{"endpoint", {"*"}}},
         "InvalidParameterValue (400): The filter 'endpoint' is invalid"},
    };
    for (const auto& c : cases) {
        // The lookup runs inside the lambda so that outcome_line can catch what it throws; called
        // outside, a refusal would end the test before the comparison.
        EXPECT_EQ(
            outcome_line(
                [&] { return listed(locations.zones(Region("eu-west-2"), c.names, c.filters)); },
                kError),
            c.expected);
    }
}

TEST(Ec2Locations, RegionsByNameAndFilter) {
    // This order is not alphabetical, so a lookup that sorted its result would fail the first
    // case.
    const Locations locations(
        RegionCatalog({Region("us-east-1"), Region("eu-west-2"), Region("ap-northeast-1")}));
    // Two unknown names show that the first in the request is the one reported: mars-1, not
    // venus-1. Names match by exact case, while filter values may hold wildcards: "*-1" keeps
    // us-east-1 and ap-northeast-1 but drops eu-west-2. The "endpoint" filter that zones refuse is
    // accepted here, and "zone-name" is refused.
    const struct {
        std::vector<std::string> names;
        std::vector<DescribeFilter> filters;
        std::string expected;
    } cases[] = {
        {{}, {}, "us-east-1,eu-west-2,ap-northeast-1"},
        // Catalog order, not request order.
        {{"ap-northeast-1", "us-east-1"}, {}, "us-east-1,ap-northeast-1"},
        {{"us-east-1", "mars-1", "venus-1"},
         {},
         "InvalidParameterValue (400): Invalid region: mars-1"},
        {{"US-EAST-1"}, {}, "InvalidParameterValue (400): Invalid region: US-EAST-1"},
        {{}, {{"region-name", {"*-1"}}}, "us-east-1,ap-northeast-1"},
        {{}, {{"endpoint", {"ec2.eu-west-2.amazonaws.com"}}}, "eu-west-2"},
        {{}, {{"opt-in-status", {"opt-in-not-required"}}}, "us-east-1,eu-west-2,ap-northeast-1"},
        {{},
         {{"zone-name", {"*"}}},
         "InvalidParameterValue (400): The filter 'zone-name' is invalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          // Regions are joined by name with commas, so the expected text pins
                          // their order too.
                          std::string text;
                          for (const auto& region : locations.regions(c.names, c.filters)) {
                              text += (text.empty() ? "" : ",") + region.name();
                          }
                          return text;
                      },
                      kError),
                  c.expected);
    }
}

}  // namespace
}  // namespace quoravin::services::ec2::locations
