// The network records of an EC2 region: VPCs, subnets, route tables with their routes and
// associations, and internet gateways. Plain values: copies are deep and independent, equality
// compares every field (lists in order). Association lists share their storage between copies
// (sequence.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/ec2/cidr.hpp"
#include "models/ec2/sequence.hpp"
#include "models/tag.hpp"

namespace quoravin::models::ec2::network {

using cidr::Cidr;
using tag::Tag;

// Always "available", with the DHCP options "default" and its one block "associated".
struct Vpc {
    std::string id;  // "vpc-…"
    Cidr cidr;
    std::string cidr_association_id;  // "vpc-cidr-assoc-…"
    std::string instance_tenancy;
    bool enable_dns_support = false;
    bool enable_dns_hostnames = false;
    bool enable_network_address_usage_metrics = false;
    bool is_default = false;
    std::vector<Tag> tags;

    bool operator==(const Vpc&) const = default;
};

// Always "available", never default for its zone.
struct Subnet {
    std::string id;  // "subnet-…"
    std::string vpc_id;
    std::string availability_zone;
    Cidr cidr;
    std::uint64_t available_ip_address_count = 0;
    bool map_public_ip_on_launch = false;
    // One of the default VPC's subnets made at start (DefaultForAz); a launch without a subnet
    // goes to one of these.
    bool default_for_az = false;
    std::vector<Tag> tags;

    bool operator==(const Subnet&) const = default;
};

struct Route {
    std::string origin;                     // "CreateRouteTable" (the local route) or "CreateRoute"
    std::optional<std::string> gateway_id;  // none for the local route, which reads as "local"
    Cidr destination;
    bool active = true;                     // "active", else "blackhole"

    bool operator==(const Route&) const = default;
};

// Always "associated".
struct RouteAssociation {
    std::string id;                        // "rtbassoc-…"
    std::optional<std::string> subnet_id;  // none for the main association
    bool main = false;

    bool operator==(const RouteAssociation&) const = default;
};

struct RouteTable {
    std::string id;  // "rtb-…"
    std::string vpc_id;
    std::vector<Route> routes;
    Sequence<RouteAssociation> associations;
    std::vector<Tag> tags;

    bool operator==(const RouteTable&) const = default;
};

// An attachment reads as "available".
struct InternetGateway {
    std::string id;                           // "igw-…"
    std::optional<std::string> attached_vpc;  // at most one
    std::vector<Tag> tags;

    bool operator==(const InternetGateway&) const = default;
};

}  // namespace quoravin::models::ec2::network
