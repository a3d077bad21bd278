#include "services/ec2/ledger/indexes.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#include "models/ec2/cidr.hpp"
#include "models/tag.hpp"

namespace quoravin::services::ec2::ledger {
namespace {

using models::ec2::Sequence;
using models::ec2::firewall::AclAssociation;
using models::ec2::network::RouteAssociation;
using models::tag::Tag;

void add_id(IdIndex& index, const std::string& owner, const std::string& key) {
    index[owner].insert(key);
}

void remove_id(IdIndex& index, const std::string& owner, const std::string& key) {
    const auto it = index.find(owner);
    if (it == index.end()) return;
    it->second.erase(key);
    if (it->second.empty()) index.erase(it);
}

void count(std::unordered_map<std::string, std::size_t>& counts, const std::string& owner,
           bool add) {
    if (add) {
        ++counts[owner];
        return;
    }
    const auto it = counts.find(owner);
    if (it == counts.end()) return;
    if (--it->second == 0) counts.erase(it);
}

// Tags index under the record key; rows carry the resource ID the listing shows.
void tags(Indexes& indexes, Kind kind, const std::string& key, const std::string& resource_id,
          const std::vector<Tag>& tag_list, bool add) {
    auto& by_tag = indexes.by_tag[static_cast<std::size_t>(kind)];
    auto& rows = indexes.tag_rows[static_cast<std::size_t>(kind)];
    for (std::size_t i = 0; i < tag_list.size(); ++i) {
        const Tag& tag = tag_list[i];
        TagRow row{resource_id, tag.key, static_cast<std::uint32_t>(i), tag.value};
        if (add) {
            by_tag[{tag.key, tag.value}].insert(key);
            rows.insert(std::move(row));
            continue;
        }
        rows.erase(row);
        const auto it = by_tag.find(std::pair<std::string, std::string>{tag.key, tag.value});
        if (it == by_tag.end()) continue;
        it->second.erase(key);
        if (it->second.empty()) by_tag.erase(it);
    }
}

void in_vpc(Indexes& indexes, Kind kind, const std::string& vpc_id, const std::string& key,
            bool add) {
    auto& index = indexes.by_vpc[static_cast<std::size_t>(kind)];
    add ? add_id(index, vpc_id, key) : remove_id(index, vpc_id, key);
}

void apply(Indexes& indexes, const std::string& key, const Vpc& r, bool add) {
    tags(indexes, Kind::vpc, key, r.id, r.tags, add);
}

void apply(Indexes& indexes, const std::string& key, const Subnet& r, bool add) {
    in_vpc(indexes, Kind::subnet, r.vpc_id, key, add);
    if (add) {
        indexes.subnets_by_address[r.vpc_id].emplace(std::pair(r.cidr.address, key), r.cidr.last());
    } else if (const auto it = indexes.subnets_by_address.find(r.vpc_id);
               it != indexes.subnets_by_address.end()) {
        it->second.erase(std::pair(r.cidr.address, key));
        if (it->second.empty()) indexes.subnets_by_address.erase(it);
    }
    tags(indexes, Kind::subnet, key, r.id, r.tags, add);
}

void apply(Indexes& indexes, const std::string& key, const SecurityGroup& r, bool add) {
    in_vpc(indexes, Kind::security_group, r.vpc_id, key, add);
    for (const auto& rule : r.rules) {
        const std::string* referenced = rule.peer.group_id();
        if (referenced == nullptr) continue;
        auto& holders = indexes.rules_by_referenced_group[*referenced];
        if (add) {
            ++holders[key];
            continue;
        }
        const auto it = holders.find(key);
        if (it != holders.end() && --it->second == 0) holders.erase(it);
        if (holders.empty()) indexes.rules_by_referenced_group.erase(*referenced);
    }
    tags(indexes, Kind::security_group, key, r.id, r.tags, add);
}

void place(std::unordered_map<std::string, AssociationPlaces>& index, const std::string& subnet_id,
           const std::string& key, std::uint64_t ordinal, bool add) {
    if (add) {
        index[subnet_id].emplace(key, ordinal);
        return;
    }
    const auto it = index.find(subnet_id);
    if (it == index.end()) return;
    it->second.erase({key, ordinal});
    if (it->second.empty()) index.erase(it);
}

void place(Indexes& indexes, const std::string& key, std::uint64_t ordinal, const AclAssociation& a,
           bool add) {
    place(indexes.acl_associations_by_subnet, a.subnet_id, key, ordinal, add);
}

void place(Indexes& indexes, const std::string& key, std::uint64_t ordinal,
           const RouteAssociation& a, bool add) {
    if (a.subnet_id) place(indexes.route_associations_by_subnet, *a.subnet_id, key, ordinal, add);
}

template <class A>
void associations(Indexes& indexes, const std::string& key, const Sequence<A>& list, bool add) {
    for (auto it = list.begin(); it != list.end(); ++it)
        place(indexes, key, it.ordinal(), *it, add);
}

// Everything but the association list, which `associations` handles.
void apply(Indexes& indexes, const std::string& key, const NetworkAcl& r, bool add) {
    in_vpc(indexes, Kind::network_acl, r.vpc_id, key, add);
    tags(indexes, Kind::network_acl, key, r.id, r.tags, add);
}

void apply(Indexes& indexes, const std::string& key, const InternetGateway& r, bool add) {
    if (r.attached_vpc) in_vpc(indexes, Kind::internet_gateway, *r.attached_vpc, key, add);
    tags(indexes, Kind::internet_gateway, key, r.id, r.tags, add);
}

void apply(Indexes& indexes, const std::string& key, const RouteTable& r, bool add) {
    in_vpc(indexes, Kind::route_table, r.vpc_id, key, add);
    tags(indexes, Kind::route_table, key, r.id, r.tags, add);
}

// The address of an instance as one number; none when it holds none (or an unreadable one).
std::optional<std::uint32_t> address_of(const Instance& r) {
    if (!r.private_ip_address) return std::nullopt;
    const auto cidr = models::ec2::cidr::Cidr::parse(*r.private_ip_address + "/32");
    if (!cidr) return std::nullopt;
    return cidr->address;
}

void apply(Indexes& indexes, const std::string& key, const Instance& r, bool add) {
    in_vpc(indexes, Kind::instance, r.vpc_id, key, add);
    add ? add_id(indexes.instances_by_subnet, r.subnet_id, key)
        : remove_id(indexes.instances_by_subnet, r.subnet_id, key);
    if (r.key_name) {
        add ? add_id(indexes.instances_by_key_name, *r.key_name, key)
            : remove_id(indexes.instances_by_key_name, *r.key_name, key);
    }
    auto& by_state = indexes.instances_by_state[static_cast<std::size_t>(r.state)];
    add ? (void)by_state.insert(key) : (void)by_state.erase(key);
    const bool live = r.state != InstanceState::terminated;
    if (live) count(indexes.live_instances_per_subnet, r.subnet_id, add);
    if (const auto address = live ? address_of(r) : std::nullopt) {
        if (add) {
            indexes.addresses_by_subnet[r.subnet_id].take(*address);
        } else if (const auto it = indexes.addresses_by_subnet.find(r.subnet_id);
                   it != indexes.addresses_by_subnet.end()) {
            it->second.release(*address);
            if (it->second.empty()) indexes.addresses_by_subnet.erase(it);
        }
    }
    // A group listed twice on one instance is one membership.
    for (std::size_t i = 0; i < r.groups.size(); ++i) {
        const std::string& group = r.groups[i].first;
        bool repeated = false;
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = r.groups[j].first == group;
        if (repeated) continue;
        add ? add_id(indexes.instances_by_group, group, key)
            : remove_id(indexes.instances_by_group, group, key);
        if (live) count(indexes.live_instances_per_group, group, add);
    }
    tags(indexes, Kind::instance, key, r.id, r.tags, add);
}

void apply(Indexes& indexes, const std::string& key, const KeyPair& r, bool add) {
    add ? add_id(indexes.key_pairs_by_id, r.key_pair_id, key)
        : remove_id(indexes.key_pairs_by_id, r.key_pair_id, key);
    tags(indexes, Kind::key_pair, key, r.key_pair_id, r.tags, add);
}

template <class T>
void whole(Indexes& indexes, const std::string& key, const T& r, bool add) {
    apply(indexes, key, r, add);
    if constexpr (std::is_same_v<T, NetworkAcl> || std::is_same_v<T, RouteTable>) {
        associations(indexes, key, r.associations, add);
    }
}

template <class T>
void replace(Indexes& indexes, const std::string& key, const T* before, const T* after) {
    if constexpr (std::is_same_v<T, NetworkAcl> || std::is_same_v<T, RouteTable>) {
        if (before != nullptr && after != nullptr) {
            // Most edits change the list alone.
            if (before->vpc_id != after->vpc_id || before->tags != after->tags) {
                apply(indexes, key, *before, false);
                apply(indexes, key, *after, true);
            }
            // An element replaced under one ordinal is taken out before it is put back.
            using A = typename decltype(before->associations)::value_type;
            Sequence<A>::difference(
                before->associations, after->associations,
                [&](std::uint64_t ordinal, const A& a) { place(indexes, key, ordinal, a, false); },
                [&](std::uint64_t ordinal, const A& a) { place(indexes, key, ordinal, a, true); });
            return;
        }
    }
    if (before != nullptr) whole(indexes, key, *before, false);
    if (after != nullptr) whole(indexes, key, *after, true);
}

}  // namespace

void AddressBook::take(std::uint32_t address) {
    if (holders[address]++ > 0) return;
    // Join the run that ends just below and the one that starts just above.
    std::uint32_t first = address;
    std::uint32_t last = address;
    auto above = runs.upper_bound(address);
    if (above != runs.begin()) {
        auto below = std::prev(above);
        if (below->second != UINT32_MAX && below->second + 1 == address) {
            first = below->first;
            runs.erase(below);
        }
    }
    if (above != runs.end() && address != UINT32_MAX && above->first == address + 1) {
        last = above->second;
        runs.erase(above);
    }
    runs[first] = last;
}

void AddressBook::release(std::uint32_t address) {
    const auto held = holders.find(address);
    if (held == holders.end()) return;
    if (--held->second > 0) return;
    holders.erase(held);
    auto run = runs.upper_bound(address);
    if (run == runs.begin()) return;
    --run;
    const std::uint32_t first = run->first;
    const std::uint32_t last = run->second;
    if (address < first || address > last) return;
    runs.erase(run);
    if (first < address) runs[first] = address - 1;
    if (address < last) runs[address + 1] = last;
}

std::uint64_t AddressBook::lowest_free(std::uint32_t from) const {
    auto run = runs.upper_bound(from);
    if (run == runs.begin()) return from;
    --run;
    if (from > run->second) return from;
    return static_cast<std::uint64_t>(run->second) + 1;
}

#define QUORAVIN_EC2_INDEXED(Type)                                                           \
    void add_to_indexes(Indexes& indexes, const std::string& key, const Type& record) {      \
        whole(indexes, key, record, true);                                                   \
    }                                                                                        \
    void remove_from_indexes(Indexes& indexes, const std::string& key, const Type& record) { \
        whole(indexes, key, record, false);                                                  \
    }                                                                                        \
    void reindex(Indexes& indexes, const std::string& key, const Type* before,               \
                 const Type* after) {                                                        \
        replace(indexes, key, before, after);                                                \
    }
QUORAVIN_EC2_INDEXED(Vpc)
QUORAVIN_EC2_INDEXED(Subnet)
QUORAVIN_EC2_INDEXED(SecurityGroup)
QUORAVIN_EC2_INDEXED(NetworkAcl)
QUORAVIN_EC2_INDEXED(InternetGateway)
QUORAVIN_EC2_INDEXED(RouteTable)
QUORAVIN_EC2_INDEXED(Instance)
QUORAVIN_EC2_INDEXED(KeyPair)
#undef QUORAVIN_EC2_INDEXED

}  // namespace quoravin::services::ec2::ledger
