// RecordFilter: the FilterCriteria of a mapping as EventBridge event patterns, in the order of
// their texts, with numbers written as strings accepted by numeric matchers. A record passes
// when there are no patterns or one of them matches it. An immutable value, safe to share.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/event_patterns/pattern.hpp"

namespace quoravin::services::lambda::mappings::filter {

class RecordFilter {
  public:
    // Every text in order; any that does not read: "InvalidParameterValueException" (400)
    // "Invalid filter pattern definition." (the reader's own reason is not passed on).
    static RecordFilter parse(const std::vector<std::string>& texts);

    bool empty() const { return patterns_.empty(); }
    bool passes(const nlohmann::json& record) const;

  private:
    std::vector<services::event_patterns::EventPattern> patterns_;
};

}  // namespace quoravin::services::lambda::mappings::filter
