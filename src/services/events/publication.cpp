/*
 * Builds the event envelope, decides whether a rule receives it and caches parsed patterns. Both
 * forms of `accepts` end in the same state check and match; the one without a parsed pattern
 * parses on each call, which PatternCache avoids by keeping one result per rule and generation.
 */
#include "services/events/publication.hpp"

#include "models/date_time.hpp"

namespace quoravin::services::events::service {

namespace {

using nlohmann::json;

}  // namespace

std::string event_time(std::int64_t ms) {
    // Rounds down for times before 1970 too, where plain division would round toward zero: -1
    // gives (-1 - 999) / 1000 = -1, not 0.
    const auto seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return models::date_time::rfc3339_second(seconds);
}

json envelope(const std::string& account, const models::region::Region& region,
              const std::string& id, std::int64_t time_ms, const models::events::EventEntry& entry,
              json detail) {
    return {{"account", account},
            {"detail", std::move(detail)},
            {"detail-type", entry.detail_type.value_or("")},
            {"id", id},
            {"region", region.name()},
            {"resources", entry.resources},
            {"source", entry.source.value_or("")},
            {"time", event_time(time_ms)},
            {"version", "0"}};
}

bool accepts(const models::events::Rule& rule, const json& event) {
    if (!rule.event_pattern) return false;
    try {
        const auto parsed = event_patterns::EventPattern::parse(*rule.event_pattern);
        return accepts(rule, &parsed, event);
    } catch (const event_patterns::PatternError&) {
        return false;
    }
}

bool accepts(const models::events::Rule& rule, const event_patterns::EventPattern* parsed,
             const json& event) {
    if (parsed == nullptr || rule.state != models::events::RuleState::Enabled) return false;
    return event_patterns::all_fields(parsed->fields(), event, parsed->numeric_strings);
}

// The mutex covers the lookup and the store but not the parse, so two callers may parse the same
// pattern at once. A pattern that does not read is kept as null with its generation, and later
// calls for that generation get the null without parsing again.
std::shared_ptr<const event_patterns::EventPattern> PatternCache::of(const book::Slot& slot) {
    const auto& rule = slot.rule;
    if (!rule.event_pattern) return nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto found = kept_.find(rule.arn);
        if (found != kept_.end() && found->second.first == slot.generation) {
            return found->second.second;
        }
    }
    std::shared_ptr<const event_patterns::EventPattern> parsed;
    try {
        parsed = std::make_shared<const event_patterns::EventPattern>(
            event_patterns::EventPattern::parse(*rule.event_pattern));
    } catch (const event_patterns::PatternError&) {
    }
    std::lock_guard lock(mutex_);
    // A caller at generation 5 that finds a pattern of 6 leaves it, yet returns its own parse. The
    // null test also covers the entry that [] has just made.
    auto& kept = kept_[rule.arn];
    // A later generation kept meanwhile by another caller stays.
    if (kept.second == nullptr || kept.first <= slot.generation) kept = {slot.generation, parsed};
    return parsed;
}

void PatternCache::forget(const std::string& arn) {
    std::lock_guard lock(mutex_);
    kept_.erase(arn);
}

}  // namespace quoravin::services::events::service
