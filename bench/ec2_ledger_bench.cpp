// The EC2 ledger and describe engine at 100 and at 10,000 instances (with VPCs, subnets, groups
// and tags in proportion): retagging one instance, unfiltered pages at the start and in the
// middle, five IDs, a VPC filter with 10 matches, an exact Name tag, the stopped instances
// (1 % of them: one in the small state, so a page of 5 holds 1 there and 5 in the large one; a
// page of 1 holds one in both), a page of DescribeTags and the whole DescribeTags request of the
// EC2 endpoint; and, in a VPC of 100 or 10,000 security groups, a rule authorized and revoked,
// a DescribeSecurityGroups page filtered by that VPC and the deletion of an unused group;
// RunInstances of one instance into a subnet already holding 100 or 10,000 (a fake machine host,
// its boot job discarded, the instance removed again so the subnet keeps its size); and a
// DescribeInstances page filtered by a Name tag through the endpoint. The two sizes are measured
// in turns within one run, so that a loaded machine weighs on both alike. Prints each cost and
// the ratio of the large state to the small one, whose bound is 1.5.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "routes/ec2/ec2_endpoint.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/describe.hpp"
#include "services/ec2/acls.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/route_tables.hpp"
#include "services/ec2/security_groups.hpp"
#include "services/ec2/subnets.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/fake_machines.hpp"

namespace {

using namespace quoravin;
namespace ec2 = services::ec2;
namespace catalog = models::ec2::catalog;
using ec2::ledger::Ec2State;
using ec2::ledger::Editor;
using ec2::ledger::Instance;
using ec2::ledger::InstanceState;
using Clock = std::chrono::steady_clock;

const Region east("us-east-1");

std::string id(const char* prefix, int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%s-%017x", prefix, n);
    return text;
}

// Drops every job it is given.
class Discard final : public services::background::Background {
  public:
    void submit(services::background::Work) override {}
};

struct World {
    explicit World(int count)
        : shared(std::make_shared<ec2::Ec2>("123456789012", RegionCatalog({east}),
                                            std::map<std::string, std::string>{
                                                {"ami-0bench", "quoravin/debian-12"}},
                                            std::make_shared<services::ids::RandomIds>(),
                                            std::make_shared<services::clock::SystemClock>())),
          service(*shared),
          endpoint(shared),
          count(count) {
        ec2::MachineSettings machine_settings;
        machine_settings.jobs = std::make_shared<Discard>();
        service.with_machines(std::make_shared<test_support::FakeMachines>(), machine_settings);
        const int vpcs = std::max(1, count / 100);
        const int subnets = std::max(1, count / 20);
        const int groups = std::max(1, count / 50);
        service.ledger()->update(east, [&](Editor& e) {
            for (int n = 0; n <= vpcs; ++n) {
                ec2::ledger::Vpc vpc;
                vpc.id = id("vpc", n);
                vpc.tags = {{"Name", "net-" + std::to_string(n)}};
                e.insert_new<ec2::ledger::Vpc>(vpc.id, vpc);
            }
            for (int n = 0; n < subnets; ++n) {
                ec2::ledger::Subnet subnet;
                subnet.id = id("subnet", n);
                subnet.vpc_id = id("vpc", n % vpcs);
                e.insert_new<ec2::ledger::Subnet>(subnet.id, subnet);
            }
            for (int n = 0; n < groups; ++n) {
                ec2::ledger::SecurityGroup group;
                group.id = id("sg", n);
                group.vpc_id = id("vpc", n % vpcs);
                e.insert_new<ec2::ledger::SecurityGroup>(group.id, group);
            }
            for (int n = 0; n < count; ++n) {
                Instance instance;
                instance.id = id("i", n);
                // Ten instances live in the last VPC, the others spread over the rest.
                const bool ten = n < 10;
                instance.vpc_id = id("vpc", ten ? vpcs : n % vpcs);
                instance.subnet_id = id("subnet", n % subnets);
                instance.groups = {{id("sg", n % groups), "g"}};
                instance.state = n % 100 == 50 ? InstanceState::stopped : InstanceState::running;
                instance.tags = {{"Name", "web-" + std::to_string(n)}, {"color", "red"}};
                e.insert_new<Instance>(instance.id, instance);
            }
            // One VPC holding `count` subnets of 16 addresses each, with its main table and its
            // default ACL associated with every subnet, as CreateVpc and CreateSubnet leave them.
            ec2::ledger::Vpc network;
            network.id = "vpc-network";
            network.cidr = {10U << 24, 8};
            auto acl = ec2::acls::default_acl("acl-network", network.id);
            for (int n = 0; n < count; ++n) {
                ec2::ledger::Subnet subnet;
                subnet.id = id("subnet-n", n);
                subnet.vpc_id = network.id;
                subnet.availability_zone = "us-east-1a";
                subnet.cidr = {(10U << 24) + 16U * static_cast<std::uint32_t>(n), 28};
                subnet.available_ip_address_count = 11;
                acl.associations.push_back({id("aclassoc", n), subnet.id});
                e.insert_new<ec2::ledger::Subnet>(subnet.id, subnet);
            }
            e.insert_new<ec2::ledger::RouteTable>(
                "rtb-network", ec2::route_tables::main_table(*service.ids(), network));
            e.insert_new<ec2::ledger::NetworkAcl>(acl.id, std::move(acl));
            e.insert_new<ec2::ledger::Vpc>(network.id, network);
            // One /16 subnet holding `count` live instances at its lowest addresses.
            ec2::ledger::Vpc hosts;
            hosts.id = "vpc-hosts";
            hosts.cidr = {10U << 24, 8};
            e.insert_new<ec2::ledger::Vpc>(hosts.id, hosts);
            ec2::ledger::Subnet crowded;
            crowded.id = "subnet-hosts";
            crowded.vpc_id = hosts.id;
            crowded.availability_zone = "us-east-1a";
            crowded.cidr = {(10U << 24) | (200U << 16), 16};
            e.insert_new<ec2::ledger::Subnet>(crowded.id, crowded);
            for (int n = 0; n < count; ++n) {
                Instance instance;
                instance.id = id("i-h", n);
                instance.vpc_id = hosts.id;
                instance.subnet_id = crowded.id;
                instance.state = InstanceState::running;
                instance.private_ip_address =
                    ec2::instances::dotted(crowded.cidr.address + 4 + static_cast<std::uint32_t>(n));
                std::string key = instance.id;
                e.insert_new<Instance>(std::move(key), std::move(instance));
            }
            // One VPC holding `count` security groups, each with its allow-all egress rule.
            ec2::ledger::Vpc guarded;
            guarded.id = "vpc-groups";
            guarded.cidr = {10U << 24, 8};
            e.insert_new<ec2::ledger::Vpc>(guarded.id, guarded);
            for (int n = 0; n < count; ++n) {
                ec2::ledger::SecurityGroup group;
                group.id = id("sgg", n);
                group.name = "g-" + std::to_string(n);
                group.vpc_id = guarded.id;
                group.rules.push_back(
                    ec2::security_groups::allow_all_egress(id("sgr", n), group.id));
                std::string key = group.id;
                e.insert_new<ec2::ledger::SecurityGroup>(std::move(key), std::move(group));
            }
        });
    }

    std::string call(models::query::Pairs query) const {
        AwsRequest request;
        request.region = east;
        request.method = "GET";
        request.path = "/";
        request.request_id = "bench";
        request.query = std::move(query);
        return std::string(endpoint.respond(std::move(request)).body.view());
    }

    std::size_t delete_spare(const std::string& group_id) const {
        ec2::ledger::SecurityGroup group;
        group.id = group_id;
        group.name = "spare";
        group.vpc_id = "vpc-groups";
        group.rules.push_back(ec2::security_groups::allow_all_egress("sgr-spare", group.id));
        service.ledger()->update(east, [&](Editor& e) {
            e.insert_new<ec2::ledger::SecurityGroup>(group.id, group);
        });
        service.security_groups().remove(east, group.id);
        return 1;
    }

    std::size_t run_one() const {
        models::ec2::instance::LaunchRequest request;
        request.image_id = "ami-0bench";
        request.instance_type = "t3.micro";
        request.subnet_id = "subnet-hosts";
        const auto reservation = service.machine_parts().instances().launch_with_profile(
            east, request, std::nullopt, std::nullopt);
        const std::string placed = reservation.instances.at(0).id;
        service.ledger()->update(east, [&](Editor& e) { e.erase<Instance>(placed); });
        return reservation.instances.size();
    }

    catalog::Page<ec2::ledger::Stored<Instance>> instances(const catalog::Selection& selection,
                                                           const catalog::PageRequest& page) const {
        return service.ledger()->read(east, [&](const Ec2State& state) {
            return ec2::describe::page<Instance>(state, selection, page);
        });
    }

    std::shared_ptr<ec2::Ec2> shared;
    ec2::Ec2& service;
    routes::ec2::Ec2Endpoint endpoint;
    int count;
};

struct Row {
    const char* name;
    std::function<std::size_t(World&, int)> step;  // returns what it found, so it is not dropped
};

// Nanoseconds per call of `step` over `rounds` calls.
double per_call(World& world, const Row& row, int rounds) {
    std::size_t sink = 0;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) sink += row.step(world, i);
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    if (sink == static_cast<std::size_t>(-1)) std::puts("");
    return spent.count() / rounds;
}

}  // namespace

// A first argument keeps only the steps whose name contains it, a second sets the calls per turn
// (for profiling one step).
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const catalog::PageRequest hundred{100, std::nullopt};
    const std::vector<Row> rows{
        {"retag one instance",
         [](World& w, int i) {
             w.service.tags().create(east, {id("i", w.count / 2)},
                                     {{"color", i % 2 ? "red" : "blue"}});
             return std::size_t{1};
         }},
        {"unfiltered page of 100, offset 0",
         [&](World& w, int) { return w.instances({}, hundred).items.size(); }},
        {"unfiltered page of 100, middle",
         [&](World& w, int) {
             const catalog::PageRequest middle{100, catalog::PageRequest::token(w.count / 2 - 50)};
             return w.instances({}, middle).items.size();
         }},
        {"five IDs",
         [&](World& w, int) {
             catalog::Selection selection;
             for (int n = 1; n <= 5; ++n) selection.ids.push_back(id("i", n * (w.count / 6)));
             return w.instances(selection, hundred).items.size();
         }},
        {"vpc-id with 10 matches",
         [&](World& w, int) {
             catalog::Selection selection;
             selection.filters = {{"vpc-id", {id("vpc", std::max(1, w.count / 100))}}};
             return w.instances(selection, hundred).items.size();
         }},
        {"tag:Name exact",
         [&](World& w, int) {
             catalog::Selection selection;
             selection.filters = {{"tag:Name", {"web-" + std::to_string(w.count / 2)}}};
             return w.instances(selection, hundred).items.size();
         }},
        {"instance-state-name stopped, page of 5",
         [&](World& w, int) {
             catalog::Selection selection;
             selection.filters = {{"instance-state-name", {"stopped"}}};
             return w.instances(selection, {5, std::nullopt}).items.size();
         }},
        // The same with a page both states fill: what a page costs, whatever the state holds.
        {"instance-state-name stopped, page of 1",
         [&](World& w, int) {
             catalog::Selection selection;
             selection.filters = {{"instance-state-name", {"stopped"}}};
             return w.instances(selection, {1, std::nullopt}).items.size();
         }},
        // The whole request: parameters, the router, the page and its XML reply.
        {"endpoint: DescribeTags, MaxResults 100",
         [](World& w, int) {
             AwsRequest request;
             request.region = east;
             request.method = "GET";
             request.path = "/";
             request.request_id = "bench";
             request.query = {{"Action", "DescribeTags"}, {"MaxResults", "100"}};
             return w.endpoint.respond(std::move(request)).body.size();
         }},
        // A subnet made and removed again in the VPC of `count` subnets, so the state keeps its
        // size.
        {"CreateSubnet + DeleteSubnet, VPC of n subnets",
         [](World& w, int) {
             ec2::subnets::SubnetRequest request;
             request.vpc_id = "vpc-network";
             request.cidr_block = "10.255.255.240/28";
             const auto subnet = w.service.subnets().create(east, request);
             w.service.subnets().remove(east, subnet.id);
             return std::size_t{1};
         }},
        {"endpoint: DescribeSubnets vpc-id, MaxResults 100",
         [](World& w, int) {
             return w
                 .call({{"Action", "DescribeSubnets"},
                        {"Filter.1.Name", "vpc-id"},
                        {"Filter.1.Value.1", "vpc-network"},
                        {"MaxResults", "100"}})
                 .size();
         }},
        {"endpoint: DescribeRouteTables, MaxResults 100",
         [](World& w, int) {
             return w.call({{"Action", "DescribeRouteTables"}, {"MaxResults", "100"}}).size();
         }},
        // A rule added and revoked again on a group of the VPC of `count` groups, so the group
        // keeps its size.
        {"Authorize + Revoke one rule, VPC of n groups",
         [](World& w, int) {
             models::ec2::firewall::Permission ssh;
             ssh.ip_protocol = "tcp";
             ssh.from_port = 22;
             ssh.to_port = 22;
             ssh.ranges.emplace_back("10.0.0.0/8", std::nullopt);
             const auto group = id("sgg", w.count / 2);
             const auto added = w.service.security_groups().authorize(east, group, false, {ssh});
             w.service.security_groups().revoke(east, group, false, {ssh});
             return added.size();
         }},
        {"endpoint: DescribeSecurityGroups vpc-id, Max 100",
         [](World& w, int) {
             return w
                 .call({{"Action", "DescribeSecurityGroups"},
                        {"Filter.1.Name", "vpc-id"},
                        {"Filter.1.Value.1", "vpc-groups"},
                        {"MaxResults", "100"}})
                 .size();
         }},
        // An unused group put back among the VPC's groups (its key sorting in the middle of the
        // map, or after every other key), then deleted through the endpoint's operation. The
        // difference between the two is the flat map shifting the keys after it, on the insert
        // and on the erase.
        {"DeleteSecurityGroup unused, VPC of n groups",
         [](World& w, int) { return w.delete_spare(id("sgg", w.count / 2) + "x"); }},
        {"RunInstances of one, subnet of n instances",
         [](World& w, int) { return w.run_one(); }},
        // The whole request: the router, the tag index, the reservations and their XML.
        {"endpoint: DescribeInstances tag:Name, MaxResults 5",
         [](World& w, int) {
             return w
                 .call({{"Action", "DescribeInstances"},
                        {"Filter.1.Name", "tag:Name"},
                        {"Filter.1.Value.1", "web-" + std::to_string(w.count / 2)},
                        {"MaxResults", "5"}})
                 .size();
         }},
        {"DescribeTags page of 100",
         [&](World& w, int) { return w.service.tags().page(east, {}, hundred).items.size(); }},
    };
    World small(100);
    World large(10'000);
    constexpr int turns = 5;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 2'000;
    std::printf("%-50s %12s %12s %8s\n", "step", "100 (ns)", "10,000 (ns)", "ratio");
    for (const auto& row : rows) {
        if (std::string(row.name).find(only) == std::string::npos) continue;
        double best_small = 1e300;
        double best_large = 1e300;
        for (int turn = 0; turn < turns; ++turn) {
            best_small = std::min(best_small, per_call(small, row, rounds));
            best_large = std::min(best_large, per_call(large, row, rounds));
        }
        std::printf("%-50s %12.0f %12.0f %8.2f%s\n", row.name, best_small, best_large,
                    best_large / best_small, best_large / best_small > 1.5 ? "  (over 1.5)" : "");
    }
    return 0;
}
