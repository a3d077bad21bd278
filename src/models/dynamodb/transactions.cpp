/*
 * Gives the code that a cancelled transaction shows for each action, derived from how that action
 * ended.
 */
#include "models/dynamodb/transactions.hpp"

namespace quoravin::models::dynamodb::transactions {

std::string failure_code(std::string_view code) {
    // Tested first, because the suffix rule below would turn this code into "Validation".
    if (code == "ValidationException") return "ValidationError";
    constexpr std::string_view suffix = "Exception";
    // The size test guards the unsigned subtraction, which would wrap around for a code shorter
    // than the suffix.
    if (code.size() >= suffix.size() && code.substr(code.size() - suffix.size()) == suffix) {
        return std::string(code.substr(0, code.size() - suffix.size()));
    }
    return std::string(code);
}

std::string CancellationReason::code() const {
    if (std::holds_alternative<NoFailure>(outcome)) return "None";
    if (std::holds_alternative<ConditionFailed>(outcome)) return "ConditionalCheckFailed";
    return failure_code(std::get<Failed>(outcome).error.code);
}

}  // namespace quoravin::models::dynamodb::transactions
