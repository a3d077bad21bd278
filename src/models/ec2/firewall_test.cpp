/*
 * Checks which fields of a rule same_permission compares, by changing one field of a common base
 * rule at a time. A separate test covers absent ports.
 */
#include "models/ec2/firewall.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quoravin::models::ec2::firewall {
namespace {

GroupRule base() {
    GroupRule rule;
    rule.rule_id = "sgr-1";
    rule.group_id = "sg-1";
    rule.ip_protocol = "tcp";
    rule.from_port = 22;
    rule.to_port = 22;
    rule.peer.target = Cidr{0x0A000000, 8};
    rule.description = "ssh";
    return rule;
}

TEST(GroupRule, SamePermissionIgnoresOnlyIdentityAndDescription) {
    const struct {
        const char* name;
        std::function<void(GroupRule&)> change;
        bool same;
    } cases[] = {
        {"rule ID", [](GroupRule& r) { r.rule_id = "sgr-2"; }, true},
        {"group", [](GroupRule& r) { r.group_id = "sg-2"; }, true},
        {"description", [](GroupRule& r) { r.description.reset(); }, true},
        {"direction", [](GroupRule& r) { r.egress = true; }, false},
        {"protocol case", [](GroupRule& r) { r.ip_protocol = "TCP"; }, false},
        {"from port absent", [](GroupRule& r) { r.from_port.reset(); }, false},
        {"to port", [](GroupRule& r) { r.to_port = 23; }, false},
        {"prefix", [](GroupRule& r) { r.peer.target = Cidr{0x0A000000, 16}; }, false},
        {"group peer", [](GroupRule& r) { r.peer.target = std::string("10.0.0.0/8"); }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so that changes do not add up and a result can be put down to
        // one field.
        GroupRule changed = base();
        c.change(changed);
        EXPECT_EQ(GroupRule::same_permission(base(), changed), c.same) << c.name;
        // The relation must not depend on the order of its arguments.
        EXPECT_EQ(GroupRule::same_permission(changed, base()), c.same) << c.name;
    }
}

// A port comparison works on the optionals themselves, so an empty one equals another empty one
// but not a stored -1, even where an absent port is displayed as -1.
TEST(GroupRule, AnAbsentPortDiffersFromMinusOne) {
    GroupRule absent = base();
    absent.from_port.reset();
    absent.to_port.reset();
    GroupRule minus_one = absent;
    minus_one.from_port = -1;
    minus_one.to_port = -1;
    EXPECT_FALSE(GroupRule::same_permission(absent, minus_one));
    EXPECT_TRUE(GroupRule::same_permission(absent, absent));
}

}  // namespace
}  // namespace quoravin::models::ec2::firewall
