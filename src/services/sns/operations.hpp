// The operation table of SNS: for each operation, whether it is a publication (screened against
// the filter policies before the lock, and refused with "Throttled" when its deliveries would
// pass the storage limit) and its handler. Read-only after start-up; safe to share between
// threads.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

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

struct Operation {
    bool publication;
    nlohmann::json (*handler)(Call& call);
};

// The entry of `name`; a name SNS does not serve gets one that answers "UnsupportedOperation".
const Operation& operation_named(std::string_view name);

}  // namespace quoravin::services::sns
