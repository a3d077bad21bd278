#include "services/ec2/route_tables.hpp"

#include <algorithm>
#include <utility>

#include "models/error.hpp"
#include "services/ec2/describe.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/filters.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::route_tables {
namespace {

using ledger::Ec2State;
using ledger::Editor;
using ledger::InternetGateway;
using ledger::Subnet;

Route local_route(const Cidr& block) {
    Route route;
    route.origin = "CreateRouteTable";
    route.destination = block;
    route.active = true;
    return route;
}

const RouteTable& existing_table(const Editor& editor, const std::string& id) {
    const RouteTable* table = editor.find<RouteTable>(id);
    if (table == nullptr) throw errors::route_table_not_found(id);
    return *table;
}

}  // namespace

RouteTable main_table(const ids::IdSource& ids, const Vpc& vpc) {
    RouteAssociation association;
    association.id = ids.resource_id("rtbassoc");
    association.main = true;
    RouteTable table;
    table.id = ids.resource_id("rtb");
    table.vpc_id = vpc.id;
    table.routes.push_back(local_route(vpc.cidr));
    table.associations.push_back(std::move(association));
    return table;
}

RouteTable with_route_states(const Ec2State& state, const RouteTable& table) {
    RouteTable described = table;
    for (auto& route : described.routes) {
        if (!route.gateway_id) continue;
        const auto* gateway = state.internet_gateways.find(*route.gateway_id);
        route.active = gateway != nullptr && (*gateway)->attached_vpc &&
                       *(*gateway)->attached_vpc == table.vpc_id;
    }
    return described;
}

RouteTables::RouteTables(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids)
    : ledger_(std::move(ledger)), ids_(std::move(ids)) {}

RouteTable RouteTables::create(const Region& region, const std::string& vpc_id,
                               std::vector<Tag> tags) const {
    std::string id = ids_->resource_id("rtb");
    return ledger_->update(region, [&](Editor& editor) {
        const Vpc* vpc = editor.find<Vpc>(vpc_id);
        if (vpc == nullptr) throw errors::vpc_not_found(vpc_id);
        RouteTable table;
        table.id = id;
        table.vpc_id = vpc_id;
        table.routes.push_back(local_route(vpc->cidr));
        table.tags = std::move(tags);
        return editor.insert_new<RouteTable>(std::move(id), std::move(table));
    });
}

void RouteTables::remove(const Region& region, const std::string& route_table_id) const {
    ledger_->update(region, [&](Editor& editor) {
        if (!existing_table(editor, route_table_id).associations.empty()) {
            throw errors::dependency("routeTable", route_table_id);
        }
        editor.erase<RouteTable>(route_table_id);
    });
}

std::vector<RouteTable> RouteTables::describe(const Region& region,
                                              const Selection& selection) const {
    return ledger_->read(region, [&](const Ec2State& state) {
        // No filter reads a route's state, so selecting the stored tables picks the same ones.
        const auto selected = filters::select(state.route_tables, selection, [](const auto& id) {
            return errors::route_table_not_found(id);
        });
        std::vector<RouteTable> tables;
        tables.reserve(selected.size());
        for (const auto& table : selected) tables.push_back(with_route_states(state, *table));
        return tables;
    });
}

Page<RouteTable> RouteTables::page(const Region& region, const Selection& selection,
                                   const PageRequest& request) const {
    return ledger_->read(region, [&](const Ec2State& state) {
        auto stored = describe::page<RouteTable>(state, selection, request);
        Page<RouteTable> page;
        page.items.reserve(stored.items.size());
        for (const auto& table : stored.items)
            page.items.push_back(with_route_states(state, *table));
        page.next_token = std::move(stored.next_token);
        return page;
    });
}

void RouteTables::create_route(const Region& region, const std::string& route_table_id,
                               std::string_view destination, const std::string& gateway_id) const {
    const auto block = Cidr::parse(destination);
    if (!block) throw errors::invalid_cidr("destinationCidrBlock", destination);
    ledger_->update(region, [&](Editor& editor) {
        const RouteTable& table = existing_table(editor, route_table_id);
        const InternetGateway* gateway = editor.find<InternetGateway>(gateway_id);
        if (gateway == nullptr) throw errors::gateway_not_found(gateway_id);
        if (!gateway->attached_vpc || *gateway->attached_vpc != table.vpc_id) {
            throw AwsError("InvalidParameterValue",
                           "route table " + route_table_id + " and network gateway " + gateway_id +
                               " belong to different networks",
                           400);
        }
        for (const auto& route : table.routes) {
            if (route.destination == *block) {
                throw AwsError("RouteAlreadyExists",
                               "The route identified by " + block->to_string() + " already exists.",
                               400);
            }
        }
        Route route;
        route.origin = "CreateRoute";
        route.gateway_id = gateway_id;
        route.destination = *block;
        route.active = true;
        editor.edit<RouteTable>(route_table_id).routes.push_back(std::move(route));
    });
}

void RouteTables::delete_route(const Region& region, const std::string& route_table_id,
                               std::string_view destination) const {
    ledger_->update(region, [&](Editor& editor) {
        const RouteTable& table = existing_table(editor, route_table_id);
        const std::string text(destination);
        const auto named = [&text](const Route& route) {
            return route.destination.to_string() == text;
        };
        const auto it = std::find_if(table.routes.begin(), table.routes.end(), named);
        if (it == table.routes.end()) {
            throw AwsError("InvalidRoute.NotFound",
                           "no route with destination-cidr-block " + text + " in route table " +
                               route_table_id,
                           400);
        }
        if (!it->gateway_id) {
            throw AwsError(
                "InvalidParameterValue",
                "cannot remove local route " + text + " in route table " + route_table_id, 400);
        }
        auto& routes = editor.edit<RouteTable>(route_table_id).routes;
        routes.erase(std::remove_if(routes.begin(), routes.end(), named), routes.end());
    });
}

std::string RouteTables::associate(const Region& region, const std::string& route_table_id,
                                   const std::string& subnet_id) const {
    std::string id = ids_->resource_id("rtbassoc");
    return ledger_->update(region, [&](Editor& editor) {
        const RouteTable& table = existing_table(editor, route_table_id);
        const Subnet* subnet = editor.find<Subnet>(subnet_id);
        if (subnet == nullptr) throw errors::subnet_not_found(subnet_id);
        if (subnet->vpc_id != table.vpc_id) {
            throw AwsError("InvalidParameterValue",
                           "Route table " + route_table_id + " and subnet " + subnet_id +
                               " belong to different networks",
                           400);
        }
        const auto& placed = editor.indexes().route_associations_by_subnet;
        if (placed.find(subnet_id) != placed.end()) {
            throw AwsError("Resource.AlreadyAssociated",
                           "the specified association for route table " + route_table_id +
                               " conflicts with an existing association",
                           400);
        }
        RouteAssociation association;
        association.id = id;
        association.subnet_id = subnet_id;
        editor.edit<RouteTable>(route_table_id).associations.push_back(std::move(association));
        return id;
    });
}

void RouteTables::disassociate(const Region& region, const std::string& association_id) const {
    ledger_->update(region, [&](Editor& editor) {
        for (const auto& entry : editor.records<RouteTable>()) {
            const auto& associations = entry.second->associations;
            const auto it =
                std::find_if(associations.begin(), associations.end(),
                             [&](const RouteAssociation& a) { return a.id == association_id; });
            if (it == associations.end()) continue;
            if (it->main) {
                throw AwsError(
                    "InvalidParameterValue",
                    "cannot disassociate the main route table association " + association_id, 400);
            }
            const auto ordinal = it.ordinal();
            editor.edit<RouteTable>(entry.first).associations.erase(ordinal);
            return;
        }
        throw errors::association_not_found(association_id);
    });
}

}  // namespace quoravin::services::ec2::route_tables
