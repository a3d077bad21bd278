/*
 * Builds a request's substitution maps and checks that its expressions used every entry. The
 * parses' references are merged with joined(), and all_used() compares the result with the maps,
 * so it must run after the last parse or it reports entries that are still to be used.
 */
#include "services/dynamodb/expression/names.hpp"

#include <algorithm>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::expression {

namespace {

// The keys of `map` missing from `used`, in byte order.
template <typename Map>
std::vector<std::string> unused_keys(const Map& map, const std::set<std::string>& used) {
    std::vector<std::string> keys;
    // A std::map is walked in key order, which gives the sorted result without a sort.
    for (const auto& entry : map) {
        if (!used.contains(entry.first)) keys.push_back(entry.first);
    }
    return keys;
}

}  // namespace

References References::joined(const References& a, const References& b) {
    References out = a;
    out.names.insert(b.names.begin(), b.names.end());
    out.values.insert(b.values.begin(), b.values.end());
    return out;
}

Substitutions Substitutions::of(std::map<std::string, std::string> names,
                                std::map<std::string, ast::AttributeValue> values) {
    Substitutions out;
    // Map keys are const, so the move iterators move the names' values but copy the keys.
    out.names.insert(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
    for (auto& [key, value] : values) {
        out.values.emplace(key, std::make_shared<const ast::AttributeValue>(std::move(value)));
    }
    return out;
}

void Substitutions::all_used(const References& references) const {
    std::vector<std::string> unused_names = unused_keys(names, references.names);
    std::vector<std::string> unused_values = unused_keys(values, references.values);
    // Names go first: with both kinds unused, the values are not mentioned.
    if (!unused_names.empty()) {
        throw models::dynamodb::messages::unused_names(std::move(unused_names));
    }
    if (!unused_values.empty()) {
        throw models::dynamodb::messages::unused_values(std::move(unused_values));
    }
}

bool operator==(const Substitutions& a, const Substitutions& b) {
    // Values are compared through their pointers, so maps built separately can be equal. The
    // holders must not be null, which of() ensures. Passing both ends lets std::equal handle maps
    // of different sizes.
    return a.names == b.names && std::equal(a.values.begin(), a.values.end(), b.values.begin(),
                                            b.values.end(), [](const auto& x, const auto& y) {
                                                return x.first == y.first && *x.second == *y.second;
                                            });
}

}  // namespace quoravin::services::dynamodb::expression
