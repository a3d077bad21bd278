// The JSON a stored record writes for an optional value: the value itself, or null when there is
// none. Pure; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace quoravin::models::json {

template <class Value>
nlohmann::json optional_json(const std::optional<Value>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace quoravin::models::json
