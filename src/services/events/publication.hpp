// Publication and rule matching: the event envelope that every target receives, whether a rule
// receives an event (`accepts`), and the cache of parsed patterns per rule and generation that
// publication matches with. Pure functions; a PatternCache is owned by the EventBridge service
// and safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>

#include "models/events/records.hpp"
#include "services/event_patterns/pattern.hpp"
#include "services/events/book.hpp"

namespace quoravin::services::events::service {

// The text of an envelope's "time": RFC 3339 in UTC, whole seconds (any fraction dropped), "Z".
std::string event_time(std::int64_t ms);

// The envelope of a published entry (whose detail is `detail`, already read as an object):
// "account", "detail", "detail-type", "id", "region", "resources", "source", "time" and
// "version" "0".
nlohmann::json envelope(const std::string& account, const models::region::Region& region,
                        const std::string& id, std::int64_t time_ms,
                        const models::events::EventEntry& entry, nlohmann::json detail);

// Whether the rule receives the event: it is enabled and has an event pattern that reads and
// matches the whole envelope. Parses the pattern every time.
bool accepts(const models::events::Rule& rule, const nlohmann::json& event);
// The same with the rule's pattern already parsed (null: none, or it does not read).
bool accepts(const models::events::Rule& rule, const event_patterns::EventPattern* pattern,
             const nlohmann::json& event);

class PatternCache {
  public:
    // The parsed pattern of the rule as it stands in `slot`: parsed once per rule and
    // generation (only a put changes a rule's pattern, and each put gives a new generation).
    // Null when the rule has none or it does not read.
    std::shared_ptr<const event_patterns::EventPattern> of(const book::Slot& slot);
    // Drops what is kept for the rule of that ARN (deleted).
    void forget(const std::string& arn);

  private:
    std::mutex mutex_;
    // Rule ARN to (generation, pattern).
    std::unordered_map<
        std::string, std::pair<std::uint64_t, std::shared_ptr<const event_patterns::EventPattern>>>
        kept_;
};

}  // namespace quoravin::services::events::service
