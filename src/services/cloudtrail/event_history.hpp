// EventHistory: CloudTrail LookupEvents over the audit journal of the observability hub, the
// signed page tokens that carry a lookup from one page to the next, and the per-region throttle.
// Built once by the assembly and shared; safe for concurrent lookups.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/cloudtrail/requests.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::cloudtrail {

// A non-empty "userName"; else, for an "AssumedRole" identity, the session name (the text after
// the last "/" of its "arn"); else nothing.
std::optional<std::string> username(const nlohmann::json& user_identity);

// Events older than this (90 days) are never returned.
inline constexpr std::int64_t history_window_ms = 7'776'000'000;
// A page token is good for this long (24 hours) after it was issued.
inline constexpr std::int64_t token_lifetime_ms = 86'400'000;
// A token longer than this is refused unread.
inline constexpr std::size_t max_token_bytes = 4096;
// Lookups admitted per region and second unless the history is told otherwise.
inline constexpr std::uint32_t default_lookups_per_second = 2;

class EventHistory {
  public:
    // Reads the hub's journal, regions, account and clock; draws a per-process token key from
    // the hub's identifiers until `set_key` installs the persisted one.
    explicit EventHistory(std::shared_ptr<const observability::Observability> hub);

    EventHistory(const EventHistory&) = delete;
    EventHistory& operator=(const EventHistory&) = delete;

    // LookupEvents in `region`: the reply object, or throws AwsError ("InvalidRegion" for a region
    // the hub does not serve, the refusals of the input's members as it reads them).
    nlohmann::json lookup(std::string_view region, const LookupEvents& input) const;
    // The key that seals page tokens (the shared paging tokens of models/aws/paging.hpp, their
    // check an HMAC-SHA-256 under it): a token is read only under the key that issued it.
    std::array<unsigned char, 32> key() const;
    void set_key(const std::array<unsigned char, 32>& key);
    // How many lookups each region admits per second (default_lookups_per_second until set; at
    // least 1).
    void set_lookups_per_second(std::uint32_t count);

  private:
    const std::shared_ptr<const observability::Observability> hub_;
    mutable std::mutex key_mutex_;
    std::array<unsigned char, 32> key_{};
    // Region → (epoch second, lookups admitted in that second).
    mutable std::mutex throttle_mutex_;
    mutable std::map<std::string, std::pair<std::int64_t, int>, std::less<>> lookup_throttle_;
    std::uint32_t lookups_per_second_ = default_lookups_per_second;  // guarded as above
};

}  // namespace quoravin::services::cloudtrail
