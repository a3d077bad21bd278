// Route tables of EC2 VPCs: the main table every VPC is made with, and CreateRouteTable,
// DeleteRouteTable, DescribeRouteTables, CreateRoute, DeleteRoute, AssociateRouteTable and
// DisassociateRouteTable, each one ledger change or view. Shared by the EC2 parts; safe from
// any thread (the ledger serialises the changes).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/ec2/network.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::route_tables {

// The main table of `vpc`: the local route to its block and the main association, drawing the
// association's "rtbassoc" ID and then the table's "rtb" ID. Stored by the caller.
RouteTable main_table(const ids::IdSource& ids, const Vpc& vpc);

// A copy of `table` whose gateway routes are active exactly while their gateway exists and is
// attached to the table's VPC; the local route keeps its stored state.
RouteTable with_route_states(const ledger::Ec2State& state, const RouteTable& table);

class RouteTables {
  public:
    RouteTables(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids);

    // CreateRouteTable: a table with the VPC's local route and no association.
    RouteTable create(const Region& region, const std::string& vpc_id, std::vector<Tag> tags) const;
    // DeleteRouteTable: refused with "DependencyViolation" while the table has any association
    // (so always for a main table).
    void remove(const Region& region, const std::string& route_table_id) const;
    // DescribeRouteTables as a whole listing in ID order, route states as of now.
    std::vector<RouteTable> describe(const Region& region, const Selection& selection) const;
    // One page of it, answered by the describe engine.
    Page<RouteTable> page(const Region& region, const Selection& selection,
                          const PageRequest& request) const;

    // CreateRoute: a route to an internet gateway attached to the table's VPC, for a block no
    // route of the table has (compared parsed).
    void create_route(const Region& region, const std::string& route_table_id,
                      std::string_view destination, const std::string& gateway_id) const;
    // DeleteRoute: the route whose destination reads exactly as `destination`; never the local
    // route.
    void delete_route(const Region& region, const std::string& route_table_id,
                      std::string_view destination) const;

    // AssociateRouteTable: the new association's ID.
    std::string associate(const Region& region, const std::string& route_table_id,
                          const std::string& subnet_id) const;
    // DisassociateRouteTable: removes an explicit association; the main one stays.
    void disassociate(const Region& region, const std::string& association_id) const;

  private:
    std::shared_ptr<ledger::Ledger> ledger_;
    ids::IdSourceHandle ids_;
};

}  // namespace quoravin::services::ec2::route_tables
