/*
 * These tests pin down how permissions become rules: the protocol forms, the port checks, the
 * fan-out over peers, the refusals and the text of a rule. Most are tables whose rows give an
 * input and the expected result or refusal. The permission helper builds the inputs, and expanded
 * reduces a call to one line, so a success and a refusal can be compared with the same kind of
 * string.
 */
#include "services/ec2/rules.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/ec2/names.hpp"
#include "test_support/ec2_components.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::rules {
namespace {

// The default range gives each permission a valid peer, so a port or protocol test is not refused
// for lacking one. Tests about peers pass their own lists, and descriptions start out absent.
Permission permission(std::string protocol, std::optional<std::int64_t> from,
                      std::optional<std::int64_t> to,
                      std::vector<std::string> ranges = {"10.0.0.0/8"},
                      std::vector<std::string> groups = {}) {
    Permission p;
    p.ip_protocol = std::move(protocol);
    p.from_port = from;
    p.to_port = to;
    for (auto& r : ranges) p.ranges.emplace_back(std::move(r), std::nullopt);
    for (auto& g : groups) p.groups.emplace_back(std::move(g), std::nullopt);
    return p;
}

// A rule's protocol and ports as one line, or the refusal's message.
std::string expanded(const Permission& p) {
    return outcome_line(
        [&] {
            // The group and direction are fixed because only the protocol and ports are reported.
            // The first rule is enough, as the peers of one permission share those fields.
            const auto made = expand("sg-1", false, {p});
            const auto port = [](const std::optional<std::int64_t>& v) {
                // An absent port reads "none" here, not "-1" as in describe, so that a dropped
                // port can be told from a port sent as -1.
                return v ? std::to_string(*v) : std::string("none");
            };
            return made.at(0).ip_protocol + " " + port(made.at(0).from_port) + " " +
                   port(made.at(0).to_port);
        },
        {.form = "{message}", .code = "InvalidParameterValue", .status = 400});
}

TEST(Ec2Rules, ProtocolFormsAreStoredInTheirNormalForm) {
    // The rows cover each name and its number, the limits 0 and 255 with 256 just outside, a bare
    // "+", empty text, and a number too long for an unsigned integer.
    const struct {
        std::string sent;
        std::string stored;  // or the refusal's message
    } cases[] = {
        {"TCP", "tcp"},
        {"Tcp", "tcp"},
        {"6", "tcp"},
        {"17", "udp"},
        {"uDp", "udp"},
        {"ICMP", "icmp"},
        {"1", "icmp"},
        {"ALL", "-1"},
        {"-1", "-1"},
        {"58", "58"},
        {"255", "255"},
        {"0", "0"},
        // Numbers other than the three names stay as sent, so these are not TCP.
        {"+6", "+6"},
        {"006", "006"},
        {"256", "Invalid value '256' for IP protocol. Unknown protocol."},
        {"-5", "Invalid value '-5' for IP protocol. Unknown protocol."},
        {"+", "Invalid value '+' for IP protocol. Unknown protocol."},
        {"TCPX", "Invalid value 'TCPX' for IP protocol. Unknown protocol."},
        {"", "Invalid value '' for IP protocol. Unknown protocol."},
        {"99999999999999999999",
         "Invalid value '99999999999999999999' for IP protocol. Unknown protocol."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_line([&] { return protocol(c.sent); }, {.form = "{message}"}), c.stored)
            << c.sent;
    }
}

TEST(Ec2Rules, PortsAreCheckedForTcpAndUdpDroppedForAllAndKeptOtherwise) {
    const std::string missing =
        "Invalid value 'Must specify both from and to ports with TCP/UDP.' for portRange";
    // The "6" row shows that the number is turned into "tcp" before the ports are judged, while
    // "+6" with ports 9 and 1 passes because it is not. In the "all" row the reversed ports 80 and
    // 79 are dropped without being checked.
    const struct {
        Permission sent;
        std::string outcome;
    } cases[] = {
        {permission("tcp", 22, 22), "tcp 22 22"},
        {permission("udp", 0, 65535), "udp 0 65535"},
        {permission("tcp", 80, std::nullopt), missing},
        {permission("udp", std::nullopt, std::nullopt), missing},
        {permission("tcp", 80, 79), "Invalid TCP/UDP port range 80-79"},
        {permission("tcp", 0, 65536), "Invalid TCP/UDP port range 0-65536"},
        {permission("6", -1, 22), "Invalid TCP/UDP port range -1-22"},
        {permission("-1", 22, 22), "-1 none none"},
        {permission("all", 80, 79), "-1 none none"},
        {permission("icmp", 8, std::nullopt), "icmp 8 none"},
        {permission("icmp", -1, -1), "icmp -1 -1"},
        {permission("+6", 9, 1), "+6 9 1"},
        {permission("58", std::nullopt, 70000), "58 none 70000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expanded(c.sent), c.outcome) << c.sent.ip_protocol;
    }
}

TEST(Ec2Rules, EveryRangeAndGroupBecomesOneRuleInRequestOrder) {
    // Two ranges and one group give three rules, and the second permission adds a fourth through
    // its default range, which accounts for the size of 4 below.
    Permission p = permission("tcp", 443, 443, {"10.0.0.0/8", "192.168.1.0/24"}, {"sg-peer"});
    // Only the second range gets a description, to show that it stays with its own peer.
    p.ranges[1].second = "office";
    const auto made = expand("sg-1", true, {p, permission("-1", std::nullopt, std::nullopt)});
    ASSERT_EQ(made.size(), 4U);
    EXPECT_EQ(made[0].peer.target, (models::ec2::firewall::Peer{Cidr{10U << 24, 8}}.target));
    EXPECT_EQ(made[1].peer.cidr()->to_string(), "192.168.1.0/24");
    EXPECT_EQ(made[1].description, "office");
    EXPECT_EQ(*made[2].peer.group_id(), "sg-peer");
    EXPECT_EQ(made[3].ip_protocol, "-1");
    for (const auto& rule : made) {
        EXPECT_TRUE(rule.egress);
        EXPECT_EQ(rule.group_id, "sg-1");
        // The rule ID stays empty at this stage; authorize assigns it afterwards.
        EXPECT_EQ(rule.rule_id, "");
    }
    EXPECT_TRUE(expand("sg-1", false, {}).empty());
}

TEST(Ec2Rules, AnExpansionFailsWholeAtItsFirstBadPermission) {
    const auto invalid = [](std::string message) {
        return test_support::Refusal{"InvalidParameterValue", std::move(message), 400};
    };
    const struct {
        std::vector<Permission> sent;
        test_support::Refusal refusal;
    } cases[] = {
        {{permission("tcp", 22, 22, {"10.0.0.1/8"})},
         invalid("Value (10.0.0.1/8) for parameter cidrIp is invalid. This is not a valid CIDR "
                 "block.")},
        {{permission("tcp", 22, 22, {"10.0.0.0"})},
         invalid("Value (10.0.0.0) for parameter cidrIp is invalid. This is not a valid CIDR "
                 "block.")},
        {{permission("tcp", 22, 22, {})},
         invalid("The request must contain at least one IP range or source security group")},
        // The protocol is judged before the peers.
        {{permission("tcpx", 22, 22, {})},
         invalid("Invalid value 'tcpx' for IP protocol. Unknown protocol.")},
        {{permission("tcp", 22, 22), permission("tcp", 80, 79)},
         invalid("Invalid TCP/UDP port range 80-79")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { (void)expand("sg-1", false, c.sent); }), c.refusal);
    }
    // A well-formed permission still expands, so the refusals above come from their particular
    // faults and not from the way the call is made.
    EXPECT_EQ(expand("sg-1", false, {permission("tcp", 1, 2, {"10.0.0.0/24"})}).size(), 1U);
}

TEST(Ec2Rules, TheTextOfARuleNamesPeerProtocolAndPorts) {
    // The text is taken from an expanded rule, not one built by hand, so these cases also see the
    // changes that expand makes to protocol and ports.
    const auto text = [](const Permission& p) {
        return describe(expand("sg-1", false, {p}).at(0));
    };
    EXPECT_EQ(text(permission("tcp", 22, 22)),
              "peer: 10.0.0.0/8, TCP, from port: 22, to port: 22, ALLOW");
    // Ports 22 and 22 were sent, but "all" is stored as "-1" without ports, so -1 appears three
    // times. The peer here is the group itself.
    EXPECT_EQ(text(permission("all", 22, 22, {}, {"sg-1"})),
              "peer: sg-1, -1, from port: -1, to port: -1, ALLOW");
    EXPECT_EQ(text(permission("icmp", 8, std::nullopt, {"0.0.0.0/0"})),
              "peer: 0.0.0.0/0, ICMP, from port: 8, to port: -1, ALLOW");
    // Protocol 58 keeps its ports unchecked, so even -3 reaches the text.
    EXPECT_EQ(text(permission("58", -3, 4)),
              "peer: 10.0.0.0/8, 58, from port: -3, to port: 4, ALLOW");
}

}  // namespace
}  // namespace quoravin::services::ec2::rules
