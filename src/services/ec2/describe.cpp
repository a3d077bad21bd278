#include "services/ec2/describe.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <type_traits>

#include "services/ec2/errors.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::describe {
namespace {

using ledger::IdIndex;
using ledger::IdSet;
using ledger::Indexes;

// A candidate source: index sets and single keys, with the number of keys they hold.
struct Source {
    std::vector<const IdSet*> sets;
    std::vector<std::string_view> keys;
    std::size_t size = 0;

    void add(const IdSet& set) {
        sets.push_back(&set);
        size += set.size();
    }
    void add(std::string_view key) {
        keys.push_back(key);
        ++size;
    }

    // One index set is walked in place; anything else is gathered and ordered first.
    void walk(const std::function<bool(std::string_view)>& visit) const {
        if (sets.size() == 1 && keys.empty()) {
            for (const auto& key : *sets.front()) {
                if (!visit(key)) return;
            }
            return;
        }
        std::vector<std::string_view> out(keys.begin(), keys.end());
        out.reserve(size);
        for (const IdSet* set : sets) out.insert(out.end(), set->begin(), set->end());
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        for (const auto key : out) {
            if (!visit(key)) return;
        }
    }
};

void from_index(const IdIndex& index, const std::vector<Literal>& values, Source& source) {
    for (const auto& value : values) {
        if (!value.prefix) {
            const auto it = index.find(std::string(value.text));
            if (it != index.end()) source.add(it->second);
            continue;
        }
        for (const auto& [owner, set] : index) {
            if (value.matches(owner)) source.add(set);
        }
    }
}

template <class Map>
void from_keys(const Map& map, const std::vector<Literal>& values, Source& source) {
    for (const auto& value : values) {
        if (!value.prefix) {
            // The key as the map holds it, which outlives the literal.
            const auto it = map.lower_bound(value.text);
            if (it != map.end() && it->first == value.text) source.add(std::string_view(it->first));
            continue;
        }
        for (auto it = map.lower_bound(value.text); it != map.end() && value.matches(it->first);
             ++it) {
            source.add(std::string_view(it->first));
        }
    }
}

void from_tags(const Indexes& indexes, Kind kind, std::string_view key,
               const std::vector<Literal>& values, Source& source) {
    const auto& by_tag = indexes.by_tag[static_cast<std::size_t>(kind)];
    for (const auto& value : values) {
        const std::pair<std::string, std::string> start{std::string(key), std::string(value.text)};
        if (!value.prefix) {
            const auto it = by_tag.find(start);
            if (it != by_tag.end()) source.add(it->second);
            continue;
        }
        for (auto it = by_tag.lower_bound(start);
             it != by_tag.end() && it->first.first == key && value.matches(it->first.second);
             ++it) {
            source.add(it->second);
        }
    }
}

// What describing a kind needs of it, in Kind order: the filter name under which its map keys
// are its own identifiers, and the refusal of an identifier it does not hold.
struct KindTerms {
    std::string_view own_key_filter;
    errors::NotFound not_found;
};
constexpr std::array<KindTerms, ledger::kind_count> kind_terms = {{
    {"vpc-id", errors::vpc_not_found},
    {"subnet-id", errors::subnet_not_found},
    {"group-id", errors::group_not_found},
    {"network-acl-id", errors::acl_not_found},
    {"internet-gateway-id", errors::gateway_not_found},
    {"route-table-id", errors::route_table_not_found},
    {"instance-id", errors::instance_not_found},
    {"key-name", errors::key_pair_not_found},
}};

const KindTerms& terms(Kind kind) { return kind_terms[static_cast<std::size_t>(kind)]; }

// The source one filter gives, or nothing when it has none.
std::optional<Source> source_of(const Ec2State& state, Kind kind, const DescribeFilter& filter) {
    const auto values = literals(filter);
    if (!values) return std::nullopt;
    const Indexes& indexes = state.indexes;
    const std::string_view name = filter.name;
    Source source;
    if (name == terms(kind).own_key_filter) {
        ledger::visit_kind(kind, [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            from_keys(ledger::KindOf<T>::map(state), *values, source);
        });
        return source;
    }
    if (name.size() >= 4 && name.substr(0, 4) == "tag:") {
        from_tags(indexes, kind, name.substr(4), *values, source);
        return source;
    }
    const bool in_vpc =
        kind != Kind::vpc && kind != Kind::key_pair && kind != Kind::internet_gateway;
    if ((name == "vpc-id" && in_vpc) ||
        (name == "attachment.vpc-id" && kind == Kind::internet_gateway)) {
        from_index(indexes.by_vpc[static_cast<std::size_t>(kind)], *values, source);
        return source;
    }
    if (kind != Kind::instance) return std::nullopt;
    if (name == "subnet-id") {
        from_index(indexes.instances_by_subnet, *values, source);
    } else if (name == "key-name") {
        from_index(indexes.instances_by_key_name, *values, source);
    } else if (name == "instance-state-name") {
        for (std::size_t s = 0; s < indexes.instances_by_state.size(); ++s) {
            const auto state_name =
                models::ec2::instance::state_name(static_cast<InstanceState>(s));
            for (const auto& value : *values) {
                if (value.matches(state_name)) {
                    source.add(indexes.instances_by_state[s]);
                    break;
                }
            }
        }
    } else {
        return std::nullopt;
    }
    return source;
}

}  // namespace

std::optional<std::vector<Literal>> literals(const DescribeFilter& filter) {
    std::vector<Literal> out;
    for (const auto& value : filter.values) {
        const std::string_view text = value;
        const auto wildcard = text.find_first_of("*?");
        if (wildcard == std::string_view::npos) {
            out.push_back({text, false});
        } else if (wildcard == text.size() - 1 && text.back() == '*') {
            out.push_back({text.substr(0, wildcard), true});
        } else {
            return std::nullopt;
        }
    }
    return out;
}

AwsError not_found(Kind kind, std::string_view id) { return terms(kind).not_found(id); }

bool walk_narrowest(const Ec2State& state, Kind kind, const std::vector<DescribeFilter>& filters,
                    const std::function<bool(std::string_view)>& visit) {
    std::optional<Source> best;
    for (const auto& filter : filters) {
        auto source = source_of(state, kind, filter);
        if (source && (!best || source->size < best->size)) best = std::move(source);
        if (best && best->size == 0) break;
    }
    if (!best) return false;
    best->walk(visit);
    return true;
}

}  // namespace quoravin::services::ec2::describe
