// The operation table of SNS: for each operation, whether it only reads, its handler, what its
// reply waits for in the change log and whether it is a publication (screened against the filter
// policies before the lock, and refused with "Throttled" when its deliveries would pass the
// storage limit). Constant data; safe to share between threads.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "models/operation_table.hpp"
#include "services/engine/logged_state.hpp"
#include "services/sns/change.hpp"

namespace quoravin::services::sns {

class Sns;
struct Screening;

// One call of an operation, under the state lock.
struct Call {
    const Sns& service;
    Change& change;
    std::string_view region;
    std::string_view operation;
    const nlohmann::json& input;
    // A publication's filter verdicts (Unscreened escapes when they are strict and lack one).
    const Screening* screening;
};

// What the dispatch reads of an operation beyond its handler.
struct Terms {
    engine::Settle settle;
    bool publication;
};

using Operation = models::operation_table::Operation<nlohmann::json (*)(Call& call), Terms>;

// The entry of `name`; a name SNS does not serve gets one that answers "UnsupportedOperation".
const Operation& operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

}  // namespace quoravin::services::sns
