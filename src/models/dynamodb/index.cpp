#include <algorithm>

#include "models/dynamodb/index.hpp"

namespace quoravin::models::dynamodb::index {

std::vector<AttributeName> IndexDescription::key_names(const KeySchema& table_schema) const {
    std::vector<AttributeName> out{key_schema.hash.name};
    if (key_schema.range) out.push_back(key_schema.range->name);
    out.push_back(table_schema.hash.name);
    if (table_schema.range) out.push_back(table_schema.range->name);
    return out;
}

bool IndexDescription::projects(const KeySchema& table_schema, const AttributeName& name) const {
    if (projection.type == ProjectionType::ALL) return true;
    const auto& extra = projection.non_key_attributes;
    if (std::find(extra.begin(), extra.end(), name) != extra.end()) return true;
    const auto keys = key_names(table_schema);
    return std::find(keys.begin(), keys.end(), name) != keys.end();
}

Item IndexDescription::project(const KeySchema& table_schema, const Item& item) const {
    if (projection.type == ProjectionType::ALL) return item;
    auto names = key_names(table_schema);
    if (projection.type == ProjectionType::INCLUDE) {
        names.insert(names.end(), projection.non_key_attributes.begin(),
                     projection.non_key_attributes.end());
    }
    return value::project(item, names);
}

}  // namespace quoravin::models::dynamodb::index
