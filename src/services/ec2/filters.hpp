// The filter engine of the EC2 describe operations: the texts each record kind offers for a filter
// name, the tag filters, wildcard matching and the identifier list of a request. Stateless free
// functions that only read their arguments; safe to call from any thread.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/ec2/firewall.hpp"
#include "models/ec2/instance.hpp"
#include "models/ec2/keys.hpp"
#include "models/ec2/network.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::filters {

namespace catalog = models::ec2::catalog;
namespace firewall = models::ec2::firewall;
namespace instance = models::ec2::instance;
namespace keys = models::ec2::keys;
namespace network = models::ec2::network;

using Values = std::vector<std::string>;

// The texts a record offers for the filter `name` (case-sensitive), possibly none; nothing when
// the kind does not know the name. The tag forms are not fields: see passes.
std::optional<Values> field(const network::Vpc& record, std::string_view name);
std::optional<Values> field(const network::Subnet& record, std::string_view name);
std::optional<Values> field(const network::RouteTable& record, std::string_view name);
std::optional<Values> field(const network::InternetGateway& record, std::string_view name);
std::optional<Values> field(const firewall::SecurityGroup& record, std::string_view name);
std::optional<Values> field(const firewall::NetworkAcl& record, std::string_view name);
std::optional<Values> field(const firewall::GroupRule& record, std::string_view name);
std::optional<Values> field(const instance::Instance& record, std::string_view name);
std::optional<Values> field(const keys::KeyPair& record, std::string_view name);
std::optional<Values> field(const catalog::MachineImage& record, std::string_view name);
std::optional<Values> field(const catalog::AvailabilityZone& record, std::string_view name);
std::optional<Values> field(const catalog::TagDescription& record, std::string_view name);
// "endpoint" is "ec2.{region}.amazonaws.com".
std::optional<Values> field(const models::region::Region& record, std::string_view name);

// The record's tags, or nullptr for the kinds that carry none.
inline const std::vector<Tag>* tags_of(const network::Vpc& record) { return &record.tags; }
inline const std::vector<Tag>* tags_of(const network::Subnet& record) { return &record.tags; }
inline const std::vector<Tag>* tags_of(const network::RouteTable& record) { return &record.tags; }
inline const std::vector<Tag>* tags_of(const network::InternetGateway& record) {
    return &record.tags;
}
inline const std::vector<Tag>* tags_of(const firewall::SecurityGroup& record) {
    return &record.tags;
}
inline const std::vector<Tag>* tags_of(const firewall::NetworkAcl& record) { return &record.tags; }
inline const std::vector<Tag>* tags_of(const instance::Instance& record) { return &record.tags; }
inline const std::vector<Tag>* tags_of(const keys::KeyPair& record) { return &record.tags; }
inline const std::vector<Tag>* tags_of(const firewall::GroupRule&) { return nullptr; }
inline const std::vector<Tag>* tags_of(const catalog::MachineImage&) { return nullptr; }
inline const std::vector<Tag>* tags_of(const catalog::AvailabilityZone&) { return nullptr; }
inline const std::vector<Tag>* tags_of(const catalog::TagDescription&) { return nullptr; }
inline const std::vector<Tag>* tags_of(const models::region::Region&) { return nullptr; }

namespace detail {

// Whether a kind's field table holds `name`; the same tables field reads.
bool known_field(std::type_identity<network::Vpc>, std::string_view name);
bool known_field(std::type_identity<network::Subnet>, std::string_view name);
bool known_field(std::type_identity<network::RouteTable>, std::string_view name);
bool known_field(std::type_identity<network::InternetGateway>, std::string_view name);
bool known_field(std::type_identity<firewall::SecurityGroup>, std::string_view name);
bool known_field(std::type_identity<firewall::NetworkAcl>, std::string_view name);
bool known_field(std::type_identity<firewall::GroupRule>, std::string_view name);
bool known_field(std::type_identity<instance::Instance>, std::string_view name);
bool known_field(std::type_identity<keys::KeyPair>, std::string_view name);
bool known_field(std::type_identity<catalog::MachineImage>, std::string_view name);
bool known_field(std::type_identity<catalog::AvailabilityZone>, std::string_view name);
bool known_field(std::type_identity<catalog::TagDescription>, std::string_view name);
bool known_field(std::type_identity<models::region::Region>, std::string_view name);

// "tag:" followed by a key, "tag-key" or "tag-value".
bool is_tag_form(std::string_view name);
// The values a tag form picks from `tags` (none for nullptr), in tag order.
Values tag_values(const std::vector<Tag>* tags, std::string_view name);
// Whether some value of the filter, as a wildcard pattern, matches some of `values`.
bool satisfied(const catalog::DescribeFilter& filter, const Values& values);
// Throws "InvalidParameterValue" (400) "The filter '{name}' is invalid".
[[noreturn]] void unknown_filter(std::string_view name);

}  // namespace detail

// Whether `name` is a filter name for kind T, the tag forms included: exactly the names passes
// evaluates without throwing.
template <class T>
bool known(std::string_view name) {
    return detail::is_tag_form(name) || detail::known_field(std::type_identity<T>{}, name);
}

// Whether the record meets every filter (in order; the first unmet one ends the test, so a later
// unknown name is not reached). A filter is met when one of its values matches one of the
// record's values; with no values on either side it is not. Throws "InvalidParameterValue" for
// an unknown name that is reached.
template <class T>
bool passes(const T& record, const std::vector<catalog::DescribeFilter>& filters) {
    for (const auto& filter : filters) {
        if (detail::is_tag_form(filter.name)) {
            if (!detail::satisfied(filter, detail::tag_values(tags_of(record), filter.name)))
                return false;
            continue;
        }
        const auto values = field(record, filter.name);
        if (!values) detail::unknown_filter(filter.name);
        if (!detail::satisfied(filter, *values)) return false;
    }
    return true;
}

// The records of `map` (an ordered map from identifier to a pointer to the record) that the
// selection picks, in key order, as the map's own pointers. Every requested identifier must be
// a key: the first one that is not, in request order, throws not_found(id). With identifiers
// only their records are candidates, each once however often it was named.
template <class Map, class NotFound>
std::vector<typename Map::mapped_type> select(const Map& map, const catalog::Selection& selection,
                                              NotFound&& not_found) {
    std::vector<typename Map::mapped_type> selected;
    if (selection.ids.empty()) {
        selected.reserve(selection.filters.empty() ? map.size() : 0);
        for (const auto& entry : map) {
            if (passes(*entry.second, selection.filters)) selected.push_back(entry.second);
        }
        return selected;
    }
    // The lookups that check the identifiers also give the candidates; sorted by key (the maps'
    // byte order), equal keys end up side by side.
    using Mapped = typename Map::mapped_type;
    std::vector<std::pair<std::string_view, const Mapped*>> candidates;
    candidates.reserve(selection.ids.size());
    for (const auto& id : selection.ids) {
        const Mapped* found = nullptr;
        if constexpr (std::is_pointer_v<decltype(map.find(id))>) {
            found = map.find(id);
        } else if (const auto it = map.find(id); it != map.end()) {
            found = &it->second;
        }
        if (found == nullptr) throw not_found(id);
        candidates.emplace_back(id, found);
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    selected.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        if (passes(**candidate.second, selection.filters)) selected.push_back(*candidate.second);
    }
    return selected;
}

// Copies of the candidates that pass the filters, in the candidates' order.
template <class T>
std::vector<T> keep_matching(const std::vector<T>& candidates,
                             const std::vector<catalog::DescribeFilter>& filters) {
    std::vector<T> kept;
    kept.reserve(filters.empty() ? candidates.size() : 0);
    for (const auto& candidate : candidates) {
        if (passes(candidate, filters)) kept.push_back(candidate);
    }
    return kept;
}

}  // namespace quoravin::services::ec2::filters
