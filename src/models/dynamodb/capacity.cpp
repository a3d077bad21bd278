/*
 * Adds and doubles capacity counts without changing the operands; each function returns a new
 * value.
 */
#include "models/dynamodb/capacity.hpp"

#include <map>

namespace quoravin::models::dynamodb::capacity {

IndexUnits summed(const IndexUnits& left, const IndexUnits& right) {
    // A name's count starts at zero on first use, so an index found in one list alone keeps its
    // units and a repeated name is added up: a=1, b=2 with b=3 gives a=1, b=5.
    std::map<IndexName, CapacityUnits> by_name;
    for (const auto& [name, units] : left) by_name[name] += units;
    for (const auto& [name, units] : right) by_name[name] += units;
    return IndexUnits(by_name.begin(), by_name.end());
}

CapacityUnits ConsumedCapacity::total() const {
    CapacityUnits sum = table_units;
    for (const auto& [name, units] : global_indexes) sum += units;
    for (const auto& [name, units] : local_indexes) sum += units;
    return sum;
}

ConsumedCapacity ConsumedCapacity::merged(const ConsumedCapacity& other) const {
    // Positional: the members follow their declaration order, with the table's units last.
    return ConsumedCapacity{table, summed(global_indexes, other.global_indexes),
                            summed(local_indexes, other.local_indexes),
                            table_units + other.table_units};
}

ConsumedCapacity ConsumedCapacity::doubled() const {
    ConsumedCapacity out = *this;
    out.table_units *= 2;
    for (auto& entry : out.global_indexes) entry.second *= 2;
    for (auto& entry : out.local_indexes) entry.second *= 2;
    return out;
}

}  // namespace quoravin::models::dynamodb::capacity
