#include "services/ec2/names.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/vpcs.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"

#include <mutex>

#include "models/error.hpp"
#include "services/ec2/route_tables.hpp"
#include "test_support/ec2_records.hpp"

namespace quoravin::services::ec2::vpcs {
namespace {

using nlohmann::json;

// Numbered IDs that also remember the prefix of every draw.
class RecordingIds final : public ids::IdSource {
  public:
    std::string resource_id(std::string_view prefix) const override {
        std::lock_guard lock(mutex_);
        prefixes_.emplace_back(prefix);
        return numbered_.resource_id(prefix);
    }
    std::string uuid() const override { return numbered_.uuid(); }
    std::vector<std::string> take() const {
        std::lock_guard lock(mutex_);
        return std::exchange(prefixes_, {});
    }

  private:
    ids::SequentialIds numbered_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> prefixes_;
};

struct Fixture {
    Fixture()
        : ledger(std::make_shared<ledger::Ledger>()),
          ids(std::make_shared<RecordingIds>()),
          vpcs(ledger, ids) {
        ledger->observe(events.hub);
    }

    template <class F>
    auto read(F&& f) const {
        return ledger->read(east, std::forward<F>(f));
    }

    t::Ec2Events events;
    std::shared_ptr<ledger::Ledger> ledger;
    std::shared_ptr<RecordingIds> ids;
    Vpcs vpcs;
};

TEST(Ec2Vpcs, CreateStoresTheVpcWithItsThreeCompanionsInOneChange) {
    Fixture f;
    const Vpc vpc = f.vpcs.record(east, "10.0.0.0/16", "default", {{"Name", "main"}}, false);
    EXPECT_EQ(f.ids->take(), (std::vector<std::string>{"vpc", "vpc-cidr-assoc", "sg", "sgr", "sgr",
                                                       "acl", "rtbassoc", "rtb"}));
    EXPECT_EQ(vpc.id, "vpc-00000000000000001");
    EXPECT_EQ(vpc.cidr_association_id, "vpc-cidr-assoc-00000000000000002");
    EXPECT_EQ(vpc.cidr, (Cidr{10U << 24, 16}));
    EXPECT_EQ(vpc.instance_tenancy, "default");
    EXPECT_TRUE(vpc.enable_dns_support);
    EXPECT_FALSE(vpc.enable_dns_hostnames);
    EXPECT_FALSE(vpc.enable_network_address_usage_metrics);
    EXPECT_FALSE(vpc.is_default);
    EXPECT_EQ(vpc.tags, (std::vector<Tag>{{"Name", "main"}}));

    f.read([&](const Ec2State& s) {
        EXPECT_EQ(*s.vpcs.at(vpc.id), vpc);
        const auto& group = *s.security_groups.at("sg-00000000000000003");
        EXPECT_EQ(group.name, "default");
        EXPECT_EQ(group.description, "default VPC security group");
        EXPECT_EQ(group.vpc_id, vpc.id);
        ASSERT_EQ(group.rules.size(), 2u);
        EXPECT_EQ(group.rules[0].rule_id, "sgr-00000000000000004");
        EXPECT_FALSE(group.rules[0].egress);
        EXPECT_EQ(group.rules[0].ip_protocol, "-1");
        EXPECT_EQ(*group.rules[0].peer.group_id(), group.id);
        EXPECT_EQ(group.rules[1].rule_id, "sgr-00000000000000005");
        EXPECT_TRUE(group.rules[1].egress);
        EXPECT_EQ(*group.rules[1].peer.cidr(), (Cidr{0, 0}));
        EXPECT_FALSE(group.rules[1].from_port.has_value());

        const auto& acl = *s.network_acls.at("acl-00000000000000006");
        EXPECT_TRUE(acl.is_default);
        EXPECT_EQ(acl.vpc_id, vpc.id);
        EXPECT_TRUE(acl.associations.empty());
        std::vector<std::tuple<bool, std::int64_t, bool>> entries;
        for (const auto& e : acl.entries) {
            EXPECT_EQ(e.protocol, "-1");
            EXPECT_EQ(e.cidr, (Cidr{0, 0}));
            EXPECT_FALSE(e.port_range.has_value());
            entries.emplace_back(e.egress, e.rule_number, e.allow);
        }
        EXPECT_EQ(entries,
                  (std::vector<std::tuple<bool, std::int64_t, bool>>{{true, 100, true},
                                                                     {true, 32767, false},
                                                                     {false, 100, true},
                                                                     {false, 32767, false}}));

        const auto& table = *s.route_tables.at("rtb-00000000000000008");
        EXPECT_EQ(table.vpc_id, vpc.id);
        ASSERT_EQ(table.routes.size(), 1u);
        EXPECT_EQ(table.routes[0].destination, vpc.cidr);
        EXPECT_FALSE(table.routes[0].gateway_id.has_value());
        EXPECT_EQ(table.routes[0].origin, "CreateRouteTable");
        ASSERT_EQ(table.associations.size(), 1u);
        EXPECT_EQ(table.associations[0].id, "rtbassoc-00000000000000007");
        EXPECT_TRUE(table.associations[0].main);
        EXPECT_FALSE(table.associations[0].subnet_id.has_value());
        EXPECT_TRUE(table.tags.empty());
    });
    EXPECT_EQ(f.events.take(),
              (std::vector<json>{t::network_event("vpc", vpc.id),
                                 t::network_event("security-group", "sg-00000000000000003"),
                                 t::network_event("network-acl", "acl-00000000000000006"),
                                 t::network_event("route-table", "rtb-00000000000000008")}));
}

TEST(Ec2Vpcs, CreateAcceptsEveryWayOfWritingAnAllowedBlock) {
    Fixture f;
    struct Case {
        std::string block;
        std::string tenancy;
        Cidr stored;
    };
    const std::vector<Case> cases{
        {"10.0.0.0/016", "default", {10U << 24, 16}},
        {"10.0.0.0/+16", "dedicated", {10U << 24, 16}},
        {"10.1.2.240/28", "default", {(10U << 24) | (1U << 16) | (2U << 8) | 240U, 28}},
        {"10.0.0.0/16", "default", {10U << 24, 16}},  // overlapping another VPC is allowed
    };
    for (const auto& c : cases) {
        const Vpc vpc = f.vpcs.record(west, c.block, c.tenancy, {}, true);
        EXPECT_EQ(vpc.cidr, c.stored) << c.block;
        EXPECT_EQ(vpc.instance_tenancy, c.tenancy);
        EXPECT_TRUE(vpc.is_default);
    }
    EXPECT_EQ(f.ledger->read(west, [](const Ec2State& s) { return s.vpcs.size(); }), 4u);
}

TEST(Ec2Vpcs, CreateRefusesBeforeDrawingAnyIdentifier) {
    Fixture f;
    struct Case {
        std::string block;
        std::string tenancy;
        std::string code;
        std::string message;
    };
    const std::string not_cidr =
        ") for parameter cidrBlock is invalid. This is not a valid CIDR block.";
    const std::vector<Case> cases{
        {"10.0.0.1/16", "default", "InvalidParameterValue", "Value (10.0.0.1/16" + not_cidr},
        {"10.0.0.0", "default", "InvalidParameterValue", "Value (10.0.0.0" + not_cidr},
        {"10.0.0.0/33", "default", "InvalidParameterValue", "Value (10.0.0.0/33" + not_cidr},
        {"10.0.0/16", "Default", "InvalidParameterValue", "Value (10.0.0/16" + not_cidr},
        {"10.0.0.0/29", "default", "InvalidVpc.Range", "The CIDR '10.0.0.0/29' is invalid."},
        {"10.0.0.0/15", "host", "InvalidVpc.Range", "The CIDR '10.0.0.0/15' is invalid."},
        {"0.0.0.0/+0", "default", "InvalidVpc.Range", "The CIDR '0.0.0.0/+0' is invalid."},
        {"0.0.0.0/0", "default", "InvalidVpc.Range", "The CIDR '0.0.0.0/0' is invalid."},
        {"10.0.0.0/16", "Default", "InvalidParameterValue",
         "Value (Default) for parameter instanceTenancy is invalid."},
        {"10.0.0.0/16", "host", "InvalidParameterValue",
         "Value (host) for parameter instanceTenancy is invalid."},
        {"10.0.0.0/16", "", "InvalidParameterValue",
         "Value () for parameter instanceTenancy is invalid."},
    };
    for (const auto& c : cases) {
        const auto error = error_of([&] { f.vpcs.record(east, c.block, c.tenancy, {}, false); });
        EXPECT_EQ(error.code, c.code) << c.block << " " << c.tenancy;
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.status, 400);
    }
    EXPECT_TRUE(f.ids->take().empty());
    EXPECT_TRUE(f.read([](const Ec2State& s) { return s.empty(); }));
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2Vpcs, DeleteRemovesTheVpcWithItsCompanions) {
    Fixture f;
    const Vpc kept = f.vpcs.record(east, "10.1.0.0/16", "default", {}, false);
    const Vpc vpc = f.vpcs.record(east, "10.0.0.0/16", "default", {}, false);
    f.events.take();
    f.vpcs.remove(east, vpc.id);
    f.read([&](const Ec2State& s) {
        EXPECT_EQ(s.vpcs.size(), 1u);
        EXPECT_TRUE(s.vpcs.contains(kept.id));
        for (const auto& g : s.security_groups) EXPECT_EQ(g.second->vpc_id, kept.id);
        for (const auto& a : s.network_acls) EXPECT_EQ(a.second->vpc_id, kept.id);
        for (const auto& r : s.route_tables) EXPECT_EQ(r.second->vpc_id, kept.id);
        EXPECT_EQ(s.security_groups.size() + s.network_acls.size() + s.route_tables.size(), 3u);
    });
    EXPECT_EQ(f.events.take(),
              (std::vector<json>{t::network_event("vpc", vpc.id, true),
                                 t::network_event("security-group", "sg-0000000000000000b", true),
                                 t::network_event("network-acl", "acl-0000000000000000e", true),
                                 t::network_event("route-table", "rtb-00000000000000010", true)}));

    for (const auto& id : {vpc.id, kept.id + "X", std::string("VPC-00000000000000001")}) {
        const auto error = error_of([&] { f.vpcs.remove(east, id); });
        EXPECT_EQ(error.code, "InvalidVpcID.NotFound");
        EXPECT_EQ(error.message, "The vpc ID '" + id + "' does not exist");
        EXPECT_EQ(error.status, 404);
    }
    EXPECT_EQ(error_of([&] { f.vpcs.remove(west, kept.id); }).code, "InvalidVpcID.NotFound");
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2Vpcs, DeleteIsRefusedWhileAnythingElseBelongsToTheVpc) {
    struct Case {
        std::string name;
        std::function<void(Editor&, const std::string&)> add;
        bool dependent;
    };
    const std::vector<Case> cases{
        {"subnet",
         [](Editor& e, const std::string& v) {
             e.insert_new<ledger::Subnet>("subnet-1", t::subnet("subnet-1", v));
         },
         true},
        {"attached gateway",
         [](Editor& e, const std::string& v) {
             e.insert_new<ledger::InternetGateway>("igw-1", t::gateway("igw-1", v));
         },
         true},
        {"second group",
         [](Editor& e, const std::string& v) {
             e.insert_new<ledger::SecurityGroup>("sg-1", t::group("sg-1", v));
         },
         true},
        {"second ACL",
         [](Editor& e, const std::string& v) {
             e.insert_new<ledger::NetworkAcl>("acl-1", t::acl("acl-1", v));
         },
         true},
        {"second route table",
         [](Editor& e, const std::string& v) {
             e.insert_new<ledger::RouteTable>("rtb-1", t::route_table("rtb-1", v));
         },
         true},
        {"detached gateway",
         [](Editor& e, const std::string&) {
             e.insert_new<ledger::InternetGateway>("igw-1", t::gateway("igw-1", std::nullopt));
         },
         false},
        {"another VPC's subnet",
         [](Editor& e, const std::string&) {
             e.insert_new<ledger::Subnet>("subnet-1", t::subnet("subnet-1", "vpc-other"));
         },
         false},
        {"subnet association on the main table",
         [](Editor& e, const std::string& v) {
             for (const auto& entry : e.records<ledger::RouteTable>()) {
                 if (entry.second->vpc_id != v) continue;
                 e.edit<ledger::RouteTable>(entry.first)
                     .associations.push_back({"rtbassoc-x", std::string("subnet-gone"), false});
                 return;
             }
         },
         false},
    };
    for (const auto& c : cases) {
        Fixture f;
        const Vpc vpc = f.vpcs.record(east, "10.0.0.0/16", "default", {}, false);
        f.ledger->update(east, [&](Editor& e) { c.add(e, vpc.id); });
        EXPECT_EQ(f.read([&](const Ec2State& s) { return has_dependencies(s, vpc.id); }),
                  c.dependent)
            << c.name;
        f.events.take();
        if (!c.dependent) {
            f.vpcs.remove(east, vpc.id);
            continue;
        }
        const auto error = error_of([&] { f.vpcs.remove(east, vpc.id); });
        EXPECT_EQ(error.code, "DependencyViolation") << c.name;
        EXPECT_EQ(error.message,
                  "The vpc '" + vpc.id + "' has dependencies and cannot be deleted.");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(f.read([](const Ec2State& s) {
            return s.vpcs.size() + s.route_tables.size() + s.network_acls.size() +
                   s.security_groups.size();
        }),
                  c.name.starts_with("second") ? 5u : 4u)
            << c.name;
        EXPECT_TRUE(f.events.take().empty());
    }
}

TEST(Ec2Vpcs, ModifiesOneFlagAtATime) {
    Fixture f;
    const Vpc vpc = f.vpcs.record(east, "10.0.0.0/16", "default", {}, false);
    f.events.take();
    const Vpc changed =
        f.vpcs.modify_attribute(east, vpc.id, VpcAttribute::enable_dns_hostnames, true);
    Vpc expected = vpc;
    expected.enable_dns_hostnames = true;
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("vpc", vpc.id)}));

    struct Case {
        VpcAttribute attribute;
        std::string_view name;
        bool value;
    };
    const std::vector<Case> cases{
        {VpcAttribute::enable_dns_support, "enableDnsSupport", true},
        {VpcAttribute::enable_dns_hostnames, "enableDnsHostnames", true},
        {VpcAttribute::enable_network_address_usage_metrics, "enableNetworkAddressUsageMetrics",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attribute_name(c.attribute), c.name);
        EXPECT_EQ(f.vpcs.attribute(east, vpc.id, c.attribute), c.value) << c.name;
        // The value it already has: success without a change event.
        EXPECT_EQ(f.vpcs.modify_attribute(east, vpc.id, c.attribute, c.value), expected);
    }
    EXPECT_TRUE(f.events.take().empty());

    f.vpcs.modify_attribute(east, vpc.id, VpcAttribute::enable_dns_support, false);
    EXPECT_FALSE(f.vpcs.attribute(east, vpc.id, VpcAttribute::enable_dns_support));
    EXPECT_TRUE(f.vpcs.attribute(east, vpc.id, VpcAttribute::enable_dns_hostnames));

    for (const auto& region : {east, west}) {
        const auto error = error_of([&] {
            f.vpcs.modify_attribute(region, "vpc-nope", VpcAttribute::enable_dns_support, true);
        });
        EXPECT_EQ(error.code, "InvalidVpcID.NotFound");
        EXPECT_EQ(error.status, 404);
        EXPECT_EQ(error_of([&] {
                      f.vpcs.attribute(region, "vpc-nope", VpcAttribute::enable_dns_support);
                  }).message,
                  "The vpc ID 'vpc-nope' does not exist");
    }
}

}  // namespace
}  // namespace quoravin::services::ec2::vpcs
