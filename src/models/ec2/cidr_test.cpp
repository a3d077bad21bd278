/*
 * Checks Cidr::parse against a table of accepted and refused texts, then checks that to_string and
 * parse undo each other. A refusal is an empty optional, so accepted and refused texts share one
 * table and one comparison.
 */
#include "models/ec2/cidr.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quoravin::models::ec2::cidr {
namespace {

TEST(Cidr, ParsesNetworkBlocksAndRefusesEverythingElse) {
    const struct {
        const char* text;
        std::optional<Cidr> parsed;
    } cases[] = {
        {"10.0.0.0/16", Cidr{0x0A000000, 16}},
        {"0.0.0.0/0", Cidr{0, 0}},
        {"255.255.255.255/32", Cidr{0xFFFFFFFF, 32}},
        {"10.0.0.0/+16", Cidr{0x0A000000, 16}},
        {"10.0.0.0/016", Cidr{0x0A000000, 16}},
        {"10.0.0.1/16", std::nullopt},  // host bits are not cleared
        {"10.0.0.0/33", std::nullopt},
        {"10.0.0.0/", std::nullopt},
        {"10.0.0.0", std::nullopt},
        {"10.0.0.0/-1", std::nullopt},
        {"10.0.0.0/+", std::nullopt},
        {"10.0.0.0/++16", std::nullopt},
        {"10.0.0.0/16/2", std::nullopt},
        {"10.0.0.0/16 ", std::nullopt},
        {"10.0.0.0/256", std::nullopt},  // 0 once wrapped into eight bits
        {"010.0.0.0/8", std::nullopt},
        {"10.00.0.0/16", std::nullopt},
        {" 10.0.0.0/16", std::nullopt},
        {"+10.0.0.0/8", std::nullopt},
        {"256.0.0.0/8", std::nullopt},
        {"1.2.3/8", std::nullopt},
        {"1.2.3.4.5/32", std::nullopt},
        {"1..2.3/8", std::nullopt},
        {"1.2.3.0004/32", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Two empty optionals compare equal, so a nullopt row passes only when parse returned
        // nothing. The quotes around the text make a leading or trailing space visible in a
        // failure.
        EXPECT_EQ(Cidr::parse(c.text), c.parsed) << '"' << c.text << '"';
    }
}

TEST(Cidr, DisplayFormParsesBackToTheSameBlock) {
    // Each address must have no bit set past its prefix, or parse would refuse the block's own
    // display form. For 0xFFFFFFFE with prefix 31 only the lowest bit is a host bit, and it is
    // clear.
    const Cidr blocks[] = {
        {0, 0},           {0x0A000000, 8}, {0xC0A80000, 24}, {0xAC100000, 12},
        {0xFFFFFFFF, 32}, {0x80000000, 1}, {0x01020304, 32}, {0xFFFFFFFE, 31},
    };
    for (const Cidr& block : blocks) {
        EXPECT_EQ(Cidr::parse(block.to_string()), block) << block.to_string();
    }
    // Pins the exact text, which the loop above does not: it only needs the two functions to
    // agree.
    EXPECT_EQ(Cidr::parse("192.168.0.0/24")->to_string(), "192.168.0.0/24");
}

}  // namespace
}  // namespace quoravin::models::ec2::cidr
