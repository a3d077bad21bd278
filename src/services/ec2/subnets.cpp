/*
 * Creates, changes and removes subnets, each inside one ledger change, so a throw part-way leaves
 * nothing half done. Creation settles what needs no ledger first (block, zone, IDs), then checks
 * the block against the VPC and its other subnets, links the default network ACL and stores the
 * record. Removal undoes this, dropping the subnet's associations with it. Overlaps, live
 * instances and associations are looked up in the ledger's indexes instead of scanning records.
 */
#include "services/ec2/subnets.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/locations.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::subnets {
namespace {

using ledger::Kind;

using ledger::Editor;

// Gathers the zone names while searching, so a failed search already has the full list for its
// message. The comparison is exact, including case.
void check_zone(const Region& region, const std::string& zone) {
    const auto zones = locations::zones_of(region);
    std::string names;
    for (const auto& z : zones) {
        if (z.zone_name == zone) return;
        if (!names.empty()) names += ", ";
        names += z.zone_name;
    }
    throw AwsError("InvalidParameterValue",
                   "Value (" + zone +
                       ") for parameter availabilityZone is invalid. Subnets can currently only "
                       "be created in the following availability zones: " +
                       names + ".",
                   400);
}

}  // namespace

std::uint32_t first_address(const Cidr& block) { return block.address; }

std::uint32_t last_address(const Cidr& block) { return block.last(); }

// EC2 reserves five addresses in every subnet. A /24 gives 256 − 5 = 251, and 248 with three in
// use; a /28 gives 11.
std::uint64_t available_addresses(const Cidr& block, std::uint64_t in_use) {
    const unsigned host_bits = block.prefix >= 32 ? 0U : 32U - block.prefix;
    // The shift is done in 64 bits because a prefix of 0 means 32 host bits, which would overflow
    // a 32-bit value.
    const std::uint64_t size = std::uint64_t{1} << host_bits;
    const std::uint64_t taken = 5 + in_use;
    // Compared before subtracting, since the unsigned difference would wrap to a huge count for
    // tiny blocks or many instances.
    return size > taken ? size - taken : 0;
}

// Must run before the subnet is inserted; afterwards the index could hold the new block itself and
// report a conflict with it.
void check_placement(Editor& editor, const Subnet& subnet) {
    const Vpc* vpc = editor.find<Vpc>(subnet.vpc_id);
    if (vpc == nullptr) throw errors::vpc_not_found(subnet.vpc_id);
    const Cidr& block = subnet.cidr;
    if (block.prefix < 16 || block.prefix > 28 || first_address(block) < first_address(vpc->cidr) ||
        last_address(block) > last_address(vpc->cidr)) {
        throw AwsError("InvalidSubnet.Range", "The CIDR '" + block.to_string() + "' is invalid.",
                       400);
    }
    const auto& by_address = editor.indexes().subnets_by_address;
    const auto in_vpc = by_address.find(subnet.vpc_id);
    // A VPC without an index entry has no subnets yet, so there is nothing to overlap.
    if (in_vpc == by_address.end()) return;
    const auto& ordered = in_vpc->second;
    // The VPC's blocks never overlap one another, so only the last one starting before the new
    // block and the first one starting at or after it can reach it.
    // The index holds each block's first address in its key and its last one as the value.
    const auto next = ordered.lower_bound({first_address(block), std::string()});
    const bool conflict =
        (next != ordered.end() && next->first.first <= last_address(block)) ||
        (next != ordered.begin() && std::prev(next)->second >= first_address(block));
    if (conflict) {
        throw AwsError("InvalidSubnet.Conflict",
                       "The CIDR '" + block.to_string() + "' conflicts with another subnet", 400);
    }
}

void associate_default_acl(Editor& editor, std::string_view vpc_id, AclAssociation association) {
    const auto& by_vpc =
        editor.indexes().by_vpc[static_cast<std::size_t>(ledger::Kind::network_acl)];
    const auto acls = by_vpc.find(std::string(vpc_id));
    if (acls == by_vpc.end()) return;
    for (const auto& key : acls->second) {
        const NetworkAcl* acl = editor.find<NetworkAcl>(key);
        if (acl == nullptr || !acl->is_default) continue;
        // The return straight after this edit keeps the association from being moved twice and
        // stops the loop from walking an index that the edit may have changed.
        editor.edit<NetworkAcl>(key).associations.push_back(std::move(association));
        return;
    }
}

void forget_associations(Editor& editor, std::string_view vpc_id, std::string_view subnet_id) {
    // The indexes say where the subnet's associations sit; places are copied first, as editing
    // brings the indexes up to date. Only records of the subnet's own VPC are changed.
    const auto places =
        [&](const std::unordered_map<std::string, ledger::AssociationPlaces>& index) {
            const auto it = index.find(std::string(subnet_id));
            return it == index.end() ? ledger::AssociationPlaces{} : it->second;
        };
    // An ACL that is gone or belongs to another VPC is skipped. A subnet without associations
    // yields an empty copy, so the loop does nothing.
    for (const auto& place : places(editor.indexes().acl_associations_by_subnet)) {
        const NetworkAcl* acl = editor.find<NetworkAcl>(place.first);
        if (acl == nullptr || acl->vpc_id != vpc_id) continue;
        editor.edit<NetworkAcl>(place.first).associations.erase(place.second);
    }
    for (const auto& place : places(editor.indexes().route_associations_by_subnet)) {
        const RouteTable* table = editor.find<RouteTable>(place.first);
        if (table == nullptr || table->vpc_id != vpc_id) continue;
        editor.edit<RouteTable>(place.first).associations.erase(place.second);
    }
}

// The stored count is the one set at creation, with no instances; the live one is worked out here
// on a copy. A /24 with two live instances shows 249, and a subnet absent from the index counts as
// having none.
Subnet with_usage(const ledger::Ec2State& state, const Subnet& subnet) {
    Subnet copy = subnet;
    const auto& live = state.indexes.live_instances_per_subnet;
    const auto it = live.find(subnet.id);
    copy.available_ip_address_count =
        available_addresses(subnet.cidr, it == live.end() ? 0 : it->second);
    return copy;
}

Subnets::Subnets(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids)
    : ledger_(std::move(ledger)), ids_(std::move(ids)) {}

Subnet Subnets::create(const Region& region, const SubnetRequest& request) const {
    const auto block = Cidr::parse(request.cidr_block);
    if (!block) throw errors::invalid_cidr("cidrBlock", request.cidr_block);
    // Without a requested zone the subnet goes into the region's first one.
    std::string zone = locations::zones_of(region).front().zone_name;
    if (request.availability_zone) {
        check_zone(region, *request.availability_zone);
        zone = *request.availability_zone;
    }
    Subnet subnet;
    // Both IDs are drawn before the ledger change, so a request refused for its placement has
    // still used them up.
    subnet.id = ids_->resource_id("subnet");
    subnet.vpc_id = request.vpc_id;
    subnet.availability_zone = std::move(zone);
    subnet.cidr = *block;
    subnet.available_ip_address_count = available_addresses(*block);
    subnet.map_public_ip_on_launch = false;
    subnet.tags = request.tags;
    AclAssociation association{ids_->resource_id("aclassoc"), subnet.id};
    return ledger_->update(region, [&](Editor& editor) {
        check_placement(editor, subnet);
        // Moves the association out of the enclosing function, so this body is good for a single
        // run.
        associate_default_acl(editor, subnet.vpc_id, std::move(association));
        editor.insert_new<Subnet>(subnet.id, subnet);
        return subnet;
    });
}

void Subnets::remove(const Region& region, std::string_view subnet_id) const {
    ledger_->update(region, [&](Editor& editor) {
        const Subnet* subnet = editor.find<Subnet>(subnet_id);
        if (subnet == nullptr) throw errors::subnet_not_found(subnet_id);
        // Copied because the record is erased below, while its VPC is still needed to find the
        // associations.
        const std::string vpc_id = subnet->vpc_id;
        const auto& live = editor.indexes().live_instances_per_subnet;
        const auto it = live.find(std::string(subnet_id));
        // Checked before anything is erased. Terminated instances are not in this count and do not
        // hold the subnet.
        if (it != live.end() && it->second > 0) throw errors::dependency("subnet", subnet_id);
        editor.erase<Subnet>(subnet_id);
        forget_associations(editor, vpc_id, subnet_id);
    });
}

Subnet Subnets::modify_attribute(const Region& region, std::string_view subnet_id,
                                 bool map_public_ip_on_launch) const {
    return ledger_->update(region, [&](Editor& editor) {
        if (editor.find<Subnet>(subnet_id) == nullptr) throw errors::subnet_not_found(subnet_id);
        Subnet& subnet = editor.edit<Subnet>(subnet_id);
        subnet.map_public_ip_on_launch = map_public_ip_on_launch;
        // `subnet` refers to the ledger's record, but the lambda returns by value, so the caller
        // gets a copy taken after the edit.
        return subnet;
    });
}

// Sets both flags whatever they were, so repeating the call gives the same subnet.
Subnet Subnets::make_default(const Region& region, std::string_view subnet_id) const {
    return ledger_->update(region, [&](Editor& editor) {
        if (editor.find<Subnet>(subnet_id) == nullptr) throw errors::subnet_not_found(subnet_id);
        Subnet& subnet = editor.edit<Subnet>(subnet_id);
        subnet.map_public_ip_on_launch = true;
        subnet.default_for_az = true;
        return subnet;
    });
}

}  // namespace quoravin::services::ec2::subnets
