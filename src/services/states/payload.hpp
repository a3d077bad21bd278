// The bound on the data an execution carries: its input, and each state's input, result and
// output, at most max_payload_bytes as compact JSON text (the cloud's 256 KiB). `measure` counts
// a value's compact size and stops once past a limit, so checking a value costs no more than the
// bound however large the value; `exceeded` is the failure past it. Each state's output is also
// held to the nesting the JSON reader accepts (`nests_within`, `too_deep`), since a loop can
// nest its data deeper on every pass. Pure functions over plain values, safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/states/failure.hpp"

namespace quoravin::services::states::payload {

inline constexpr std::size_t max_payload_bytes = 262'144;

// The length of `value`'s compact JSON text, or a number past `limit` as soon as counting
// passes it (the rest is not looked at). Strings count as written with their escapes.
std::size_t measure(const nlohmann::json& value, std::size_t limit = max_payload_bytes);

// The compact JSON text that events and causes carry (invalid UTF-8 replaced, never thrown).
std::string compact(const nlohmann::json& value);

// Whether `value` is within the bound.
inline bool fits(const nlohmann::json& value) { return measure(value) <= max_payload_bytes; }

// ("States.DataLimitExceeded", "{what} exceeds the maximum size of 262144 bytes").
failure::StateError exceeded(std::string_view what);

// Whether `value` nests no deeper than the JSON reader accepts (127 levels), counted without
// recursion.
bool nests_within(const nlohmann::json& value);

// ("States.Runtime", "{what} exceeds the maximum depth of 127 levels").
failure::StateError too_deep(std::string_view what);

// Charges values against the bound as they are built, so that an evaluation that would build a
// value past it stops at the first part that passes it. One per evaluation; not shared.
class Budget {
  public:
    // Adds `value`'s size; false once the total passed the bound (the caller stops then).
    [[nodiscard]] bool charge(const nlohmann::json& value);

  private:
    std::size_t used_ = 0;
};

}  // namespace quoravin::services::states::payload
