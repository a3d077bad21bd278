/*
 * Exercises the gateway operations against a seeded in-memory set of records, checking returned
 * values, stored records, exact errors and emitted events. The tests share a fixture type but each
 * builds its own, so changes do not carry over from one test to another. Taking the events also
 * empties the queue, so a test takes them once before acting and each later take shows only what
 * happened since the last.
 */
#include "services/ec2/internet_gateways.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/names.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"

#include <functional>
#include <map>

#include "models/error.hpp"
#include "test_support/ec2_records.hpp"

namespace quoravin::services::ec2::internet_gateways {
namespace {

using nlohmann::json;
using t::gateway;

// vpc-1 to vpc-3; igw-a attached to vpc-1, igw-b and igw-c detached (igw-b tagged).
struct Fixture : SeededLedger {
    // The seed gives one gateway that is attached and two that are free, with vpc-2 and vpc-3
    // unclaimed, so both refusals and successful attachments can be tried without further setup.
    Fixture()
        : SeededLedger([](Editor& e) {
              for (const char* id : {"vpc-1", "vpc-2", "vpc-3"}) e.insert_new(id, t::vpc(id));
              e.insert_new("igw-a", gateway("igw-a", "vpc-1"));
              // The tags on igw-b let later whole-record comparisons show that attach and detach
              // leave them alone.
              e.insert_new("igw-b", gateway("igw-b", std::nullopt, {{"z", "1"}, {"a", "2"}}));
              e.insert_new("igw-c", gateway("igw-c", std::nullopt));
          }) {}

    // Returns a map by value, so a result kept from before some calls can be compared with a fresh
    // one afterwards.
    std::map<std::string, InternetGateway> all() const {
        return records_of<InternetGateway>(*ledger);
    }

    // The ledger comes from the base class, which is constructed before this member, so it is
    // ready to be shared here.
    InternetGateways gateways{ledger, std::make_shared<ids::SequentialIds>()};
};

TEST(Ec2Gateways, CreatesDetachedAndDeletesOnce) {
    Fixture f;
    f.events.take();
    const InternetGateway made = f.gateways.create(east, {{"Name", "edge"}});
    EXPECT_TRUE(made.id.starts_with("igw-")) << made.id;
    // Comparing the whole record also proves that no VPC is set and that the tags were kept.
    EXPECT_EQ(made, gateway(made.id, std::nullopt, {{"Name", "edge"}}));
    EXPECT_EQ(f.all().at(made.id), made);
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("internet-gateway", made.id)}));

    f.gateways.remove(east, made.id);
    EXPECT_EQ(f.all().count(made.id), 0u);
    // The deletion event differs from the creation event above only in the last argument given to
    // the helper.
    EXPECT_EQ(f.events.take(),
              (std::vector<json>{t::network_event("internet-gateway", made.id, true)}));

    // Three ways to miss: an ID already deleted, an existing ID in the wrong letter case, and an
    // existing ID asked for in another region.
    for (const auto& region_and_id : std::vector<std::pair<Region, std::string>>{
             {east, made.id}, {east, "IGW-B"}, {Region("us-west-2"), "igw-b"}}) {
        const auto error =
            error_of([&] { f.gateways.remove(region_and_id.first, region_and_id.second); });
        EXPECT_EQ(error.code, "InvalidInternetGatewayID.NotFound");
        EXPECT_EQ(error.status, 404);
        EXPECT_EQ(error.message,
                  "The internetGateway ID '" + region_and_id.second + "' does not exist");
    }
}

TEST(Ec2Gateways, RefusesWithExactErrorsAndChangesNothing) {
    Fixture f;
    const auto before = f.all();
    f.events.take();
    enum class Op { attach, detach, remove };
    struct Case {
        Op op;
        std::string gateway_id;
        // Left empty for remove, which takes no VPC.
        std::string vpc_id;
        std::string code;
        int status;
        std::string message;
    };
    const std::string gateway_missing = "InvalidInternetGatewayID.NotFound";
    const std::string vpc_missing = "InvalidVpcID.NotFound";
    // Several rows break two rules at once to pin the order of checks. Attaching igw-x to vpc-x
    // reports the gateway, and attaching igw-a to vpc-x reports the missing VPC although igw-a is
    // already attached. Attaching igw-a to vpc-2 must name vpc-1, the network it is on, not the
    // one requested.
    const std::vector<Case> cases{
        {Op::attach, "igw-x", "vpc-x", gateway_missing, 404,
         "The internetGateway ID 'igw-x' does not exist"},
        {Op::detach, "igw-x", "vpc-1", gateway_missing, 404,
         "The internetGateway ID 'igw-x' does not exist"},
        {Op::attach, "IGW-B", "vpc-2", gateway_missing, 404,
         "The internetGateway ID 'IGW-B' does not exist"},
        {Op::attach, "igw-a", "vpc-x", vpc_missing, 404, "The vpc ID 'vpc-x' does not exist"},
        {Op::attach, "igw-b", "VPC-2", vpc_missing, 404, "The vpc ID 'VPC-2' does not exist"},
        {Op::detach, "igw-a", "vpc-x", vpc_missing, 404, "The vpc ID 'vpc-x' does not exist"},
        {Op::detach, "igw-b", "vpc-x", vpc_missing, 404, "The vpc ID 'vpc-x' does not exist"},
        {Op::attach, "igw-a", "vpc-1", "Resource.AlreadyAssociated", 400,
         "resource igw-a is already attached to network vpc-1"},
        {Op::attach, "igw-a", "vpc-2", "Resource.AlreadyAssociated", 400,
         "resource igw-a is already attached to network vpc-1"},
        {Op::attach, "igw-b", "vpc-1", "Resource.AlreadyAssociated", 400,
         "Network vpc-1 already has an internet gateway attached"},
        {Op::detach, "igw-b", "vpc-1", "Gateway.NotAttached", 400,
         "resource igw-b is not attached to network vpc-1"},
        {Op::detach, "igw-a", "vpc-2", "Gateway.NotAttached", 400,
         "resource igw-a is not attached to network vpc-2"},
        {Op::remove, "igw-a", "", "DependencyViolation", 400,
         "The internetGateway 'igw-a' has dependencies and cannot be deleted."},
    };
    // The rows run against one fixture with no reset, which works because each of them must be
    // refused.
    for (const auto& c : cases) {
        const auto error = error_of([&] {
            switch (c.op) {
                case Op::attach:
                    return f.gateways.attach(east, c.gateway_id, c.vpc_id);
                case Op::detach:
                    return f.gateways.detach(east, c.gateway_id, c.vpc_id);
                case Op::remove:
                    return f.gateways.remove(east, c.gateway_id);
            }
        });
        EXPECT_EQ(error.code, c.code) << c.gateway_id << " " << c.vpc_id << " " << error.message;
        EXPECT_EQ(error.status, c.status) << c.gateway_id << " " << c.vpc_id;
        EXPECT_EQ(error.message, c.message);
    }
    // Checked once after the loop, so a change or event left by any row would show here.
    EXPECT_EQ(f.all(), before);
    EXPECT_TRUE(f.events.take().empty());
}

TEST(Ec2Gateways, AttachesDetachesAndThenDeletesLeavingRoutes) {
    Fixture f;
    // This route names igw-b as its target, to show later that deleting the gateway does not touch
    // it.
    const Route to_gateway{"CreateRoute", std::string("igw-b"), t::block(9, 0, 16), true};
    // The table is written straight to the ledger, and the event queue is emptied afterwards so
    // that this setup does not show up in the checks below.
    f.ledger->update(east, [&](Editor& e) {
        RouteTable table = t::route_table("rtb-2", "vpc-2");
        table.routes = {to_gateway};
        e.insert_new("rtb-2", table);
    });
    f.events.take();

    f.gateways.attach(east, "igw-b", "vpc-2");
    EXPECT_EQ(f.all().at("igw-b"), gateway("igw-b", "vpc-2", {{"z", "1"}, {"a", "2"}}));
    // One event, for the gateway; the VPC gets none, as its record is not edited.
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("internet-gateway", "igw-b")}));
    // vpc-2 now has its gateway; another one is refused and stays detached.
    EXPECT_EQ(error_of([&] { f.gateways.attach(east, "igw-c", "vpc-2"); }).message,
              "Network vpc-2 already has an internet gateway attached");
    EXPECT_FALSE(f.all().at("igw-c").attached_vpc);

    f.gateways.detach(east, "igw-b", "vpc-2");
    EXPECT_EQ(f.all().at("igw-b"), gateway("igw-b", std::nullopt, {{"z", "1"}, {"a", "2"}}));
    // A single event here also shows that the refused attach of igw-c, made since the last take,
    // emitted nothing.
    EXPECT_EQ(f.events.take(), (std::vector<json>{t::network_event("internet-gateway", "igw-b")}));
    // Once detached, vpc-2 takes another gateway, and igw-b can go although a route names it.
    f.gateways.attach(east, "igw-c", "vpc-2");
    // This attach passes only if detaching igw-b also released vpc-2 in the index that attach
    // consults.
    EXPECT_EQ(f.all().at("igw-c").attached_vpc, std::optional<std::string>("vpc-2"));
    f.gateways.remove(east, "igw-b");
    EXPECT_EQ(f.all().count("igw-b"), 0u);
    // The callback returns the routes by value, so they can be compared after the read has ended.
    const auto routes =
        f.ledger->read(east, [](const Ec2State& s) { return s.route_tables.at("rtb-2")->routes; });
    EXPECT_EQ(routes, (std::vector<Route>{to_gateway}));

    // An attached gateway can be deleted once detached.
    f.gateways.detach(east, "igw-a", "vpc-1");
    // The same call is refused with DependencyViolation while igw-a is attached, as the table of
    // refusals checks.
    f.gateways.remove(east, "igw-a");
    EXPECT_EQ(f.all().count("igw-a"), 0u);
}

}  // namespace
}  // namespace quoravin::services::ec2::internet_gateways
