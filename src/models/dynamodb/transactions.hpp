// How one action of a cancelled transaction ended, and the cancellation codes that replies show.
// Plain values; safe to share read-only between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/dynamodb/value.hpp"
#include "models/error.hpp"

namespace quoravin::models::dynamodb::transactions {

// "ValidationException" gives "ValidationError"; another code ending in "Exception" loses that
// ending; any other code is returned unchanged.
std::string failure_code(std::string_view code);

class CancellationReason {
public:
    struct NoFailure {};
    // The current item, when the action asked for it and the item existed.
    struct ConditionFailed {
        std::optional<Item> item;
    };
    struct Failed {
        AwsError error;
    };

    CancellationReason() = default;
    CancellationReason(NoFailure) {}
    CancellationReason(ConditionFailed failed) : outcome(std::move(failed)) {}
    CancellationReason(Failed failed) : outcome(std::move(failed)) {}

    // "None", "ConditionalCheckFailed", or failure_code of the error.
    std::string code() const;

    std::variant<NoFailure, ConditionFailed, Failed> outcome;
};

}  // namespace quoravin::models::dynamodb::transactions
