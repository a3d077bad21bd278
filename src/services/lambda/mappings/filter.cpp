/*
 * Compiles a mapping's filter texts into event patterns once, then tests records against them with
 * OR semantics: the first match decides.
 */
#include "services/lambda/mappings/filter.hpp"

#include "services/lambda/mappings/messages.hpp"

namespace quoravin::services::lambda::mappings::filter {

RecordFilter RecordFilter::parse(const std::vector<std::string>& texts) {
    RecordFilter filter;
    filter.patterns_.reserve(texts.size());
    for (const auto& text : texts) {
        try {
            auto pattern = services::event_patterns::EventPattern::parse(text);
            // Set on each pattern before it is stored, so that numeric matchers also accept
            // numbers written as strings.
            pattern.numeric_strings = true;
            filter.patterns_.push_back(std::move(pattern));
        } catch (const services::event_patterns::PatternError&) {
            // One unreadable text rejects the whole set; no partly built filter is returned.
            throw messages::invalid_parameter("Invalid filter pattern definition.");
        }
    }
    return filter;
}

bool RecordFilter::passes(const nlohmann::json& record) const {
    // No patterns means no filtering. Without this line the loop would find no match and drop
    // every record.
    if (patterns_.empty()) return true;
    for (const auto& pattern : patterns_) {
        if (pattern.matches(record)) return true;
    }
    return false;
}

}  // namespace quoravin::services::lambda::mappings::filter
