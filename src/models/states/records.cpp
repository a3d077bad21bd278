/*
 * Converts machine types and execution statuses to and from their texts. Each enum has one
 * constant table that is searched in both directions, so a text written by name_of is read back by
 * value_named as the same value.
 */
#include "models/states/records.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace quoravin::models::states {
namespace {

constexpr std::array<std::pair<MachineType, std::string_view>, 2> machine_types{{
    {MachineType::Standard, "STANDARD"},
    {MachineType::Express, "EXPRESS"},
}};

// The count must match the rows: a larger one would add a row with an empty name, and the text ""
// would then parse as a status.
constexpr std::array<std::pair<ExecutionStatus, std::string_view>, 5> statuses{{
    {ExecutionStatus::Running, "RUNNING"},
    {ExecutionStatus::Succeeded, "SUCCEEDED"},
    {ExecutionStatus::Failed, "FAILED"},
    {ExecutionStatus::TimedOut, "TIMED_OUT"},
    {ExecutionStatus::Aborted, "ABORTED"},
}};

template <class Value, std::size_t N>
std::optional<Value> value_named(const std::array<std::pair<Value, std::string_view>, N>& table,
                                 std::string_view text) {
    for (const auto& [value, name] : table) {
        // The match is exact, case included: "RUNNING" is found, "running" gives none.
        if (name == text) return value;
    }
    return std::nullopt;
}

template <class Value, std::size_t N>
std::string_view name_of(const std::array<std::pair<Value, std::string_view>, N>& table,
                         Value value) {
    for (const auto& [known, name] : table) {
        if (known == value) return name;
    }
    // Reached only by a value with no row, so a new enumerator without one is written as an empty
    // text.
    return {};
}

}  // namespace

std::optional<MachineType> parse_machine_type(std::string_view text) {
    return value_named(machine_types, text);
}

std::string_view machine_type_name(MachineType type) { return name_of(machine_types, type); }

std::optional<ExecutionStatus> parse_execution_status(std::string_view text) {
    return value_named(statuses, text);
}

std::string_view status_name(ExecutionStatus status) { return name_of(statuses, status); }

}  // namespace quoravin::models::states
