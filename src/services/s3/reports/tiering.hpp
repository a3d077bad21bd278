// Intelligent tiering, the judgement of one object version: whether it may move into an
// archive access tier at all, its last access and idle days, and the tier that a configuration's
// `Tierings` select for it now and when that will next change. Pure functions over values the
// caller owns; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3::reports::tiering {

using models::date_time::Instant;

// The smallest size that may leave the access tiers (128 KiB).
inline constexpr std::uint64_t kMinimumSize = 131'072;
// The time of the last successful GetObject of an INTELLIGENT_TIERING version.
inline constexpr std::string_view kLastAccessHeader = "x-quoravin-last-access";
inline constexpr std::string_view kStorageClass = "INTELLIGENT_TIERING";

struct Tiering {
    std::int64_t days = 0;
    std::string access_tier;
};

// A stored intelligent-tiering configuration as the tiering step reads it (the configuration
// rules store only `Tierings` entries with an integer `Days` and a text `AccessTier`; others
// are left out here).
struct Plan {
    bool enabled = false;
    nlohmann::json filter;  // null: everything
    std::vector<Tiering> tierings;
};
Plan plan(const nlohmann::json& configuration);

// Not a delete marker, at least 128 KiB, stored as INTELLIGENT_TIERING (the filter aside).
bool eligible(const models::s3::Object& version);
// "x-quoravin-last-access" when it reads as an RFC 3339 time, else the last modification.
Instant last_access(const models::s3::Object& version);
// Whole days from `last` to `now`, each step rounded toward zero; zero or less for a future
// `last`.
std::int64_t idle_days(Instant last, Instant now);
// Among the entries with `Days` > 0 and at most `idle`, the one with the greatest `Days` (the
// last of equals); its tier, none when no entry qualifies.
std::optional<std::string> target_tier(const std::vector<Tiering>& tierings, std::int64_t idle);
// The tier to move the version into at `now`: its target tier when that is not already its
// "x-quoravin-archive-tier". Eligibility and the filter are the caller's.
std::optional<std::string> due_move(const std::vector<Tiering>& tierings,
                                    const models::s3::Object& version, Instant now);
// The earliest instant from `now` on at which `due_move` has a move for the version (as it
// stands): `now` itself when one is due, none when no idle time ever gives one.
std::optional<Instant> next_due(const std::vector<Tiering>& tierings,
                                const models::s3::Object& version, Instant now);

}  // namespace quoravin::services::s3::reports::tiering
