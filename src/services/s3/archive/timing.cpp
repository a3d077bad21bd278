// When lifecycle actions fall due, the transition element reader and the ranks that order
// storage classes from warm to cold.
#include <array>

#include "services/s3/archive/storage_class.hpp"
#include "services/s3/archive/rules.hpp"

namespace quoravin::services::s3::lifecycle {

namespace {

using namespace std::string_view_literals;

// A class's position plus one is its rank, so reordering this list changes the outcome of
// comparing ranks. STANDARD is left out and therefore ranks 0.
constexpr std::array kRanked = {"STANDARD_IA"sv, "ONEZONE_IA"sv, "INTELLIGENT_TIERING"sv,
                                "GLACIER_IR"sv,  "GLACIER"sv,    "DEEP_ARCHIVE"sv};

constexpr std::int64_t seconds_per_day = 86400;

// Rounds down where C++ division truncates toward zero: -1 / 86400 has quotient 0 and remainder
// -1, so the result is -1. Instants before 1970 thus fall in their own day. Expects a positive
// divisor.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const auto quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

Transition transition(const pugi::xml_node& element, bool noncurrent) {
    Transition read;
    if (noncurrent) {
        children(element, {"NoncurrentDays", "StorageClass", "NewerNoncurrentVersions"}, {});
        read.days = integer(element, "NoncurrentDays", 1, 36500);
    } else {
        children(element, {"Days", "Date", "StorageClass"}, {});
        read.days = integer(element, "Days", 0, 36500);
        read.date = date(element);
    }
    // Equal has_value() results mean both or neither were given, and both cases are refused. A
    // noncurrent transition never reads a date, so for it this makes the days mandatory.
    if (read.days.has_value() == read.date.has_value()) throw invalid();
    const auto storage_class = field(element, "StorageClass");
    if (!storage_class) throw invalid();
    archive::validate_storage_class(*storage_class);
    // STANDARD passes the validation above but cannot be the target of a transition.
    if (*storage_class == "STANDARD") throw invalid();
    read.storage_class = std::string(*storage_class);
    if (const auto newer = integer(element, "NewerNoncurrentVersions", 1, 100)) {
        read.newer_noncurrent_versions = static_cast<std::uint32_t>(*newer);
    }
    return read;
}

// GLACIER, at index 4, gives 5; an unknown name gives 0, the same as STANDARD.
std::uint8_t rank(std::string_view storage_class) {
    for (std::size_t i = 0; i < kRanked.size(); ++i) {
        if (kRanked[i] == storage_class) return static_cast<std::uint8_t>(i + 1);
    }
    return 0;
}

// Epoch seconds, or none without days and date; with both, the earlier wins. A reference of
// 2030-01-01T10:00Z and 1 day ends on January 2 at 10:00, so the action falls due at midnight on
// January 3.
std::optional<std::int64_t> due_at(models::s3::Instant reference,
                                   std::optional<std::int64_t> days, std::optional<Date> date) {
    std::optional<std::int64_t> at;
    if (date) at = date->time_since_epoch().count();
    if (!days) return at;
    const auto reference_seconds =
        std::chrono::floor<std::chrono::seconds>(reference).time_since_epoch().count();
    std::int64_t offset = 0;
    std::int64_t end = 0;
    std::int64_t midnight = 0;
    // The calendar day after t's day, even when t is itself a midnight.
    if (__builtin_mul_overflow(*days, seconds_per_day, &offset) ||
        __builtin_add_overflow(reference_seconds, offset, &end) ||
        __builtin_mul_overflow(floor_div(end, seconds_per_day) + 1, seconds_per_day, &midnight)) {
        // Days too large to compute drop out: the date alone decides, if there is one.
        return at;
    }
    return at ? std::min(*at, midnight) : midnight;
}

std::int64_t second_of(models::s3::Instant now) {
    return std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
}

bool due(models::s3::Instant reference, std::optional<std::int64_t> days,
         std::optional<Date> date, models::s3::Instant now) {
    const auto at = due_at(reference, days, date);
    return at && second_of(now) >= *at;
}

}  // namespace quoravin::services::s3::lifecycle
