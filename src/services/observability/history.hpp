// The event history behind CloudTrail LookupEvents: the user name an audit event is found
// under. The lookup itself is Observability::lookup (history.cpp). Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quoravin::services::observability::history {

// A non-empty "userName"; else, for an "AssumedRole" identity, the session name (the text after
// the last "/" of its "arn"); else nothing.
std::optional<std::string> username(const nlohmann::json& user_identity);

// Events older than this (90 days) are never returned.
inline constexpr std::int64_t history_window_ms = 7'776'000'000;
// A page token is good for this long (24 hours) after it was issued.
inline constexpr std::int64_t token_lifetime_ms = 86'400'000;
// A token longer than this is refused unread.
inline constexpr std::size_t max_token_bytes = 4096;
// Lookups admitted per region and second unless the hub is told otherwise.
inline constexpr std::uint32_t default_lookups_per_second = 2;

}  // namespace quoravin::services::observability::history
