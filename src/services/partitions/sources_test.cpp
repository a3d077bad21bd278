/*
 * Checks SourceMap from both sides: which settings its constructor refuses, with the exact code
 * and message, and which region a lookup gives for an address. Both tests walk a table of cases.
 */
#include "services/partitions/sources.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::partitions::sources {
namespace {

const RegionCatalog regions({Region("us-east-1"), Region("us-west-2")});

std::optional<models::ip_network::IpNetwork> ip(std::string_view text) {
    return models::ip_network::address(text);
}

TEST(SourceMap, RefusesBadBlocksWithTheirOwnMessages) {
    // The overlap rows cover blocks for different regions and for the same region: sharing a
    // region does not excuse an overlap.
    struct Case {
        std::map<std::string, std::string> sources;
        const char* code;
        const char* message;
    } cases[] = {
        {{{"300.0.0.0/8", "us-east-1"}}, "InvalidSourceCidr", "Invalid source CIDR '300.0.0.0/8'"},
        {{{"10.0.0.1", "us-east-1"}}, "InvalidSourceCidr", "Invalid source CIDR '10.0.0.1'"},
        {{{"10.0.0.0/33", "us-east-1"}}, "InvalidSourceCidr", "Invalid source CIDR '10.0.0.0/33'"},
        {{{"10.0.0.0/8", "mars-1"}},
         "InvalidRegion",
         "The region 'mars-1' is not enabled on this installation"},
        {{{"10.0.0.0/8", "us-east-1"}, {"10.1.0.0/16", "us-west-2"}},
         "OverlappingSourceCidrs",
         "Source CIDRs '10.0.0.0/8' and '10.1.0.0/16' overlap"},
        {{{"fd00::/8", "us-east-1"}, {"fd12::/16", "us-east-1"}},
         "OverlappingSourceCidrs",
         "Source CIDRs 'fd00::/8' and 'fd12::/16' overlap"},
    };
    for (const auto& c : cases) {
        try {
            SourceMap map(c.sources, regions);
            // Reached only when the constructor accepts the settings; without it a case that
            // throws nothing would pass unnoticed.
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.message, c.message);
            EXPECT_EQ(error.status, 400);
        }
    }
}

TEST(SourceMap, FindsTheRegionOfTheBlockHoldingTheAddress) {
    const SourceMap map(
        {{"10.0.0.0/8", "us-east-1"}, {"192.168.1.7/24", "us-west-2"}, {"fd00::/8", "us-west-2"}},
        regions);
    struct Case {
        const char* address;
        const char* region;  // empty: none
    } cases[] = {
        {"10.1.2.3", "us-east-1"}, {"::ffff:10.1.2.3", "us-east-1"}, {"192.168.1.200", "us-west-2"},
        {"192.168.2.1", ""},       {"fd00::1", "us-west-2"},         {"127.0.0.1", ""},
    };
    for (const auto& c : cases) {
        const auto found = map.region(ip(c.address));
        // The address is printed on failure because the loop would otherwise not tell which row
        // failed.
        EXPECT_EQ(found ? found->name() : "", c.region) << c.address;
    }
    EXPECT_FALSE(map.region(std::nullopt));
}

}  // namespace
}  // namespace quoravin::services::partitions::sources
