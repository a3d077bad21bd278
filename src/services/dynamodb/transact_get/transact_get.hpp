// The read side of transactions: gets with their projections parsed, read together as one
// snapshot while every table they name is locked shared. Items::transact_get_items and
// transact_get_parsed live in transact_get.cpp. Plain values; safe to share read-only.
#pragma once

#include <optional>

#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/reads/reads.hpp"

namespace quoravin::services::dynamodb::transact_get {

// One get of a read transaction, its projection parsed (none: the whole item).
struct ParsedGet {
    models::dynamodb::TableRef table;
    models::dynamodb::Item key;
    std::optional<reads::Projected> projection;
    // An item that fails it reads as none (PartiQL's rest of the WHERE); none: every item.
    std::optional<expression::ast::Condition> condition;
};

}  // namespace quoravin::services::dynamodb::transact_get
