// ExpiredItem: what an expiry sweep saw of one item whose time to live has passed, so that its
// deletion can check that nothing changed since. A plain value; safe to share read-only.
#pragma once

#include <string>

#include "models/dynamodb/names.hpp"
#include "models/dynamodb/number.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::ttl {

struct ExpiredItem {
    TableName table;
    std::string table_id;
    AttributeName attribute;
    Number value;
    PrimaryKey key;
    bool operator==(const ExpiredItem&) const = default;
};

}  // namespace quoravin::models::dynamodb::ttl
