#include "services/ec2/vpcs.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "models/ec2/cidr.hpp"
#include "models/error.hpp"
#include "services/ec2/acls.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/route_tables.hpp"
#include "services/ec2/security_groups.hpp"

namespace quoravin::services::ec2::vpcs {
namespace {

using ledger::Ec2State;
using ledger::Editor;
using ledger::IdSet;
using ledger::Kind;
using ledger::NetworkAcl;
using ledger::RouteTable;
using ledger::SecurityGroup;

const IdSet* in_vpc(const Ec2State& state, Kind kind, std::string_view vpc_id) {
    const auto& index = state.indexes.by_vpc[static_cast<std::size_t>(kind)];
    const auto it = index.find(std::string(vpc_id));
    return it == index.end() || it->second.empty() ? nullptr : &it->second;
}

// Whether some record of the VPC's `kind` is not one of the companions `companion` accepts.
template <class T, class Companion>
bool any_other(const Ec2State& state, std::string_view vpc_id, Companion&& companion) {
    const IdSet* keys = in_vpc(state, ledger::KindOf<T>::kind, vpc_id);
    if (keys == nullptr) return false;
    const auto& map = ledger::KindOf<T>::map(state);
    return std::any_of(keys->begin(), keys->end(), [&](const std::string& key) {
        const ledger::Stored<T>* stored = map.find(key);
        return stored != nullptr && !companion(**stored);
    });
}

// Each attribute's wire name and the flag of the record it reads, in VpcAttribute order.
struct AttributeTerms {
    std::string_view name;
    bool Vpc::*flag;
};
constexpr std::array<AttributeTerms, 3> attribute_terms = {{
    {"enableDnsSupport", &Vpc::enable_dns_support},
    {"enableDnsHostnames", &Vpc::enable_dns_hostnames},
    {"enableNetworkAddressUsageMetrics", &Vpc::enable_network_address_usage_metrics},
}};

const AttributeTerms& terms(VpcAttribute attribute) {
    return attribute_terms[static_cast<std::size_t>(attribute)];
}

}  // namespace

std::string_view attribute_name(VpcAttribute attribute) { return terms(attribute).name; }

bool attribute_value(const Vpc& vpc, VpcAttribute attribute) { return vpc.*terms(attribute).flag; }

bool has_dependencies(const Ec2State& state, std::string_view vpc_id) {
    if (in_vpc(state, Kind::subnet, vpc_id) != nullptr) return true;
    if (in_vpc(state, Kind::internet_gateway, vpc_id) != nullptr) return true;
    if (any_other<SecurityGroup>(state, vpc_id,
                                 [](const SecurityGroup& g) { return g.name == "default"; })) {
        return true;
    }
    if (any_other<NetworkAcl>(state, vpc_id, [](const NetworkAcl& a) { return a.is_default; })) {
        return true;
    }
    return any_other<RouteTable>(state, vpc_id, [](const RouteTable& table) {
        return std::any_of(table.associations.begin(), table.associations.end(),
                           [](const auto& association) { return association.main; });
    });
}

Vpcs::Vpcs(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids)
    : ledger_(std::move(ledger)), ids_(std::move(ids)) {}

Vpc Vpcs::record(const Region& region, std::string_view cidr_block,
                 std::string_view instance_tenancy, std::vector<Tag> tags, bool is_default) const {
    const auto block = models::ec2::cidr::Cidr::parse(cidr_block);
    if (!block) throw errors::invalid_cidr("cidrBlock", cidr_block);
    if (block->prefix < 16 || block->prefix > 28) {
        throw AwsError("InvalidVpc.Range", "The CIDR '" + std::string(cidr_block) + "' is invalid.",
                       400);
    }
    if (instance_tenancy != "default" && instance_tenancy != "dedicated") {
        throw AwsError("InvalidParameterValue",
                       "Value (" + std::string(instance_tenancy) +
                           ") for parameter instanceTenancy is invalid.",
                       400);
    }
    // Every ID and companion is made before the ledger is entered, in the order of their draws.
    const ids::IdSource& ids = *ids_;
    Vpc vpc;
    vpc.id = ids.resource_id("vpc");
    vpc.cidr = *block;
    vpc.cidr_association_id = ids.resource_id("vpc-cidr-assoc");
    vpc.instance_tenancy = std::string(instance_tenancy);
    vpc.enable_dns_support = true;
    vpc.is_default = is_default;
    vpc.tags = std::move(tags);
    SecurityGroup group =
        security_groups::default_group_with_id(ids, ids.resource_id("sg"), vpc.id);
    NetworkAcl acl = acls::default_acl(ids.resource_id("acl"), vpc.id);
    RouteTable table = route_tables::main_table(ids, vpc);

    return ledger_->update(region, [&](Editor& editor) {
        std::string group_id = group.id;
        editor.insert_new<SecurityGroup>(std::move(group_id), std::move(group));
        std::string acl_id = acl.id;
        editor.insert_new<NetworkAcl>(std::move(acl_id), std::move(acl));
        std::string table_id = table.id;
        editor.insert_new<RouteTable>(std::move(table_id), std::move(table));
        std::string vpc_id = vpc.id;
        return editor.insert_new<Vpc>(std::move(vpc_id), std::move(vpc));
    });
}

void Vpcs::remove(const Region& region, const std::string& vpc_id) const {
    ledger_->update(region, [&](Editor& editor) {
        if (editor.find<Vpc>(vpc_id) == nullptr) throw errors::vpc_not_found(vpc_id);
        editor.indexes();
        if (has_dependencies(editor.state(), vpc_id)) throw errors::dependency("vpc", vpc_id);
        editor.erase<Vpc>(vpc_id);
        // What is left of the VPC are its companions; copies of the keys, since erasing
        // changes the index they come from.
        const auto companions = [&](Kind kind) {
            const IdSet* keys = in_vpc(editor.state(), kind, vpc_id);
            return keys == nullptr ? std::vector<std::string>{}
                                   : std::vector<std::string>(keys->begin(), keys->end());
        };
        for (const auto& key : companions(Kind::security_group)) editor.erase<SecurityGroup>(key);
        for (const auto& key : companions(Kind::network_acl)) editor.erase<NetworkAcl>(key);
        for (const auto& key : companions(Kind::route_table)) editor.erase<RouteTable>(key);
    });
}

Vpc Vpcs::modify_attribute(const Region& region, const std::string& vpc_id, VpcAttribute attribute,
                           bool value) const {
    return ledger_->update(region, [&](Editor& editor) {
        const Vpc* stored = editor.find<Vpc>(vpc_id);
        if (stored == nullptr) throw errors::vpc_not_found(vpc_id);
        // An unchanged flag leaves the record untouched, so that no change is published.
        if (attribute_value(*stored, attribute) == value) return *stored;
        Vpc& vpc = editor.edit<Vpc>(vpc_id);
        vpc.*terms(attribute).flag = value;
        return vpc;
    });
}

bool Vpcs::attribute(const Region& region, const std::string& vpc_id,
                     VpcAttribute attribute) const {
    return ledger_->read(region, [&](const Ec2State& state) {
        const auto* vpc = state.vpcs.find(vpc_id);
        if (vpc == nullptr) throw errors::vpc_not_found(vpc_id);
        return attribute_value(**vpc, attribute);
    });
}

}  // namespace quoravin::services::ec2::vpcs
