/*
 * Checks creation, deletion, attribute changes and address counts of subnets against a ledger
 * seeded with VPCs and network ACLs. Tests that need state build a fresh Fixture, drive its
 * Subnets service and compare the result or error, the records read back with all(), and the
 * published events. Taking events empties the queue, so a test takes once before the step it
 * examines and the next take shows what that step published. Instances and route tables are
 * written straight into the ledger, because the service only reads or trims them.
 */
#include "services/ec2/names.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/subnets.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"

#include <cctype>
#include <functional>
#include <map>
#include <tuple>

#include "models/error.hpp"
#include "test_support/ec2_records.hpp"

namespace quoravin::services::ec2::subnets {
namespace {

using ledger::InstanceState;
using nlohmann::json;

// Only the flag is set on top of t::acl, so acl-0 and acl-1 of vpc-1 are told apart by ID and
// is_default alone.
NetworkAcl default_acl(std::string id, std::string vpc_id) {
    NetworkAcl acl = t::acl(std::move(id), std::move(vpc_id));
    acl.is_default = true;
    return acl;
}

// vpc-1 (10.0.0.0/16) with its default ACL acl-1 and a second ACL acl-0 that is not default
// (first by ID, so the search must look at the flag); vpc-2 likewise with acl-2; vpc-3 has no
// ACL at all.
struct Fixture : SeededLedger {
    Fixture()
        : SeededLedger([](Editor& e) {
              for (const char* id : {"vpc-1", "vpc-2", "vpc-3"}) e.insert_new(id, t::vpc(id));
              e.insert_new("acl-0", t::acl("acl-0", "vpc-1"));
              e.insert_new("acl-1", default_acl("acl-1", "vpc-1"));
              e.insert_new("acl-2", default_acl("acl-2", "vpc-2"));
          }) {}

    // Sends no tags. An absent zone is passed on as absent, which leaves the choice to the
    // service.
    Subnet make(const std::string& vpc_id, const std::string& cidr,
                std::optional<std::string> zone = std::nullopt) {
        return subnets.create(east, {vpc_id, cidr, {}, std::move(zone)});
    }

    // Returns the stored records by value, so a map taken before a call can be compared with one
    // taken after it.
    template <class T>
    std::map<std::string, T> all() const {
        return records_of<T>(*ledger);
    }

    // Unlike all(), this passes the stored record through with_usage, which works out the free
    // address count from the instances in the same ledger view.
    Subnet described(const std::string& id) const {
        return ledger->read(east,
                            [&](const Ec2State& s) { return with_usage(s, *s.subnets.at(id)); });
    }

    // The base class is built first, so ledger is ready when this member takes it.
    Subnets subnets{ledger, std::make_shared<ids::SequentialIds>()};
};

TEST(Ec2Subnets, CreatesInTheFirstZoneAndJoinsTheDefaultAcl) {
    Fixture f;
    // Empties the queue, so the check on events below sees only what create published.
    f.events.take();
    const Subnet made = f.subnets.create(east, {"vpc-1", "10.0.3.0/24", {{"Name", "web"}}, {}});
    EXPECT_TRUE(made.id.starts_with("subnet-")) << made.id;
    EXPECT_EQ(made.vpc_id, "vpc-1");
    EXPECT_EQ(made.cidr, t::block(0, 3, 24));
    EXPECT_EQ(made.availability_zone, "us-east-1a");
    EXPECT_FALSE(made.map_public_ip_on_launch);
    // A /24 spans 256 addresses and 5 of them are never offered, which leaves 251.
    EXPECT_EQ(made.available_ip_address_count, 251u);
    EXPECT_EQ(made.tags, (std::vector<Tag>{{"Name", "web"}}));
    // The stored record must equal the returned one in full, the count included.
    EXPECT_EQ(f.all<Subnet>(), (std::map<std::string, Subnet>{{made.id, made}}));

    const auto acls = f.all<NetworkAcl>();
    ASSERT_EQ(acls.at("acl-1").associations.size(), 1u);
    EXPECT_EQ(acls.at("acl-1").associations[0].subnet_id, made.id);
    EXPECT_TRUE(acls.at("acl-1").associations[0].id.starts_with("aclassoc-"));
    // acl-0 is in the right VPC but lacks the flag, and acl-2 has the flag but belongs to vpc-2. A
    // search that dropped either condition could pick one of them.
    EXPECT_TRUE(acls.at("acl-0").associations.empty());
    EXPECT_TRUE(acls.at("acl-2").associations.empty());
    // One create changes two records, the subnet and the ACL it joins, and the events come in that
    // order.
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("subnet", made.id),
                                                  t::network_event("network-acl", "acl-1")}));

    EXPECT_EQ(f.make("vpc-1", "10.0.4.0/24", "us-east-1c").availability_zone, "us-east-1c");
}

TEST(Ec2Subnets, AcceptsNeighboursTheWholeVpcAndTheSameBlockElsewhere) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> blocks;  // VPC, CIDR, made in order
        std::vector<std::uint64_t> counts;
    };
    const std::vector<Case> cases{
        {{{"vpc-1", "10.0.0.0/16"}}, {65531}},
        {{{"vpc-1", "10.0.0.0/28"}, {"vpc-1", "10.0.0.16/28"}}, {11, 11}},
        {{{"vpc-1", "10.0.1.0/24"}, {"vpc-1", "10.0.0.0/24"}, {"vpc-1", "10.0.2.0/23"}},
         {251, 251, 507}},
        {{{"vpc-1", "10.0.0.0/24"}, {"vpc-2", "10.0.0.0/24"}, {"vpc-3", "10.0.0.0/24"}},
         {251, 251, 251}},
    };
    for (const auto& c : cases) {
        // Each case needs its own ledger: the /16 of the first would conflict with the vpc-1
        // blocks of the next ones.
        Fixture f;
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            const Subnet s = f.make(c.blocks[i].first, c.blocks[i].second);
            EXPECT_EQ(s.cidr.to_string(), c.blocks[i].second);
            EXPECT_EQ(s.available_ip_address_count, c.counts[i]) << c.blocks[i].second;
        }
        EXPECT_EQ(f.all<Subnet>().size(), c.blocks.size());
    }
    // A VPC without a default ACL still gets its subnet; no ACL gains an association.
    Fixture f;
    f.make("vpc-3", "10.0.0.0/24");
    for (const auto& entry : f.all<NetworkAcl>()) EXPECT_TRUE(entry.second.associations.empty());
}

// The checks run in a fixed order: CIDR syntax, zone, VPC, range, then conflict. The rows that
// break several rules at once pin it down. The first has a bad CIDR, a bad zone and an unknown VPC
// and must report the CIDR; with the CIDR mended the zone is reported, and with both mended the
// VPC.
TEST(Ec2Subnets, RefusesInOrderAndLeavesTheStateAsItWas) {
    Fixture f;
    f.make("vpc-1", "10.0.0.0/23");
    f.make("vpc-1", "10.0.5.0/24");
    const auto subnets_before = f.all<Subnet>();
    const auto acls_before = f.all<NetworkAcl>();
    f.events.take();
    // The common tail of both zone messages; each row puts its own rejected value in front.
    const std::string zones =
        "Subnets can currently only be created in the following availability zones: us-east-1a, "
        "us-east-1b, us-east-1c.";
    struct Case {
        std::string vpc_id;
        std::string cidr;
        std::optional<std::string> zone;
        std::string code;
        int status;
        std::string message;
    };
    const std::vector<Case> cases{
        {"vpc-9", "10.0.0.1/24", "us-east-1d", "InvalidParameterValue", 400,
         "Value (10.0.0.1/24) for parameter cidrBlock is invalid. This is not a valid CIDR "
         "block."},
        {"vpc-1",
         "10.0.0.0",
         {},
         "InvalidParameterValue",
         400,
         "Value (10.0.0.0) for parameter cidrBlock is invalid. This is not a valid CIDR block."},
        {"vpc-9", "10.0.8.0/24", "us-east-1d", "InvalidParameterValue", 400,
         "Value (us-east-1d) for parameter availabilityZone is invalid. " + zones},
        {"vpc-1", "10.0.8.0/24", "US-EAST-1A", "InvalidParameterValue", 400,
         "Value (US-EAST-1A) for parameter availabilityZone is invalid. " + zones},
        {"vpc-9", "10.0.8.0/24", "us-east-1b", "InvalidVpcID.NotFound", 404,
         "The vpc ID 'vpc-9' does not exist"},
        {"VPC-1",
         "10.0.8.0/24",
         {},
         "InvalidVpcID.NotFound",
         404,
         "The vpc ID 'VPC-1' does not exist"},
        {"vpc-1",
         "10.1.0.0/24",
         {},
         "InvalidSubnet.Range",
         400,
         "The CIDR '10.1.0.0/24' is invalid."},
        {"vpc-1",
         "9.255.255.0/24",
         {},
         "InvalidSubnet.Range",
         400,
         "The CIDR '9.255.255.0/24' is invalid."},
        {"vpc-1",
         "10.0.8.0/29",
         {},
         "InvalidSubnet.Range",
         400,
         "The CIDR '10.0.8.0/29' is invalid."},
        {"vpc-1",
         "10.0.0.0/15",
         {},
         "InvalidSubnet.Range",
         400,
         "The CIDR '10.0.0.0/15' is invalid."},
        {"vpc-1",
         "10.0.0.0/+024",
         {},
         "InvalidSubnet.Conflict",
         400,
         "The CIDR '10.0.0.0/24' conflicts with another subnet"},
        {"vpc-1",
         "10.0.1.0/24",
         {},
         "InvalidSubnet.Conflict",
         400,
         "The CIDR '10.0.1.0/24' conflicts with another subnet"},
        {"vpc-1",
         "10.0.1.240/28",
         {},
         "InvalidSubnet.Conflict",
         400,
         "The CIDR '10.0.1.240/28' conflicts with another subnet"},
        {"vpc-1",
         "10.0.5.0/24",
         {},
         "InvalidSubnet.Conflict",
         400,
         "The CIDR '10.0.5.0/24' conflicts with another subnet"},
        {"vpc-1",
         "10.0.5.128/25",
         {},
         "InvalidSubnet.Conflict",
         400,
         "The CIDR '10.0.5.128/25' conflicts with another subnet"},
        {"vpc-1",
         "10.0.4.0/23",
         {},
         "InvalidSubnet.Conflict",
         400,
         "The CIDR '10.0.4.0/23' conflicts with another subnet"},
        {"vpc-1",
         "10.0.0.0/22",
         {},
         "InvalidSubnet.Conflict",
         400,
         "The CIDR '10.0.0.0/22' conflicts with another subnet"},
        {"vpc-1",
         "10.0.0.0/20",
         {},
         "InvalidSubnet.Conflict",
         400,
         "The CIDR '10.0.0.0/20' conflicts with another subnet"},
    };
    // The cases share one ledger, so anything a refused call left behind would show in the
    // comparisons after the loop.
    for (const auto& c : cases) {
        const auto error = error_of([&] { f.make(c.vpc_id, c.cidr, c.zone); });
        EXPECT_EQ(error.code, c.code) << c.cidr << " " << error.message;
        EXPECT_EQ(error.status, c.status) << c.cidr;
        EXPECT_EQ(error.message, c.message) << c.cidr;
    }
    EXPECT_EQ(f.all<Subnet>(), subnets_before);
    EXPECT_EQ(f.all<NetworkAcl>(), acls_before);
    EXPECT_TRUE(f.events.take().empty());
    // The blocks between and after the existing ones are still free.
    EXPECT_EQ(f.make("vpc-1", "10.0.2.0/23").cidr, t::block(0, 2, 23));
    EXPECT_EQ(f.make("vpc-1", "10.0.4.0/24").cidr, t::block(0, 4, 24));
    EXPECT_EQ(f.make("vpc-1", "10.0.6.0/24").cidr, t::block(0, 6, 24));
}

TEST(Ec2Subnets, DescribedCountLeavesOutLiveInstances) {
    Fixture f;
    const Subnet made = f.make("vpc-1", "10.0.1.0/24");
    const Subnet other = f.make("vpc-1", "10.0.2.0/24");
    EXPECT_EQ(f.described(made.id).available_ip_address_count, 251u);
    // The instances go in as plain records with no launch step, since the count depends only on
    // their subnet and state.
    f.ledger->update(east, [&](Editor& e) {
        e.insert_new("i-1", t::instance("i-1", made.id, "vpc-1", InstanceState::running));
        e.insert_new("i-2", t::instance("i-2", made.id, "vpc-1", InstanceState::pending));
        e.insert_new("i-3", t::instance("i-3", made.id, "vpc-1", InstanceState::stopped));
        e.insert_new("i-4", t::instance("i-4", made.id, "vpc-1", InstanceState::terminated));
        e.insert_new("i-5", t::instance("i-5", other.id, "vpc-1", InstanceState::running));
    });
    // 251 less i-1, i-2 and i-3 is 248. Pending and stopped instances hold an address just as a
    // running one does, i-4 is terminated and holds none, and i-5 lives in the other subnet.
    EXPECT_EQ(f.described(made.id).available_ip_address_count, 248u);
    f.ledger->update(
        east, [](Editor& e) { e.edit<ledger::Instance>("i-1").state = InstanceState::terminated; });
    // Ending i-1 gives its address back, so the count rises from 248 to 249 with no write to the
    // subnet.
    const Subnet now = f.described(made.id);
    EXPECT_EQ(now.available_ip_address_count, 249u);
    // Only the count differs; the stored record keeps its creation value.
    Subnet expected = made;
    expected.available_ip_address_count = 249;
    EXPECT_EQ(now, expected);
    EXPECT_EQ(f.all<Subnet>().at(made.id), made);
    // The other subnet has lost one address to i-5: 251 less 1.
    EXPECT_EQ(f.described(other.id).available_ip_address_count, 250u);
}

TEST(Ec2Subnets, AvailableAddressesNeverGoBelowZero) {
    // Each row holds a prefix length, the addresses in use and the expected count. A /28 has 16 -
    // 5 = 11 to give, so 11 in use leaves 0, and 12 must still give 0 instead of wrapping round to
    // a huge unsigned number. A /30 and a /32 are smaller than the 5 held back and also give 0.
    // For a /0 the size is 2^32, which does not fit in 32 bits, so the sum has to be done in 64.
    const std::vector<std::tuple<std::uint8_t, std::uint64_t, std::uint64_t>> cases{
        {16, 0, 65531}, {24, 0, 251}, {28, 0, 11}, {28, 11, 0},           {28, 12, 0},
        {29, 0, 3},     {30, 0, 0},   {32, 0, 0},  {0, 0, 4294967291ULL},
    };
    // The prefix length is cast to int for the failure text, as a std::uint8_t would be printed as
    // a character.
    for (const auto& c : cases) {
        EXPECT_EQ(available_addresses(Cidr{0, std::get<0>(c)}, std::get<1>(c)), std::get<2>(c))
            << int(std::get<0>(c));
    }
    // A /0 and a /32 are the extremes: all bits vary in the first and none in the second, where
    // the last address is the address itself. A shift of a 32-bit value by 32 is undefined in C++,
    // so a change to the mask arithmetic must keep both working.
    EXPECT_EQ(last_address(Cidr{0, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(last_address(t::block(0, 0, 16)), 0x0A00FFFFu);
    EXPECT_EQ(last_address(Cidr{0x0A000001u, 32}), 0x0A000001u);
}

TEST(Ec2Subnets, DeletionForgetsAclAndRouteTableAssociations) {
    Fixture f;
    const Subnet gone = f.make("vpc-1", "10.0.1.0/24");
    const Subnet kept = f.make("vpc-1", "10.0.2.0/24");
    // The main association names no subnet, so no subnet deletion may remove it.
    const RouteAssociation main{"rtbassoc-main", std::nullopt, true};
    const RouteAssociation kept_association{"rtbassoc-k", kept.id, false};
    f.ledger->update(east, [&](Editor& e) {
        RouteTable main_table = t::route_table("rtb-1", "vpc-1");
        main_table.associations = {main};
        RouteTable custom = t::route_table("rtb-2", "vpc-1");
        // One table holds an association of each subnet, which shows that only the matching entry
        // goes and not the whole list.
        custom.associations = {{"rtbassoc-g", gone.id, false}, kept_association};
        e.insert_new("rtb-1", main_table);
        e.insert_new("rtb-2", custom);
        // A terminated instance still names the subnet but does not block its deletion.
        e.insert_new("i-1", t::instance("i-1", gone.id, "vpc-1", InstanceState::terminated));
    });
    f.events.take();
    f.subnets.remove(east, gone.id);

    EXPECT_EQ(f.all<Subnet>().count(gone.id), 0u);
    const auto acl = f.all<NetworkAcl>().at("acl-1");
    ASSERT_EQ(acl.associations.size(), 1u);
    EXPECT_EQ(acl.associations[0].subnet_id, kept.id);
    const auto tables = f.all<RouteTable>();
    // The ACL and rtb-2 each keep the entry of the remaining subnet, and rtb-1 keeps its main
    // association.
    EXPECT_EQ(tables.at("rtb-1").associations, (models::ec2::Sequence<RouteAssociation>{main}));
    EXPECT_EQ(tables.at("rtb-2").associations,
              (models::ec2::Sequence<RouteAssociation>{kept_association}));
    // The record of the terminated instance is left alone and goes on naming a subnet that no
    // longer exists, so code that follows subnet_id must allow for that.
    EXPECT_EQ(f.all<ledger::Instance>().at("i-1").subnet_id, gone.id);
    // Only the subnet's event is built with the extra true, as it is the record that was removed;
    // the ACL and the table were edited. rtb-1 did not change and has no event.
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("subnet", gone.id, true),
                                                  t::network_event("network-acl", "acl-1"),
                                                  t::network_event("route-table", "rtb-2")}));

    // The block is free again in its VPC.
    EXPECT_EQ(f.make("vpc-1", "10.0.1.0/24").cidr, gone.cidr);

    // A second removal is an error, not a silent success.
    const auto again = error_of([&] { f.subnets.remove(east, gone.id); });
    EXPECT_EQ(again.code, "InvalidSubnetID.NotFound");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.message, "The subnet ID '" + gone.id + "' does not exist");
}

TEST(Ec2Subnets, DeletionIsRefusedWhileAnInstanceLivesInTheSubnet) {
    // Terminated is not in this list because the deletion test above shows it does not count as
    // living in the subnet.
    for (const auto state :
         {InstanceState::pending, InstanceState::running, InstanceState::shutting_down,
          InstanceState::stopping, InstanceState::stopped}) {
        Fixture f;
        const Subnet s = f.make("vpc-1", "10.0.1.0/24");
        f.ledger->update(east, [&](Editor& e) {
            e.insert_new("i-1", t::instance("i-1", s.id, "vpc-1", state));
        });
        // Taken after the subnet has joined acl-1, so the comparison below proves that the refused
        // deletion did not drop the association first.
        const auto acls_before = f.all<NetworkAcl>();
        f.events.take();
        const auto error = error_of([&] { f.subnets.remove(east, s.id); });
        EXPECT_EQ(error.code, "DependencyViolation");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message,
                  "The subnet '" + s.id + "' has dependencies and cannot be deleted.");
        EXPECT_EQ(f.all<Subnet>().count(s.id), 1u);
        EXPECT_EQ(f.all<NetworkAcl>(), acls_before);
        EXPECT_TRUE(f.events.take().empty());
    }
    Fixture f;
    const Subnet s = f.make("vpc-1", "10.0.1.0/24");
    std::string upper = s.id;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // IDs are matched by exact case, so the upper-case form names nothing.
    EXPECT_EQ(error_of([&] { f.subnets.remove(east, upper); }).code, "InvalidSubnetID.NotFound");
    // A subnet is known only in the region it was made in; the same ID elsewhere gives 404.
    EXPECT_EQ(error_of([&] { f.subnets.remove(Region("us-west-2"), s.id); }).status, 404);
}

TEST(Ec2Subnets, ModifiesOnlyTheMapPublicIpFlag) {
    Fixture f;
    const Subnet made = f.make("vpc-1", "10.0.1.0/24");
    f.events.take();
    // The whole record is compared, so a change to any field but the flag would fail the test.
    Subnet expected = made;
    expected.map_public_ip_on_launch = true;
    EXPECT_EQ(f.subnets.modify_attribute(east, made.id, true), expected);
    EXPECT_EQ(f.all<Subnet>().at(made.id), expected);
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("subnet", made.id)}));
    // The same value again: unchanged, so nothing is published.
    EXPECT_EQ(f.subnets.modify_attribute(east, made.id, true), expected);
    EXPECT_TRUE(f.events.take().empty());
    // Setting the flag back must give exactly the record that create returned.
    EXPECT_EQ(f.subnets.modify_attribute(east, made.id, false), made);

    const auto error = error_of([&] { f.subnets.modify_attribute(east, "subnet-9", true); });
    EXPECT_EQ(error.code, "InvalidSubnetID.NotFound");
    EXPECT_EQ(error.status, 404);
    EXPECT_EQ(error.message, "The subnet ID 'subnet-9' does not exist");
}

}  // namespace
}  // namespace quoravin::services::ec2::subnets
