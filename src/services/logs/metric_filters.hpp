// Metric filters: the metric pattern (space-delimited fields or a filter pattern) with the values
// it extracts from a message, the four API operations, and the per-minute aggregates that
// ingestion builds for each filter of a group and queues as work items for delivery to the
// CloudWatch metric store. Patterns are values, safe to share once parsed; the handlers and the
// counting run under the Logs state lock on the call's change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/cloudwatch/sample.hpp"
#include "services/logs/book.hpp"
#include "services/logs/dispatch.hpp"
#include "services/logs/filter.hpp"

namespace quoravin::services::logs::metric_filters {

// Selector text ("$field", "$.a.b", "$") → extracted value.
using Extracted = std::map<std::string, nlohmann::json>;

class Pattern {
  public:
    // Throws AwsError: "UnsupportedOperationException" for fields or literals outside the
    // language, "InvalidParameterException" "Invalid space pattern", and Filter::parse's.
    static Pattern parse(std::string_view text);
    // The values of a matching message; none when it does not match.
    std::optional<Extracted> extract(std::string_view message) const;
    bool space_delimited() const { return !filter_; }
    bool has_field(std::string_view name) const;

  private:
    struct Field {
        std::string name;
        std::optional<std::string> literal;  // a trailing "*" matches by prefix
    };
    std::vector<Field> fields_;
    std::shared_ptr<const Filter> filter_;  // null for a space-delimited pattern
};

// Throws "InvalidParameterException" "Unknown space-delimited field selector" or "JSON selectors
// require $.field" for a selector the pattern cannot fill.
void validate_selector(std::string_view selector, const Pattern& pattern);

// The number of a JSON number, or of a text in decimal notation; none unless finite and at most
// 2^360 in magnitude.
std::optional<double> number_of(const nlohmann::json& value);
inline bool numeric(const nlohmann::json& value) { return number_of(value).has_value(); }

// The value extracted under exactly `selector`.
std::optional<nlohmann::json> value(const Extracted& extracted, std::string_view selector);

// Removes the metric filters of a group that is being deleted.
void remove_group_filters(Book::Change& change, const std::string& region,
                          const std::string& group);
// How many metric filters the group has.
std::size_t filter_count(const LogsState& state, std::string_view region, std::string_view group);

// Counts `events` (just stored in the group, ascending orders) for every metric filter of the
// group: each touches its minute's aggregate, and a counted event (or a minute already closed
// with its default) queues the aggregate as a work item. Throws the stored pattern's error and
// "InvalidParameterException" "Metric filter dimension cardinality quota exceeded".
void count_events(const Book& book, Book::Change& change, const std::string& region,
                  const std::string& group, const std::vector<models::logs::StoredLogEvent>& events);
// After an ingestion: prunes aggregates older than 15 days and refuses the ingestion when more
// than 10,000 work items wait ("ServiceUnavailableException").
void settle(const Book& book, Book::Change& change, std::int64_t now_ms);

// Closes the minutes that ended at least a minute before `now_s` without a counted event and
// whose transformation has a default value: each is marked queued and queued as a work item.
void close_minutes(const Book& book, Book::Change& change, std::int64_t now_s);

// The samples of a work item: one per series, or one of the default value for a closed minute.
// Throws "InvalidParameterException" "Corrupt metric work".
std::vector<models::cloudwatch::Sample> samples_of(const nlohmann::json& item);

}  // namespace quoravin::services::logs::metric_filters
