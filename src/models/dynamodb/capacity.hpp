// Consumed-capacity accounting in integer half units: replies show a count divided by two, so 1
// stands for 0.5 units. Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::capacity {

using CapacityUnits = std::uint64_t;
// (index name, units) pairs.
using IndexUnits = std::vector<std::pair<IndexName, CapacityUnits>>;

struct ConsumedCapacity {
    TableName table;
    IndexUnits global_indexes;
    IndexUnits local_indexes;
    CapacityUnits table_units = 0;

    // The reply's CapacityUnits: the table's and every index's units.
    CapacityUnits total() const;
    // The first's table name; units added, index lists summed by name.
    ConsumedCapacity merged(const ConsumedCapacity& other) const;
    // Every count doubled (transactional operations).
    ConsumedCapacity doubled() const;

    bool operator==(const ConsumedCapacity&) const = default;
};

// A ConsumedCapacity with the mode (TOTAL or INDEXES) the reply encoder needs.
struct ReportedCapacity {
    ConsumedCapacity consumed;
    ReturnCapacity mode = ReturnCapacity::TOTAL;
    bool operator==(const ReportedCapacity&) const = default;
};

// The item collection of one written key: the partition key attribute with its value, and the
// collection's size in bytes.
struct ItemCollectionMetrics {
    Item key;
    std::uint64_t size_bytes = 0;
    bool operator==(const ItemCollectionMetrics&) const = default;
};

// Both lists summed by index name, in byte order of the names.
IndexUnits summed(const IndexUnits& left, const IndexUnits& right);

}  // namespace quoravin::models::dynamodb::capacity
