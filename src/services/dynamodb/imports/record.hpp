// One input record of an import: an item, or nothing for an invalid record (a bad row, line or
// object, counted once). A plain value; safe to share read-only between threads.
#pragma once

#include <optional>

#include "models/dynamodb/value.hpp"

namespace quoravin::services::dynamodb::imports {

using Record = std::optional<models::dynamodb::Item>;

}  // namespace quoravin::services::dynamodb::imports
