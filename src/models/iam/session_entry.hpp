// SessionEntry: one stored role session as the IAM state keeps it, the JSON entry exactly as it
// is stored ({"encrypted", "expires"}) beside its expiry, read once when the entry is made or
// loaded, so sweeping the sessions parses no time. A plain value; copies are independent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "models/date_time.hpp"

namespace quoravin::models::iam {

struct SessionEntry {
    // Reads the expiry of `stored`: none when it is not an object or its "expires" is missing or
    // no RFC 3339 time.
    SessionEntry(nlohmann::json stored);  // NOLINT: an entry is its stored JSON

    nlohmann::json stored;
    std::optional<date_time::Instant> expires;

    // Whether the session is still live at `now`: an expiry later than `now`.
    bool live(date_time::Instant now) const { return expires && *expires > now; }

    // Entries are compared on what is stored; the expiry follows from it.
    bool operator==(const SessionEntry& other) const { return stored == other.stored; }
    bool operator==(const nlohmann::json& other) const { return stored == other; }
};

// The stored form, unchanged.
inline void to_json(nlohmann::json& out, const SessionEntry& entry) { out = entry.stored; }

}  // namespace quoravin::models::iam
