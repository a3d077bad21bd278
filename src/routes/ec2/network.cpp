/*
 * Answers the VPC, subnet, internet gateway, route table and network interface actions of the EC2
 * query API. The router finds the action in a constant table, and its handler reads the
 * parameters, calls the service or reads the ledger, and renders the result as XML nodes. Describe
 * handlers read IDs and filters before the paging, then fetch one page and write it as a set of
 * items. The handlers keep no state between calls, and the order in which they read parameters
 * settles which error wins when several apply.
 */
#include "routes/ec2/network.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "routes/ec2/action_table.hpp"
#include "routes/ec2/network_xml.hpp"
#include "routes/ec2/operations.hpp"
#include "services/ec2/describe.hpp"
#include "services/ec2/errors.hpp"

namespace quoravin::routes::ec2::network {
namespace {

using models::ec2::catalog::Page;
using models::ec2::catalog::PageRequest;
using models::ec2::catalog::Selection;
using models::xml::XmlNode;
using services::ec2::Ec2;
namespace describe = services::ec2::describe;
namespace ledger = services::ec2::ledger;
using services::ec2::vpcs::VpcAttribute;

// Moves the node in; building the vector from an initializer list would copy the whole node
// instead.
std::vector<XmlNode> one(XmlNode node) {
    std::vector<XmlNode> body;
    body.push_back(std::move(node));
    return body;
}

// An optional boolean: absent, or exactly "true" or "false".
std::optional<bool> boolean(const call::Call& call, std::string_view name) {
    // Absence is kept apart from false, so callers can tell a parameter that was not sent from one
    // that switches something off. Other spellings, such as "True" or "1", are refused.
    const auto text = call.get(name);
    if (!text) return std::nullopt;
    if (*text == "true") return true;
    if (*text == "false") return false;
    throw AwsError::invalid_parameter(name, *text);
}

// The selection of a describe, read first; its errors come before those of the paging.
Selection selection(const call::Call& call, std::string_view ids) {
    // Braced initializers are evaluated from left to right, so the ID list is read before the
    // filters.
    return {call.list(ids), call.filters()};
}

// Reads one page of records of type T from the ledger. The selection is taken already parsed, so
// its errors have been thrown by the time paging starts. The page is cut inside the ledger read,
// which means that a view computes its figures from the same state the records come from.
template <class T, class View = describe::AsStored>
Page<ledger::Stored<T>> records(const Ec2& ec2, const call::Call& call, const Selection& wanted,
                                const View& view = {}) {
    return call::paged_after_selection(call, [&](const PageRequest& request) {
        return ec2.ledger()->read(call.region, [&](const ledger::Ec2State& state) {
            // Records wanted as stored go to the overload without a view; for other view types
            // each record is passed through the view, together with the state it was read from.
            if constexpr (std::is_same_v<View, describe::AsStored>) {
                return describe::page<T>(state, wanted, request);
            } else {
                return describe::page<T>(
                    state, wanted, request,
                    [&](const ledger::Stored<T>& record) { return view(state, record); });
            }
        });
    });
}

std::vector<XmlNode> create_vpc(const Ec2& ec2, const call::Call& call) {
    // Read in its own statement, so a missing CidrBlock is reported before a fault in the tenancy
    // or the tags.
    const auto cidr = call.required("CidrBlock");
    const auto tenancy = call.get("InstanceTenancy").value_or("default");
    const auto vpc = ec2.vpcs().record(call.region, cidr, tenancy, call.tags_for("vpc"), false);
    return one(network_xml::vpc_node("vpc", vpc, ec2.account()));
}

std::vector<XmlNode> delete_vpc(const Ec2& ec2, const call::Call& call) {
    ec2.vpcs().remove(call.region, call.required("VpcId"));
    return call::done();
}

std::vector<XmlNode> describe_vpcs(const Ec2& ec2, const call::Call& call) {
    // The selection is an argument and is therefore complete before the function that reads the
    // paging is entered.
    const auto page = records<ledger::Vpc>(ec2, call, selection(call, "VpcId"));
    return call::paged("vpcSet", page, [&](const ledger::Stored<ledger::Vpc>& vpc) {
        return network_xml::vpc_node("item", *vpc, ec2.account());
    });
}

// Accepts exactly one attribute per request. Each known name is looked up, the ones present are
// collected, and any count other than one is refused before the service is called.
std::vector<XmlNode> modify_vpc_attribute(const Ec2& ec2, const call::Call& call) {
    const auto vpc_id = call.required("VpcId");
    static constexpr std::array<std::pair<std::string_view, VpcAttribute>, 3> names{{
        {"EnableDnsSupport.Value", VpcAttribute::enable_dns_support},
        {"EnableDnsHostnames.Value", VpcAttribute::enable_dns_hostnames},
        {"EnableNetworkAddressUsageMetrics.Value",
         VpcAttribute::enable_network_address_usage_metrics},
    }};
    std::vector<std::pair<VpcAttribute, bool>> given;
    for (const auto& [name, attribute] : names) {
        // The condition tests whether the parameter was sent, not its value, so "false" counts as
        // given. A malformed boolean throws here, ahead of the check for too many attributes.
        if (const auto value = boolean(call, name)) given.emplace_back(attribute, *value);
    }
    // Sending both EnableDnsSupport.Value and EnableDnsHostnames.Value leaves two entries and ends
    // here, even if both are false.
    if (given.size() > 1) {
        throw AwsError("InvalidParameterCombination",
                       "Only one attribute can be modified at a time.", 400);
    }
    if (given.empty()) throw AwsError::missing_parameter("Attribute");
    (void)ec2.vpcs().modify_attribute(call.region, vpc_id, given.front().first,
                                      given.front().second);
    return call::done();
}

std::vector<XmlNode> describe_vpc_attribute(const Ec2& ec2, const call::Call& call) {
    const auto vpc_id = call.required("VpcId");
    // The record is returned by value from the read, so it can still be used for rendering after
    // the read has ended. The pointer found inside belongs to the ledger state and must not leave
    // the callback.
    const auto vpc = ec2.ledger()->read(call.region, [&](const ledger::Ec2State& state) {
        const auto* vpc = state.vpcs.find(vpc_id);
        if (vpc == nullptr) throw services::ec2::errors::vpc_not_found(vpc_id);
        return *vpc;
    });
    // Read only after the lookup, so an unknown VPC is reported even when Attribute is missing as
    // well.
    const auto name = call.required("Attribute");
    static constexpr std::array attributes{VpcAttribute::enable_dns_support,
                                           VpcAttribute::enable_dns_hostnames,
                                           VpcAttribute::enable_network_address_usage_metrics};
    for (const auto attribute : attributes) {
        // The comparison is exact and case-sensitive. The matched name then also names the
        // response element, so the answer repeats the attribute as it was asked for.
        if (services::ec2::vpcs::attribute_name(attribute) != name) continue;
        std::vector<XmlNode> body;
        body.push_back(XmlNode::leaf("vpcId", vpc->id));
        body.push_back(
            XmlNode(name).text("value", services::ec2::vpcs::attribute_value(*vpc, attribute)));
        return body;
    }
    throw AwsError::invalid_parameter("Attribute", name);
}

std::vector<XmlNode> create_subnet(const Ec2& ec2, const call::Call& call) {
    services::ec2::subnets::SubnetRequest request;
    request.vpc_id = call.required("VpcId");
    request.cidr_block = call.required("CidrBlock");
    // Left optional, so the service can tell that no zone was asked for.
    request.availability_zone = call.get("AvailabilityZone");
    request.tags = call.tags_for("subnet");
    const auto subnet = ec2.subnets().create(call.region, request);
    return one(network_xml::subnet_node("subnet", subnet, ec2.account()));
}

std::vector<XmlNode> delete_subnet(const Ec2& ec2, const call::Call& call) {
    ec2.subnets().remove(call.region, call.required("SubnetId"));
    return call::done();
}

std::vector<XmlNode> describe_subnets(const Ec2& ec2, const call::Call& call) {
    // The free addresses are the live figure, which the filters see too.
    const auto live = [](const ledger::Ec2State& state,
                         const ledger::Stored<ledger::Subnet>& subnet) {
        // Builds a new record with the computed usage and leaves the stored one alone. Since this
        // view is applied while the page is selected, a filter on free addresses compares the
        // computed number.
        return std::make_shared<const ledger::Subnet>(
            services::ec2::subnets::with_usage(state, *subnet));
    };
    const auto page = records<ledger::Subnet>(ec2, call, selection(call, "SubnetId"), live);
    return call::paged("subnetSet", page, [&](const ledger::Stored<ledger::Subnet>& subnet) {
        return network_xml::subnet_node("item", *subnet, ec2.account());
    });
}

std::vector<XmlNode> modify_subnet_attribute(const Ec2& ec2, const call::Call& call) {
    const auto subnet_id = call.required("SubnetId");
    const auto value = boolean(call, "MapPublicIpOnLaunch.Value");
    // Tests for absence only: "false" is a valid value and goes on to the service.
    if (!value) throw AwsError::missing_parameter("MapPublicIpOnLaunch.Value");
    (void)ec2.subnets().modify_attribute(call.region, subnet_id, *value);
    return call::done();
}

std::vector<XmlNode> create_internet_gateway(const Ec2& ec2, const call::Call& call) {
    const auto gateway =
        ec2.internet_gateways().create(call.region, call.tags_for("internet-gateway"));
    return one(network_xml::gateway_node("internetGateway", gateway, ec2.account()));
}

std::vector<XmlNode> attach_internet_gateway(const Ec2& ec2, const call::Call& call) {
    // Each ID is read in its own statement because the evaluation order of function arguments is
    // not specified; this way a request without either ID is always told about the gateway first.
    const auto gateway_id = call.required("InternetGatewayId");
    const auto vpc_id = call.required("VpcId");
    ec2.internet_gateways().attach(call.region, gateway_id, vpc_id);
    return call::done();
}

std::vector<XmlNode> detach_internet_gateway(const Ec2& ec2, const call::Call& call) {
    const auto gateway_id = call.required("InternetGatewayId");
    const auto vpc_id = call.required("VpcId");
    ec2.internet_gateways().detach(call.region, gateway_id, vpc_id);
    return call::done();
}

std::vector<XmlNode> delete_internet_gateway(const Ec2& ec2, const call::Call& call) {
    ec2.internet_gateways().remove(call.region, call.required("InternetGatewayId"));
    return call::done();
}

std::vector<XmlNode> describe_internet_gateways(const Ec2& ec2, const call::Call& call) {
    const auto page =
        records<ledger::InternetGateway>(ec2, call, selection(call, "InternetGatewayId"));
    return call::paged("internetGatewaySet", page,
                       [&](const ledger::Stored<ledger::InternetGateway>& gateway) {
                           return network_xml::gateway_node("item", *gateway, ec2.account());
                       });
}

// Needs nothing from the account, which is why that parameter is unnamed: a request that passes
// the checks gets an empty set. Filters are checked before IDs, so an unsupported filter wins over
// an unknown interface.
std::vector<XmlNode> describe_network_interfaces(const Ec2&, const call::Call& call) {
    static constexpr std::array<std::string_view, 8> known{
        "vpc-id",    "status",      "tag-key",        "group-id",
        "subnet-id", "description", "interface-type", "attachment.instance-owner-id"};
    for (const auto& filter : call.filters()) {
        // Any name that starts with "tag:" passes, whatever key follows, such as "tag:Owner".
        // Other names must match the list exactly.
        const bool tag = filter.name.starts_with("tag:");
        if (!tag && std::find(known.begin(), known.end(), filter.name) == known.end()) {
            throw AwsError::invalid_parameter("Filter", filter.name);
        }
    }
    const auto ids = call.list("NetworkInterfaceId");
    // No interface can be found, so any requested ID is an error; only the first is named, and the
    // message is the bare ID.
    if (!ids.empty()) throw AwsError("InvalidNetworkInterfaceID.NotFound", ids.front(), 404);
    return one(XmlNode("networkInterfaceSet"));
}

std::vector<XmlNode> create_route_table(const Ec2& ec2, const call::Call& call) {
    // Comes before the tags are read, so a missing VpcId is reported ahead of a tag error.
    const auto vpc_id = call.required("VpcId");
    const auto table = ec2.route_tables().create(call.region, vpc_id, call.tags_for("route-table"));
    return one(network_xml::route_table_node("routeTable", table, ec2.account()));
}

std::vector<XmlNode> delete_route_table(const Ec2& ec2, const call::Call& call) {
    ec2.route_tables().remove(call.region, call.required("RouteTableId"));
    return call::done();
}

std::vector<XmlNode> describe_route_tables(const Ec2& ec2, const call::Call& call) {
    // Must stay ahead of the paging call, which parses the page request itself; swapping them
    // would change which error a doubly wrong request gets.
    const auto wanted = selection(call, "RouteTableId");
    const auto page = call::paged_after_selection(call, [&](const PageRequest& request) {
        // Pages come from the route table service rather than straight from the ledger, and hold
        // plain tables instead of stored handles, so the renderer below takes them without a
        // dereference.
        return ec2.route_tables().page(call.region, wanted, request);
    });
    return call::paged("routeTableSet", page, [&](const ledger::RouteTable& table) {
        return network_xml::route_table_node("item", table, ec2.account());
    });
}

std::vector<XmlNode> create_route(const Ec2& ec2, const call::Call& call) {
    const auto table_id = call.required("RouteTableId");
    const auto destination = call.required("DestinationCidrBlock");
    // Required, so a request that names some other kind of target without a GatewayId is refused.
    const auto gateway_id = call.required("GatewayId");
    ec2.route_tables().create_route(call.region, table_id, destination, gateway_id);
    return call::done();
}

std::vector<XmlNode> delete_route(const Ec2& ec2, const call::Call& call) {
    const auto table_id = call.required("RouteTableId");
    const auto destination = call.required("DestinationCidrBlock");
    ec2.route_tables().delete_route(call.region, table_id, destination);
    return call::done();
}

std::vector<XmlNode> associate_route_table(const Ec2& ec2, const call::Call& call) {
    const auto table_id = call.required("RouteTableId");
    const auto subnet_id = call.required("SubnetId");
    // A failure throws here, so the fixed "associated" state below is written only once the
    // association has been made.
    const auto association = ec2.route_tables().associate(call.region, table_id, subnet_id);
    std::vector<XmlNode> body;
    body.push_back(XmlNode::leaf("associationId", association));
    body.push_back(XmlNode("associationState").text("state", "associated"));
    return body;
}

std::vector<XmlNode> disassociate_route_table(const Ec2& ec2, const call::Call& call) {
    ec2.route_tables().disassociate(call.region, call.required("AssociationId"));
    return call::done();
}

// Maps action names to handlers. The flag is true for the Describe actions and false for those
// that change something, and a new row needs to follow that split.
constexpr auto handlers = models::operation_table::table<action_table::Row>({
    {"CreateVpc", false, create_vpc},
    {"DeleteVpc", false, delete_vpc},
    {"DescribeVpcs", true, describe_vpcs},
    {"ModifyVpcAttribute", false, modify_vpc_attribute},
    {"DescribeVpcAttribute", true, describe_vpc_attribute},
    {"CreateSubnet", false, create_subnet},
    {"DeleteSubnet", false, delete_subnet},
    {"DescribeSubnets", true, describe_subnets},
    {"ModifySubnetAttribute", false, modify_subnet_attribute},
    {"CreateInternetGateway", false, create_internet_gateway},
    {"AttachInternetGateway", false, attach_internet_gateway},
    {"DetachInternetGateway", false, detach_internet_gateway},
    {"DeleteInternetGateway", false, delete_internet_gateway},
    {"DescribeInternetGateways", true, describe_internet_gateways},
    {"DescribeNetworkInterfaces", true, describe_network_interfaces},
    {"CreateRouteTable", false, create_route_table},
    {"DeleteRouteTable", false, delete_route_table},
    {"DescribeRouteTables", true, describe_route_tables},
    {"CreateRoute", false, create_route},
    {"DeleteRoute", false, delete_route},
    {"AssociateRouteTable", false, associate_route_table},
    {"DisassociateRouteTable", false, disassociate_route_table},
});

// Checked at compile time: a row added above whose action is not in the shared operation list
// stops the build.
static_assert(operations::all_listed(handlers),
              "every network action is in the EC2 operation list");

}  // namespace

call::Outcome route(const Ec2& ec2, std::string_view action, const call::Call& call) {
    return action_table::answer(handlers, ec2, action, call);
}

}  // namespace quoravin::routes::ec2::network
