#include "services/ec2/filters.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/ec2/cidr.hpp"
#include "models/error.hpp"
#include "services/ec2/names.hpp"
#include "services/glob/glob.hpp"

namespace quoravin::services::ec2::filters {

namespace {

// One filter name of a kind and how it fills the record's values.
template <class T>
struct Field {
    std::string_view name;
    void (*fill)(const T& record, Values& out);
};

template <class T, std::size_t N>
const Field<T>* find_field(const Field<T> (&table)[N], std::string_view name) {
    for (const auto& entry : table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

template <class T, std::size_t N>
std::optional<Values> read_field(const Field<T> (&table)[N], const T& record,
                                 std::string_view name) {
    const auto* entry = find_field(table, name);
    if (entry == nullptr) return std::nullopt;
    Values values;
    entry->fill(record, values);
    return values;
}

std::string flag(bool value) { return value ? "true" : "false"; }

void optional_text(const std::optional<std::string>& value, Values& out) {
    if (value) out.push_back(*value);
}

using network::InternetGateway;
using network::RouteTable;
using network::Subnet;
using network::Vpc;

void vpc_cidr(const Vpc& r, Values& out) { out.push_back(r.cidr.to_string()); }

constexpr Field<Vpc> vpc_fields[] = {
    {"vpc-id", [](const Vpc& r, Values& out) { out.push_back(r.id); }},
    {"cidr", vpc_cidr},
    {"cidrBlock", vpc_cidr},
    {"cidr-block", vpc_cidr},
    {"cidr-block-association.cidr-block", vpc_cidr},
    {"cidr-block-association.association-id",
     [](const Vpc& r, Values& out) { out.push_back(r.cidr_association_id); }},
    {"is-default", [](const Vpc& r, Values& out) { out.push_back(flag(r.is_default)); }},
    {"state", [](const Vpc&, Values& out) { out.emplace_back("available"); }},
    {"dhcp-options-id", [](const Vpc&, Values& out) { out.emplace_back("default"); }},
};

void subnet_cidr(const Subnet& r, Values& out) { out.push_back(r.cidr.to_string()); }
void subnet_zone(const Subnet& r, Values& out) { out.push_back(r.availability_zone); }
void subnet_default(const Subnet& r, Values& out) { out.push_back(flag(r.default_for_az)); }

constexpr Field<Subnet> subnet_fields[] = {
    {"subnet-id", [](const Subnet& r, Values& out) { out.push_back(r.id); }},
    {"vpc-id", [](const Subnet& r, Values& out) { out.push_back(r.vpc_id); }},
    {"cidr", subnet_cidr},
    {"cidrBlock", subnet_cidr},
    {"cidr-block", subnet_cidr},
    {"availability-zone", subnet_zone},
    {"availabilityZone", subnet_zone},
    {"available-ip-address-count",
     [](const Subnet& r, Values& out) {
         out.push_back(std::to_string(r.available_ip_address_count));
     }},
    {"map-public-ip-on-launch",
     [](const Subnet& r, Values& out) { out.push_back(flag(r.map_public_ip_on_launch)); }},
    {"default-for-az", subnet_default},
    {"defaultForAz", subnet_default},
    {"state", [](const Subnet&, Values& out) { out.emplace_back("available"); }},
};

constexpr Field<RouteTable> route_table_fields[] = {
    {"route-table-id", [](const RouteTable& r, Values& out) { out.push_back(r.id); }},
    {"vpc-id", [](const RouteTable& r, Values& out) { out.push_back(r.vpc_id); }},
    {"association.main",
     [](const RouteTable& r, Values& out) {
         bool main = false;
         for (const auto& a : r.associations) main = main || a.main;
         out.push_back(flag(main));
     }},
    {"association.route-table-association-id",
     [](const RouteTable& r, Values& out) {
         for (const auto& a : r.associations) out.push_back(a.id);
     }},
    {"association.subnet-id",
     [](const RouteTable& r, Values& out) {
         for (const auto& a : r.associations) optional_text(a.subnet_id, out);
     }},
    {"route.gateway-id",
     [](const RouteTable& r, Values& out) {
         for (const auto& route : r.routes) out.push_back(route.gateway_id.value_or("local"));
     }},
    {"route.destination-cidr-block",
     [](const RouteTable& r, Values& out) {
         for (const auto& route : r.routes) out.push_back(route.destination.to_string());
     }},
};

constexpr Field<InternetGateway> gateway_fields[] = {
    {"internet-gateway-id", [](const InternetGateway& r, Values& out) { out.push_back(r.id); }},
    {"attachment.vpc-id",
     [](const InternetGateway& r, Values& out) { optional_text(r.attached_vpc, out); }},
    {"attachment.state",
     [](const InternetGateway& r, Values& out) {
         if (r.attached_vpc) out.emplace_back("available");
     }},
};

using firewall::GroupRule;
using firewall::NetworkAcl;
using firewall::SecurityGroup;

constexpr Field<SecurityGroup> group_fields[] = {
    {"group-id", [](const SecurityGroup& r, Values& out) { out.push_back(r.id); }},
    {"group-name", [](const SecurityGroup& r, Values& out) { out.push_back(r.name); }},
    {"description", [](const SecurityGroup& r, Values& out) { out.push_back(r.description); }},
    {"vpc-id", [](const SecurityGroup& r, Values& out) { out.push_back(r.vpc_id); }},
};

constexpr Field<NetworkAcl> acl_fields[] = {
    {"network-acl-id", [](const NetworkAcl& r, Values& out) { out.push_back(r.id); }},
    {"vpc-id", [](const NetworkAcl& r, Values& out) { out.push_back(r.vpc_id); }},
    {"default", [](const NetworkAcl& r, Values& out) { out.push_back(flag(r.is_default)); }},
    {"association.association-id",
     [](const NetworkAcl& r, Values& out) {
         for (const auto& a : r.associations) out.push_back(a.id);
     }},
    {"association.subnet-id",
     [](const NetworkAcl& r, Values& out) {
         for (const auto& a : r.associations) out.push_back(a.subnet_id);
     }},
    {"association.network-acl-id",
     [](const NetworkAcl& r, Values& out) { out.insert(out.end(), r.associations.size(), r.id); }},
};

constexpr Field<GroupRule> rule_fields[] = {
    {"group-id", [](const GroupRule& r, Values& out) { out.push_back(r.group_id); }},
    {"security-group-rule-id", [](const GroupRule& r, Values& out) { out.push_back(r.rule_id); }},
};

using instance::Instance;

void instance_group_ids(const Instance& r, Values& out) {
    for (const auto& group : r.groups) out.push_back(group.first);
}
void instance_group_names(const Instance& r, Values& out) {
    for (const auto& group : r.groups) out.push_back(group.second);
}

constexpr Field<Instance> instance_fields[] = {
    {"instance-id", [](const Instance& r, Values& out) { out.push_back(r.id); }},
    {"reservation-id", [](const Instance& r, Values& out) { out.push_back(r.reservation_id); }},
    {"image-id", [](const Instance& r, Values& out) { out.push_back(r.image_id); }},
    {"instance-type", [](const Instance& r, Values& out) { out.push_back(r.instance_type); }},
    {"architecture", [](const Instance& r, Values& out) { out.push_back(r.architecture); }},
    {"subnet-id", [](const Instance& r, Values& out) { out.push_back(r.subnet_id); }},
    {"vpc-id", [](const Instance& r, Values& out) { out.push_back(r.vpc_id); }},
    {"availability-zone",
     [](const Instance& r, Values& out) { out.push_back(r.availability_zone); }},
    {"private-ip-address",
     [](const Instance& r, Values& out) { optional_text(r.private_ip_address, out); }},
    {"key-name", [](const Instance& r, Values& out) { optional_text(r.key_name, out); }},
    {"iam-instance-profile.arn",
     [](const Instance& r, Values& out) {
         if (r.iam_instance_profile) out.push_back(r.iam_instance_profile->arn);
     }},
    {"launch-index",
     [](const Instance& r, Values& out) { out.push_back(std::to_string(r.launch_index)); }},
    {"instance-state-name",
     [](const Instance& r, Values& out) { out.emplace_back(instance::state_name(r.state)); }},
    {"instance-state-code",
     [](const Instance& r, Values& out) {
         out.push_back(std::to_string(instance::state_code(r.state)));
     }},
    {"group-id", instance_group_ids},
    {"instance.group-id", instance_group_ids},
    {"group-name", instance_group_names},
    {"instance.group-name", instance_group_names},
};

using keys::KeyPair;

constexpr Field<KeyPair> key_fields[] = {
    {"key-pair-id", [](const KeyPair& r, Values& out) { out.push_back(r.key_pair_id); }},
    {"key-name", [](const KeyPair& r, Values& out) { out.push_back(r.key_name); }},
    {"fingerprint", [](const KeyPair& r, Values& out) { out.push_back(r.fingerprint); }},
    {"key-type", [](const KeyPair& r, Values& out) { out.emplace_back(r.key_type.text()); }},
};

using catalog::AvailabilityZone;
using catalog::MachineImage;
using catalog::TagDescription;

constexpr Field<MachineImage> image_fields[] = {
    {"image-id", [](const MachineImage& r, Values& out) { out.push_back(r.image_id); }},
    {"name", [](const MachineImage& r, Values& out) { out.push_back(r.name); }},
    {"architecture", [](const MachineImage& r, Values& out) { out.push_back(r.architecture); }},
    {"state", [](const MachineImage&, Values& out) { out.emplace_back("available"); }},
    {"image-type", [](const MachineImage&, Values& out) { out.emplace_back("machine"); }},
    {"is-public", [](const MachineImage&, Values& out) { out.emplace_back("false"); }},
    {"root-device-type", [](const MachineImage&, Values& out) { out.emplace_back("ebs"); }},
    {"virtualization-type", [](const MachineImage&, Values& out) { out.emplace_back("hvm"); }},
    {"platform-details", [](const MachineImage&, Values& out) { out.emplace_back("Linux/UNIX"); }},
};

void zone_region(const AvailabilityZone& r, Values& out) { out.push_back(r.region_name); }

constexpr Field<AvailabilityZone> zone_fields[] = {
    {"zone-name", [](const AvailabilityZone& r, Values& out) { out.push_back(r.zone_name); }},
    {"zone-id", [](const AvailabilityZone& r, Values& out) { out.push_back(r.zone_id); }},
    {"region-name", zone_region},
    {"group-name", zone_region},
    {"state", [](const AvailabilityZone&, Values& out) { out.emplace_back("available"); }},
    {"zone-type",
     [](const AvailabilityZone&, Values& out) { out.emplace_back("availability-zone"); }},
    {"opt-in-status",
     [](const AvailabilityZone&, Values& out) { out.emplace_back("opt-in-not-required"); }},
};

constexpr Field<TagDescription> tag_row_fields[] = {
    {"resource-id", [](const TagDescription& r, Values& out) { out.push_back(r.resource_id); }},
    {"resource-type", [](const TagDescription& r, Values& out) { out.push_back(r.resource_type); }},
    {"key", [](const TagDescription& r, Values& out) { out.push_back(r.key); }},
    {"value", [](const TagDescription& r, Values& out) { out.push_back(r.value); }},
};

using models::region::Region;

constexpr Field<Region> region_fields[] = {
    {"region-name", [](const Region& r, Values& out) { out.push_back(r.name()); }},
    {"opt-in-status", [](const Region&, Values& out) { out.emplace_back("opt-in-not-required"); }},
    {"endpoint",
     [](const Region& r, Values& out) { out.push_back("ec2." + r.name() + ".amazonaws.com"); }},
};

constexpr std::string_view tag_prefix = "tag:";

}  // namespace

// Each kind's field and known_field read the same table, so that they agree.
std::optional<Values> field(const network::Vpc& record, std::string_view name) {
    return read_field(vpc_fields, record, name);
}
std::optional<Values> field(const network::Subnet& record, std::string_view name) {
    return read_field(subnet_fields, record, name);
}
std::optional<Values> field(const network::RouteTable& record, std::string_view name) {
    return read_field(route_table_fields, record, name);
}
std::optional<Values> field(const network::InternetGateway& record, std::string_view name) {
    return read_field(gateway_fields, record, name);
}
std::optional<Values> field(const firewall::SecurityGroup& record, std::string_view name) {
    return read_field(group_fields, record, name);
}
std::optional<Values> field(const firewall::NetworkAcl& record, std::string_view name) {
    return read_field(acl_fields, record, name);
}
std::optional<Values> field(const firewall::GroupRule& record, std::string_view name) {
    return read_field(rule_fields, record, name);
}
std::optional<Values> field(const instance::Instance& record, std::string_view name) {
    return read_field(instance_fields, record, name);
}
std::optional<Values> field(const keys::KeyPair& record, std::string_view name) {
    return read_field(key_fields, record, name);
}
std::optional<Values> field(const catalog::MachineImage& record, std::string_view name) {
    return read_field(image_fields, record, name);
}
std::optional<Values> field(const catalog::AvailabilityZone& record, std::string_view name) {
    return read_field(zone_fields, record, name);
}
std::optional<Values> field(const catalog::TagDescription& record, std::string_view name) {
    return read_field(tag_row_fields, record, name);
}
std::optional<Values> field(const models::region::Region& record, std::string_view name) {
    return read_field(region_fields, record, name);
}

namespace detail {

bool known_field(std::type_identity<network::Vpc>, std::string_view name) {
    return find_field(vpc_fields, name) != nullptr;
}
bool known_field(std::type_identity<network::Subnet>, std::string_view name) {
    return find_field(subnet_fields, name) != nullptr;
}
bool known_field(std::type_identity<network::RouteTable>, std::string_view name) {
    return find_field(route_table_fields, name) != nullptr;
}
bool known_field(std::type_identity<network::InternetGateway>, std::string_view name) {
    return find_field(gateway_fields, name) != nullptr;
}
bool known_field(std::type_identity<firewall::SecurityGroup>, std::string_view name) {
    return find_field(group_fields, name) != nullptr;
}
bool known_field(std::type_identity<firewall::NetworkAcl>, std::string_view name) {
    return find_field(acl_fields, name) != nullptr;
}
bool known_field(std::type_identity<firewall::GroupRule>, std::string_view name) {
    return find_field(rule_fields, name) != nullptr;
}
bool known_field(std::type_identity<instance::Instance>, std::string_view name) {
    return find_field(instance_fields, name) != nullptr;
}
bool known_field(std::type_identity<keys::KeyPair>, std::string_view name) {
    return find_field(key_fields, name) != nullptr;
}
bool known_field(std::type_identity<catalog::MachineImage>, std::string_view name) {
    return find_field(image_fields, name) != nullptr;
}
bool known_field(std::type_identity<catalog::AvailabilityZone>, std::string_view name) {
    return find_field(zone_fields, name) != nullptr;
}
bool known_field(std::type_identity<catalog::TagDescription>, std::string_view name) {
    return find_field(tag_row_fields, name) != nullptr;
}
bool known_field(std::type_identity<models::region::Region>, std::string_view name) {
    return find_field(region_fields, name) != nullptr;
}

bool is_tag_form(std::string_view name) {
    // "tag:" alone filters on the empty key.
    return name.starts_with(tag_prefix) || name == "tag-key" || name == "tag-value";
}

Values tag_values(const std::vector<Tag>* tags, std::string_view name) {
    Values values;
    if (tags == nullptr) return values;
    values.reserve(tags->size());
    if (name == "tag-key") {
        for (const auto& tag : *tags) values.push_back(tag.key);
    } else if (name == "tag-value") {
        for (const auto& tag : *tags) values.push_back(tag.value);
    } else {
        const auto key = name.substr(tag_prefix.size());
        for (const auto& tag : *tags) {
            if (tag.key == key) values.push_back(tag.value);
        }
    }
    return values;
}

bool satisfied(const catalog::DescribeFilter& filter, const Values& values) {
    for (const auto& pattern : filter.values) {
        for (const auto& value : values) {
            if (glob::glob(pattern, value)) return true;
        }
    }
    return false;
}

void unknown_filter(std::string_view name) {
    throw AwsError("InvalidParameterValue", "The filter '" + std::string(name) + "' is invalid",
                   400);
}

}  // namespace detail

}  // namespace quoravin::services::ec2::filters
