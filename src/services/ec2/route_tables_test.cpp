#include "services/ec2/names.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/route_tables.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"

#include "models/error.hpp"
#include "services/ec2/vpcs.hpp"
#include "test_support/ec2_records.hpp"

namespace quoravin::services::ec2::route_tables {
namespace {

using ledger::InternetGateway;
using nlohmann::json;

Route gateway_route(const std::string& gateway, Cidr destination, bool active = true) {
    Route route;
    route.origin = "CreateRoute";
    route.gateway_id = gateway;
    route.destination = destination;
    route.active = active;
    return route;
}

// Two VPCs made by CreateVpc, a subnet in each, and gateways attached to the first, to the
// second and to none.
struct Fixture {
    Fixture()
        : ledger(std::make_shared<ledger::Ledger>()),
          ids(std::make_shared<ids::SequentialIds>()),
          tables(ledger, ids) {
        vpcs::Vpcs vpcs(ledger, ids);
        vpc = vpcs.record(east, "10.0.0.0/16", "default", {}, false).id;
        other_vpc = vpcs.record(east, "10.1.0.0/16", "default", {}, false).id;
        ledger->update(east, [&](Editor& e) {
            main = *e.indexes()
                        .by_vpc[static_cast<std::size_t>(ledger::Kind::route_table)]
                        .at(vpc)
                        .begin();
            main_association = e.find<RouteTable>(main)->associations.at(0).id;
            e.insert_new<ledger::Subnet>("subnet-1", t::subnet("subnet-1", vpc));
            e.insert_new<ledger::Subnet>("subnet-2", t::subnet("subnet-2", vpc));
            e.insert_new<ledger::Subnet>("subnet-9", t::subnet("subnet-9", other_vpc));
            gateway(e, "igw-1", vpc);
            gateway(e, "igw-2", other_vpc);
            gateway(e, "igw-3", std::nullopt);
        });
        ledger->observe(events.hub);
    }

    static void gateway(Editor& e, const std::string& id, std::optional<std::string> attached) {
        e.insert_new<InternetGateway>(id, t::gateway(id, std::move(attached)));
    }

    void attach(const std::string& gateway, std::optional<std::string> to) {
        ledger->update(east,
                       [&](Editor& e) { e.edit<InternetGateway>(gateway).attached_vpc = to; });
    }

    RouteTable stored(const std::string& id) const {
        return ledger->read(east, [&](const Ec2State& s) { return *s.route_tables.at(id); });
    }

    t::Ec2Events events;
    std::shared_ptr<ledger::Ledger> ledger;
    std::shared_ptr<ids::SequentialIds> ids;
    RouteTables tables;
    std::string vpc;
    std::string other_vpc;
    std::string main;
    std::string main_association;
};

TEST(Ec2RouteTables, MainTableHasTheLocalRouteAndTheMainAssociation) {
    ids::SequentialIds ids;
    Vpc vpc = t::vpc("vpc-1");
    const RouteTable table = main_table(ids, vpc);
    RouteTable expected;
    expected.id = "rtb-00000000000000002";
    expected.vpc_id = "vpc-1";
    Route local;
    local.origin = "CreateRouteTable";
    local.destination = vpc.cidr;
    expected.routes = {local};
    expected.associations = {{"rtbassoc-00000000000000001", std::nullopt, true}};
    EXPECT_EQ(table, expected);
}

TEST(Ec2RouteTables, RouteStatesFollowTheGatewaysAttachments) {
    Fixture f;
    const Cidr any{0, 0};
    const Cidr other{(192U << 24) | (168U << 16), 16};
    RouteTable table = f.stored(f.main);
    table.routes[0].active = false;  // the local route keeps whatever it stores
    struct Case {
        std::string gateway;
        bool stored;
        bool active;
    };
    const std::vector<Case> cases{
        {"igw-1", false, true},  // attached to the table's VPC
        {"igw-2", true, false},  // attached to another VPC
        {"igw-3", true, false},  // detached
        {"igw-9", true, false},  // gone
        {"IGW-1", true, false},  // IDs match exactly
    };
    for (const auto& c : cases) table.routes.push_back(gateway_route(c.gateway, any, c.stored));
    table.routes.push_back(gateway_route("igw-1", other));
    const RouteTable described =
        f.ledger->read(east, [&](const Ec2State& s) { return with_route_states(s, table); });
    ASSERT_EQ(described.routes.size(), table.routes.size());
    EXPECT_FALSE(described.routes[0].active);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(described.routes[i + 1].active, cases[i].active) << cases[i].gateway;
        EXPECT_EQ(described.routes[i + 1].gateway_id, cases[i].gateway);
    }
    EXPECT_TRUE(described.routes.back().active);
    RouteTable unchanged = described;
    for (std::size_t i = 0; i < table.routes.size(); ++i) {
        unchanged.routes[i].active = table.routes[i].active;
    }
    EXPECT_EQ(unchanged, table);
}

TEST(Ec2RouteTables, CreateDeleteAndDescribeTables) {
    Fixture f;
    const RouteTable made = f.tables.create(east, f.vpc, {{"Name", "public"}});
    EXPECT_EQ(made, f.stored(made.id));
    EXPECT_EQ(made.vpc_id, f.vpc);
    ASSERT_EQ(made.routes.size(), 1u);
    EXPECT_EQ(made.routes[0].destination, (Cidr{10U << 24, 16}));
    EXPECT_FALSE(made.routes[0].gateway_id.has_value());
    EXPECT_TRUE(made.associations.empty());
    EXPECT_EQ(made.tags, (std::vector<Tag>{{"Name", "public"}}));
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("route-table", made.id)}));

    auto error = error_of([&] { f.tables.create(west, f.vpc, {}); });
    EXPECT_EQ(error.code, "InvalidVpcID.NotFound");
    EXPECT_EQ(error.message, "The vpc ID '" + f.vpc + "' does not exist");
    EXPECT_EQ(error.status, 404);

    error = error_of([&] { f.tables.remove(east, f.main); });
    EXPECT_EQ(error.code, "DependencyViolation");
    EXPECT_EQ(error.message,
              "The routeTable '" + f.main + "' has dependencies and cannot be deleted.");
    const std::string association = f.tables.associate(east, made.id, "subnet-1");
    EXPECT_EQ(error_of([&] { f.tables.remove(east, made.id); }).code, "DependencyViolation");
    f.tables.disassociate(east, association);
    f.tables.create_route(east, made.id, "0.0.0.0/0", "igw-1");
    f.events.take();
    f.tables.remove(east, made.id);
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("route-table", made.id, true)}));
    error = error_of([&] { f.tables.remove(east, made.id); });
    EXPECT_EQ(error.code, "InvalidRouteTableID.NotFound");
    EXPECT_EQ(error.message, "The routeTable ID '" + made.id + "' does not exist");
    EXPECT_EQ(error.status, 404);
}

TEST(Ec2RouteTables, DescribeSelectsAndReportsRouteStatesAsOfNow) {
    Fixture f;
    f.tables.create_route(east, f.main, "0.0.0.0/0", "igw-1");
    const auto states = [&] {
        const auto tables = f.tables.describe(east, {{f.main, f.main}, {}});
        EXPECT_EQ(tables.size(), 1u);
        std::vector<bool> out;
        for (const auto& route : tables.at(0).routes) out.push_back(route.active);
        return out;
    };
    EXPECT_EQ(states(), (std::vector<bool>{true, true}));
    f.attach("igw-1", std::nullopt);
    EXPECT_EQ(states(), (std::vector<bool>{true, false}));
    f.attach("igw-1", f.other_vpc);
    EXPECT_EQ(states(), (std::vector<bool>{true, false}));
    f.attach("igw-1", f.vpc);
    EXPECT_EQ(states(), (std::vector<bool>{true, true}));
    f.attach("igw-1", std::nullopt);
    // The stored route never changes.
    EXPECT_TRUE(f.stored(f.main).routes.at(1).active);

    const auto all = f.tables.describe(east, {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_LT(all[0].id, all[1].id);
    const models::ec2::catalog::DescribeFilter main_only{"association.main", {"true"}};
    const auto page = f.tables.page(east, {{}, {main_only}}, {1, std::nullopt});
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_TRUE(page.next_token.has_value());
    EXPECT_EQ(page.items[0], all[0]);
    const auto gateway = f.tables.page(east, {{}, {{"route.gateway-id", {"igw-*"}}}}, {});
    ASSERT_EQ(gateway.items.size(), 1u);
    EXPECT_FALSE(gateway.items[0].routes.at(1).active);
    EXPECT_TRUE(f.tables.describe(west, {}).empty());

    auto error = error_of([&] { f.tables.describe(east, {{f.main, "rtb-nope"}, {}}); });
    EXPECT_EQ(error.code, "InvalidRouteTableID.NotFound");
    EXPECT_EQ(error.message, "The routeTable ID 'rtb-nope' does not exist");
    error = error_of([&] { f.tables.describe(east, {{}, {{"route.state", {"active"}}}}); });
    EXPECT_EQ(error.code, "InvalidParameterValue");
    EXPECT_EQ(error.message, "The filter 'route.state' is invalid");
}

TEST(Ec2RouteTables, CreateRouteRefusals) {
    Fixture f;
    struct Case {
        std::string table;
        std::string destination;
        std::string gateway;
        std::string code;
        int status;
        std::string message;
    };
    const std::string not_cidr =
        ") for parameter destinationCidrBlock is invalid. This is not a valid CIDR block.";
    const std::string m = f.main;
    const std::vector<Case> cases{
        {"rtb-nope", "10.0.0.1/16", "igw-1", "InvalidParameterValue", 400,
         "Value (10.0.0.1/16" + not_cidr},
        {m, "", "igw-1", "InvalidParameterValue", 400, "Value (" + not_cidr},
        {"rtb-nope", "0.0.0.0/0", "igw-1", "InvalidRouteTableID.NotFound", 404,
         "The routeTable ID 'rtb-nope' does not exist"},
        {m, "0.0.0.0/0", "local", "InvalidInternetGatewayID.NotFound", 404,
         "The internetGateway ID 'local' does not exist"},
        {m, "0.0.0.0/0", "igw-3", "InvalidParameterValue", 400,
         "route table " + m + " and network gateway igw-3 belong to different networks"},
        {m, "0.0.0.0/0", "igw-2", "InvalidParameterValue", 400,
         "route table " + m + " and network gateway igw-2 belong to different networks"},
        {m, "10.0.0.0/+16", "igw-1", "RouteAlreadyExists", 400,
         "The route identified by 10.0.0.0/16 already exists."},
    };
    for (const auto& c : cases) {
        const auto error =
            error_of([&] { f.tables.create_route(east, c.table, c.destination, c.gateway); });
        EXPECT_EQ(error.code, c.code) << c.destination << " " << c.gateway;
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.message, c.message);
    }
    f.tables.create_route(east, m, "0.0.0.0/0", "igw-1");
    f.attach("igw-1", std::nullopt);
    f.attach("igw-3", f.vpc);
    const auto error = error_of([&] { f.tables.create_route(east, m, "0.0.0.0/+0", "igw-3"); });
    EXPECT_EQ(error.code, "RouteAlreadyExists");
    EXPECT_EQ(error.message, "The route identified by 0.0.0.0/0 already exists.");
    EXPECT_EQ(f.stored(m).routes.size(), 2u);
}

TEST(Ec2RouteTables, RoutesAreAddedInOrderAndDeletedByTheirTextAsStored) {
    Fixture f;
    const std::string m = f.main;
    f.events.take();
    f.tables.create_route(east, m, "0.0.0.0/+0", "igw-1");
    f.tables.create_route(east, m, "192.168.0.0/16", "igw-1");
    f.tables.create_route(east, m, "172.16.0.0/12", "igw-1");
    EXPECT_EQ(f.events.take().size(), 3u);
    const RouteTable table = f.stored(m);
    ASSERT_EQ(table.routes.size(), 4u);
    EXPECT_EQ(table.routes[1], gateway_route("igw-1", Cidr{0, 0}));

    struct Case {
        std::string table;
        std::string destination;
        std::string code;
        int status;
        std::string message;
    };
    const std::vector<Case> cases{
        {m, "0.0.0.0/+0", "InvalidRoute.NotFound", 400,
         "no route with destination-cidr-block 0.0.0.0/+0 in route table " + m},
        {m, "abc", "InvalidRoute.NotFound", 400,
         "no route with destination-cidr-block abc in route table " + m},
        {m, "", "InvalidRoute.NotFound", 400,
         "no route with destination-cidr-block  in route table " + m},
        {m, "10.0.0.0/16", "InvalidParameterValue", 400,
         "cannot remove local route 10.0.0.0/16 in route table " + m},
        {"rtb-nope", "0.0.0.0/0", "InvalidRouteTableID.NotFound", 404,
         "The routeTable ID 'rtb-nope' does not exist"},
    };
    for (const auto& c : cases) {
        const auto error = error_of([&] { f.tables.delete_route(east, c.table, c.destination); });
        EXPECT_EQ(error.code, c.code) << c.destination;
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.message, c.message);
    }
    EXPECT_EQ(f.stored(m), table);
    EXPECT_TRUE(f.events.take().empty());

    f.attach("igw-1", std::nullopt);  // a blackhole route goes like any other
    f.events.take();
    f.tables.delete_route(east, m, "192.168.0.0/16");
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("route-table", m)}));
    f.tables.delete_route(east, m, "0.0.0.0/0");
    RouteTable expected = table;
    expected.routes = {table.routes[0], table.routes[3]};
    EXPECT_EQ(f.stored(m), expected);
}

TEST(Ec2RouteTables, AssociationsComeAndGoButTheMainOneStays) {
    Fixture f;
    const RouteTable other = f.tables.create(east, f.vpc, {});
    const std::string first = f.tables.associate(east, f.main, "subnet-1");
    const std::string second = f.tables.associate(east, other.id, "subnet-2");
    const RouteTable main = f.stored(f.main);
    ASSERT_EQ(main.associations.size(), 2u);
    EXPECT_EQ(main.associations[0].id, f.main_association);
    EXPECT_EQ(main.associations[1],
              (models::ec2::network::RouteAssociation{first, std::string("subnet-1"), false}));
    f.events.take();

    struct Case {
        std::string table;
        std::string subnet;
        std::string code;
        int status;
        std::string message;
    };
    const std::vector<Case> cases{
        {"rtb-nope", "subnet-nope", "InvalidRouteTableID.NotFound", 404,
         "The routeTable ID 'rtb-nope' does not exist"},
        {f.main, "subnet-nope", "InvalidSubnetID.NotFound", 404,
         "The subnet ID 'subnet-nope' does not exist"},
        {other.id, "subnet-9", "InvalidParameterValue", 400,
         "Route table " + other.id + " and subnet subnet-9 belong to different networks"},
        {f.main, "subnet-1", "Resource.AlreadyAssociated", 400,
         "the specified association for route table " + f.main +
             " conflicts with an existing association"},
        {f.main, "subnet-2", "Resource.AlreadyAssociated", 400,
         "the specified association for route table " + f.main +
             " conflicts with an existing association"},
    };
    for (const auto& c : cases) {
        const auto error = error_of([&] { f.tables.associate(east, c.table, c.subnet); });
        EXPECT_EQ(error.code, c.code) << c.table << " " << c.subnet;
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.message, c.message);
    }
    auto error = error_of([&] { f.tables.disassociate(east, f.main_association); });
    EXPECT_EQ(error.code, "InvalidParameterValue");
    EXPECT_EQ(error.message,
              "cannot disassociate the main route table association " + f.main_association);
    EXPECT_EQ(f.stored(f.main), main);
    EXPECT_TRUE(f.events.take().empty());

    f.tables.disassociate(east, first);
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("route-table", f.main)}));
    EXPECT_EQ(f.stored(f.main).associations.size(), 1u);
    for (const auto& region : {east, west}) {
        error = error_of([&] { f.tables.disassociate(region, first); });
        EXPECT_EQ(error.code, "InvalidAssociationID.NotFound");
        EXPECT_EQ(error.message, "The association ID '" + first + "' does not exist");
        EXPECT_EQ(error.status, 404);
    }
    EXPECT_EQ(f.tables.associate(east, other.id, "subnet-1").substr(0, 9), "rtbassoc-");
    EXPECT_EQ(f.stored(other.id).associations.at(0).id, second);
    EXPECT_FALSE(f.ledger->read(west, [](const Ec2State& s) { return !s.empty(); }));
}

}  // namespace
}  // namespace quoravin::services::ec2::route_tables
