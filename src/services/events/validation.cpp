/*
 * Builds the shared ValidationException and holds names to a fixed set of ASCII characters,
 * throwing on the first name that does not fit.
 */
#include "services/events/validation.hpp"

#include "models/violations.hpp"

namespace quoravin::services::events::service {

AwsError validation(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

void valid_name(std::string_view field, const std::string& value, std::size_t longest, bool slash) {
    bool fits = !value.empty() && value.size() <= longest;
    for (const char c : value) {
        // Explicit ranges do not depend on the locale, and a byte outside ASCII falls in none of
        // them.
        fits =
            fits && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_' || (slash && c == '/'));
    }
    if (!fits) {
        throw validation(
            models::violations::detected({models::violations::violation(value, field, "")}));
    }
}

}  // namespace quoravin::services::events::service
