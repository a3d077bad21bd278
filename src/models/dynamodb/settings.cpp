/*
 * Turns settings enumerators into their words by using the enumerator's value as an index into a
 * word table. Each table must keep the order of its enumeration in settings.hpp, so a new or moved
 * enumerator needs the same change here.
 */
#include "models/dynamodb/settings.hpp"

namespace quoravin::models::dynamodb::settings {

std::string_view name(TimeToLiveStatus value) {
    static constexpr std::string_view words[] = {"ENABLING", "DISABLING", "ENABLED", "DISABLED"};
    return words[static_cast<int>(value)];
}
std::string_view name(ContributorInsightsStatus value) {
    // The order differs from the time-to-live table: ENABLED is at index 1 here and at index 2
    // there.
    static constexpr std::string_view words[] = {"ENABLING", "ENABLED", "DISABLING", "DISABLED"};
    return words[static_cast<int>(value)];
}
std::string_view name(DestinationStatus value) {
    static constexpr std::string_view words[] = {"ENABLING", "ACTIVE",        "DISABLING",
                                                 "DISABLED", "ENABLE_FAILED", "UPDATING"};
    return words[static_cast<int>(value)];
}
std::string_view name(Precision value) {
    static constexpr std::string_view words[] = {"MILLISECOND", "MICROSECOND"};
    return words[static_cast<int>(value)];
}

}  // namespace quoravin::models::dynamodb::settings
