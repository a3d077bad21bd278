// Ec2State: the EC2 resources of one region, each kind an ordered map from its key to a shared
// immutable record, with the indexes the describe engine and the dependency checks read. Owned
// by the ledger (ledger.hpp) and changed only through its editor (editor.hpp); views read it
// under the ledger's shared lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "models/ec2/firewall.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/keys.hpp"
#include "models/ec2/network.hpp"
#include "models/persistent_map.hpp"

namespace quoravin::services::ec2::ledger {

using models::ec2::firewall::NetworkAcl;
using models::ec2::firewall::SecurityGroup;
using models::ec2::instance::Instance;
using models::ec2::instance::InstanceState;
using models::ec2::keys::KeyPair;
using models::ec2::network::InternetGateway;
using models::ec2::network::RouteTable;
using models::ec2::network::Subnet;
using models::ec2::network::Vpc;

// The kinds in the order of their maps, which is also the order of their change events.
enum class Kind : std::uint8_t {
    vpc,
    subnet,
    security_group,
    network_acl,
    internet_gateway,
    route_table,
    instance,
    key_pair,
};

inline constexpr std::size_t kind_count = 8;

// "vpc", "subnet", "security-group", "network-acl", "internet-gateway", "route-table",
// "instance", "key-pair": the resource type of events, ARNs and tag rows.
std::string_view kind_text(Kind kind);

template <class T>
using Stored = std::shared_ptr<const T>;

// Keys in ascending byte order; nth() gives an offset page its start. Persistent, so that adding or
// removing a record costs O(log n) however many the region holds.
template <class T>
using Records = models::PersistentMap<std::string, Stored<T>>;

using IdSet = std::set<std::string, std::less<>>;
using IdIndex = std::unordered_map<std::string, IdSet>;

using AssociationPlaces = std::set<std::pair<std::string, std::uint64_t>, std::less<>>;

// One DescribeTags row: the order of a tag listing is resource ID, key, then position in the
// record's tag list.
struct TagRow {
    std::string resource_id;
    std::string key;
    std::uint32_t position = 0;
    std::string value;

    bool operator<(const TagRow& other) const {
        if (const int c = resource_id.compare(other.resource_id); c != 0) return c < 0;
        if (const int c = key.compare(other.key); c != 0) return c < 0;
        return position < other.position;
    }
    bool operator==(const TagRow&) const = default;
};

// The private addresses of one subnet's live instances, held as runs of consecutive addresses
// (first → last) beside each address's holder count, so that the lowest free address is one
// lookup however many are taken. Addresses are the four octets as one big-endian number.
struct AddressBook {
    std::map<std::uint32_t, std::uint32_t> runs;
    std::map<std::uint32_t, std::size_t> holders;

    void take(std::uint32_t address);
    void release(std::uint32_t address);
    bool taken(std::uint32_t address) const { return holders.contains(address); }
    // The lowest address from `from` on that no instance holds (from itself when it is free).
    std::uint64_t lowest_free(std::uint32_t from) const;
    bool empty() const { return holders.empty(); }

    bool operator==(const AddressBook&) const = default;
};

// What the editor keeps in step with the records. Record keys, as in the maps (key names for
// key pairs).
struct Indexes {
    // Per kind, the records of each VPC (subnets, groups, ACLs, route tables, instances, and
    // gateways by the VPC they are attached to).
    std::array<IdIndex, kind_count> by_vpc;
    IdIndex instances_by_subnet;
    IdIndex instances_by_group;
    IdIndex instances_by_key_name;
    std::array<IdSet, models::ec2::instance::instance_state_count> instances_by_state;
    // Instances that are not terminated.
    std::unordered_map<std::string, std::size_t> live_instances_per_subnet;
    std::unordered_map<std::string, std::size_t> live_instances_per_group;
    // Per subnet, the private addresses its instances that are not terminated hold.
    std::unordered_map<std::string, AddressBook> addresses_by_subnet;
    // Per VPC, its subnets as (first address, key) → last address, in ascending order: an
    // overlap check on blocks that never overlap needs only the two neighbours of a new block.
    std::unordered_map<std::string, std::map<std::pair<std::uint32_t, std::string>, std::uint32_t>>
        subnets_by_address;
    // Subnet → where its associations sit: (ACL or route table key, the association's ordinal
    // in that record's list).
    std::unordered_map<std::string, AssociationPlaces> acl_associations_by_subnet;
    std::unordered_map<std::string, AssociationPlaces> route_associations_by_subnet;
    // Referenced group → group holding rules that reference it → how many such rules.
    std::unordered_map<std::string, std::map<std::string, std::size_t>> rules_by_referenced_group;
    // Key pair ID → key names.
    IdIndex key_pairs_by_id;
    // Per kind, (tag key, tag value) → records carrying that tag.
    std::array<std::map<std::pair<std::string, std::string>, IdSet, std::less<>>, kind_count>
        by_tag;
    // Per kind, the rows of its tag listing.
    std::array<std::set<TagRow>, kind_count> tag_rows;

    bool operator==(const Indexes&) const = default;
};

struct Ec2State {
    Records<Vpc> vpcs;
    Records<Subnet> subnets;
    Records<SecurityGroup> security_groups;
    Records<NetworkAcl> network_acls;
    Records<InternetGateway> internet_gateways;
    Records<RouteTable> route_tables;
    Records<Instance> instances;
    Records<KeyPair> key_pairs;
    Indexes indexes;

    bool empty() const {
        return vpcs.empty() && subnets.empty() && security_groups.empty() && network_acls.empty() &&
               internet_gateways.empty() && route_tables.empty() && instances.empty() &&
               key_pairs.empty();
    }
};

// The map, kind and resource ID of each record type.
template <class T>
struct KindOf;

#define QUORAVIN_EC2_KIND(Type, field, value)                                          \
    template <>                                                                        \
    struct KindOf<Type> {                                                              \
        static constexpr Kind kind = Kind::value;                                      \
        static Records<Type>& map(Ec2State& state) { return state.field; }             \
        static const Records<Type>& map(const Ec2State& state) { return state.field; } \
    };
QUORAVIN_EC2_KIND(Vpc, vpcs, vpc)
QUORAVIN_EC2_KIND(Subnet, subnets, subnet)
QUORAVIN_EC2_KIND(SecurityGroup, security_groups, security_group)
QUORAVIN_EC2_KIND(NetworkAcl, network_acls, network_acl)
QUORAVIN_EC2_KIND(InternetGateway, internet_gateways, internet_gateway)
QUORAVIN_EC2_KIND(RouteTable, route_tables, route_table)
QUORAVIN_EC2_KIND(Instance, instances, instance)
QUORAVIN_EC2_KIND(KeyPair, key_pairs, key_pair)
#undef QUORAVIN_EC2_KIND

// The identifier a record shows in tag rows and ARNs of its ID (the key pair ID for key pairs,
// whose map key is the key name).
inline const std::string& resource_id(const Vpc& r) { return r.id; }
inline const std::string& resource_id(const Subnet& r) { return r.id; }
inline const std::string& resource_id(const SecurityGroup& r) { return r.id; }
inline const std::string& resource_id(const NetworkAcl& r) { return r.id; }
inline const std::string& resource_id(const InternetGateway& r) { return r.id; }
inline const std::string& resource_id(const RouteTable& r) { return r.id; }
inline const std::string& resource_id(const Instance& r) { return r.id; }
inline const std::string& resource_id(const KeyPair& r) { return r.key_pair_id; }

// Calls f with a value-initialised pointer of the record type of `kind`.
template <class F>
decltype(auto) visit_kind(Kind kind, F&& f) {
    switch (kind) {
        case Kind::vpc:
            return f(static_cast<Vpc*>(nullptr));
        case Kind::subnet:
            return f(static_cast<Subnet*>(nullptr));
        case Kind::security_group:
            return f(static_cast<SecurityGroup*>(nullptr));
        case Kind::network_acl:
            return f(static_cast<NetworkAcl*>(nullptr));
        case Kind::internet_gateway:
            return f(static_cast<InternetGateway*>(nullptr));
        case Kind::route_table:
            return f(static_cast<RouteTable*>(nullptr));
        case Kind::instance:
            return f(static_cast<Instance*>(nullptr));
        case Kind::key_pair:
            break;
    }
    return f(static_cast<KeyPair*>(nullptr));
}

}  // namespace quoravin::services::ec2::ledger
