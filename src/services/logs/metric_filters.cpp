/*
 * Validates and stores metric filters, and turns ingested log events into per-minute aggregates
 * that wait in a work queue. Filters are keyed by region, group and name, so ordered prefix walks
 * find those of a group. count_events runs the parsed pattern of each filter over a batch, folds
 * the values into minute entries and queues the changed minutes. close_minutes later queues
 * minutes that are over, so that a default value can be reported, and samples_of turns a queued
 * minute into samples for the metric store. A filter's generation ties its minutes and its cached
 * pattern to one stored definition.
 */
#include "services/logs/metric_filters.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
#include "services/json_path/json_path.hpp"
#include "services/logs/names.hpp"
#include "services/logs/paging.hpp"

namespace quoravin::services::logs::metric_filters {

using models::logs::EntryPtr;
using models::logs::StoredLogEvent;
using nlohmann::json;

namespace {

constexpr std::size_t max_fields = 100;
// Checked when a new filter is added; replacing an existing one is not counted against it.
constexpr std::size_t filters_per_group = 100;
// Distinct dimension combinations one filter may produce between two puts of it, across its
// minutes together.
constexpr std::size_t max_series = 1000;
// Queued minutes allowed after an ingestion: exactly 10,000 still passes, 10,001 makes settle
// throw.
constexpr std::size_t max_work = 10'000;
constexpr std::size_t max_dimension_bytes = 1024;
// 15 days in seconds; settle removes minutes that started earlier than this before now.
constexpr std::int64_t minute_lifetime_s = 1'296'000;

AwsError ipe(std::string message) { return invalid_parameter(std::move(message)); }

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Accepts a letter or underscore, then letters, digits or underscores, in ASCII whatever the
// locale. "_id2" passes; "2id", "a-b" and the empty name do not.
bool field_name(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (!letter(name.front())) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Removes each run of quotes at both ends, not just one matching pair, so text made up of quotes
// alone becomes empty. The result is a view into the argument.
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// The tokens of a message: "quoted", [bracketed] (brackets kept) or runs of non-blanks.
std::vector<std::string_view> tokens(std::string_view message) {
    // The views point into the message, which must outlive them. For example, a "b c" [d e] gives
    // three tokens: a, then b c, then [d e].
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < message.size()) {
        if (blank(message[at])) {
            ++at;
            continue;
        }
        std::size_t end = std::string_view::npos;
        if (message[at] == '"') {
            const auto close = message.find('"', at + 1);
            if (close != std::string_view::npos) end = close + 1;
        } else if (message[at] == '[') {
            const auto close = message.find(']', at + 1);
            if (close != std::string_view::npos) end = close + 1;
        }
        // Reached for plain text and for an opening quote or bracket that is never closed; such a
        // token then ends at the next blank.
        if (end == std::string_view::npos) {
            end = at;
            while (end < message.size() && !blank(message[end])) ++end;
        }
        out.push_back(strip_quotes(message.substr(at, end - at)));
        at = end;
    }
    return out;
}

// Flattens parsed JSON into path and leaf pairs: {"a":{"b":1}} gives "$.a.b" with 1. The paths
// have the same form as the selectors, so a lookup is a plain map search.
void walk(Extracted& out, const std::string& path, const json& value) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) walk(out, path + "." + name, member);
        return;
    }
    // Arrays leave no entry, neither themselves nor their elements, so a selector that points at
    // one finds no value.
    if (value.is_array()) return;
    out[path] = value;
}

// The closing bar ends the group name: "r|app|" does not match the keys of a group named "app2",
// which a bare "r|app" would.
std::string prefix_of(std::string_view region, std::string_view group) {
    return std::string(region) + "|" + std::string(group) + "|";
}

// The group named by a text "logGroupName", checked: it exists here and is STANDARD. None when
// the member is absent or not text.
std::optional<std::string> resolved_group(const Call& call, const OptionalText& log_group_name) {
    const auto& given = *log_group_name;
    if (!given) return std::nullopt;
    const auto& name = *given;
    const auto& state = call.change.state();
    const auto region = state.regions.find(std::string(call.region));
    if (region == state.regions.end()) throw not_found();
    const auto group = region->second.find(name);
    if (group == region->second.end()) throw not_found();
    if (group->second->settings.group_class != "STANDARD") {
        throw ipe("Metric filters require STANDARD log groups");
    }
    return name;
}

// Drops members such as "_cardinality" and "_generation", which are bookkeeping of this code and
// must not show up in a listing.
json without_internal(const json& record) {
    json out = json::object();
    for (const auto& [name, value] : record.items()) {
        if (!name.starts_with("_")) out[name] = value;
    }
    return out;
}

// Returns a reference in both cases, to the record or to a static null, so the record must outlive
// its use. Callers test is_object() before relying on the members.
const json& first_transformation(const json& filter) {
    static const json null;
    const auto found = filter.find("metricTransformations");
    if (found == filter.end() || !found->is_array() || found->empty()) return null;
    return (*found)[0];
}

// The event's value for the transformation; none when it has no usable one.
std::optional<double> event_value(const json& transformation, const Extracted& extracted) {
    const auto found = transformation.find("metricValue");
    if (found == transformation.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    // A metricValue of "$.ms" takes the number from each event, while a constant such as "1" adds
    // the same amount for each matching event.
    if (text.starts_with("$")) {
        const auto taken = value(extracted, text);
        if (!taken) return std::nullopt;
        return number_of(*taken);
    }
    return number_of(*found);
}

// The series key of the event: [{"Name":…,"Value":…}, …] in dimension-name order; none when a
// dimension has no usable value.
std::optional<std::string> series_key(const json& transformation, const Extracted& extracted) {
    // Without dimensions the key is "[]", so such events share one series. The text is also the
    // storage format: samples_of parses it back into name and value pairs, so both must change
    // together.
    auto key = json::array();
    const auto dimensions = transformation.find("dimensions");
    if (dimensions != transformation.end() && dimensions->is_object()) {
        for (const auto& [name, selector] : dimensions->items()) {
            // One missing, empty or overlong value makes the whole event unusable; it is not
            // counted under the remaining dimensions.
            if (!selector.is_string()) return std::nullopt;
            const auto taken = value(extracted, selector.get_ref<const std::string&>());
            if (!taken) return std::nullopt;
            auto text = value_text(*taken);
            if (text.empty() || text.size() > max_dimension_bytes) return std::nullopt;
            json pair = json::object();
            pair["Name"] = name;
            pair["Value"] = std::move(text);
            key.push_back(std::move(pair));
        }
    }
    return key.dump();
}

// Gives each put of a filter a new identity, even when the definition is unchanged. Minute keys
// and cached patterns carry it, so nothing from the earlier definition is mixed in.
std::string now_generation(const Call& call) {
    if (call.ids == nullptr) {
        throw AwsError("InternalFailure", "CloudWatch Logs has no identifier source", 500);
    }
    return call.ids->uuid();
}

}  // namespace

// Text in square brackets becomes a list of fields; anything else goes to Filter::parse as given.
// So "[ip, code = 4*]" yields a field ip without a literal and a field code with the literal "4*".
Pattern Pattern::parse(std::string_view text) {
    const auto trimmed = models::utf8::trim_white_space(text);
    Pattern pattern;
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
        pattern.filter_ = std::make_shared<const Filter>(Filter::parse(text));
        return pattern;
    }
    const auto inner = trimmed.substr(1, trimmed.size() - 2);
    std::set<std::string, std::less<>> names;
    std::size_t at = 0;
    for (;;) {
        const auto comma = inner.find(',', at);
        // After the last comma the length is npos, which takes the rest of the text.
        const auto piece = models::utf8::trim_white_space(
            inner.substr(at, comma == std::string_view::npos ? comma : comma - at));
        Field field;
        const auto equals = piece.find('=');
        field.name = std::string(models::utf8::trim_white_space(piece.substr(0, equals)));
        // Names become map keys in extract, so a repeated one would overwrite the earlier value.
        // An empty piece fails here as well, as in "[a,,b]" or "[]".
        if (!field_name(field.name) || names.contains(field.name)) {
            throw unsupported_operation("Space patterns support [field, field = literal*] only");
        }
        names.insert(field.name);
        if (equals != std::string_view::npos) {
            const auto literal =
                strip_quotes(models::utf8::trim_white_space(piece.substr(equals + 1)));
            // A star may stand only at the very end: "4*" is accepted, while "*4", "4*4" and "4**"
            // are refused. extract relies on this when it cuts off the last character to get the
            // prefix.
            const auto star = literal.find('*');
            if (literal.empty() || literal.ends_with("**") ||
                (star != std::string_view::npos && star != literal.size() - 1)) {
                throw unsupported_operation(
                    "Only literal or trailing-prefix wildcards are supported");
            }
            field.literal = std::string(literal);
        }
        pattern.fields_.push_back(std::move(field));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    if (pattern.fields_.empty() || pattern.fields_.size() > max_fields) {
        throw ipe("Invalid space pattern");
    }
    return pattern;
}

bool Pattern::has_field(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& field) { return field.name == name; });
}

// None means that the message does not match; an empty map means that it matches but offers no
// values. Callers must keep the two apart.
std::optional<Extracted> Pattern::extract(std::string_view message) const {
    Extracted out;
    if (filter_) {
        if (!filter_->matches(message)) return std::nullopt;
        json parsed;
        try {
            parsed = models::json::parse(message);
        } catch (const std::exception&) {
            // A matching message that is not JSON still counts as a match. A constant metric value
            // can be recorded for it, while selectors find nothing.
            return out;
        }
        walk(out, "$", parsed);
        return out;
    }
    const auto found = tokens(message);
    // Tokens and fields pair up by position, so one token too many or too few is a mismatch rather
    // than a partial result.
    if (found.size() != fields_.size()) return std::nullopt;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (const auto& literal = fields_[i].literal) {
            // "4*" is compared as the prefix "4" and so matches "404". A lone "*" has an empty
            // prefix and matches any token.
            if (literal->ends_with('*')) {
                if (!found[i].starts_with(
                        std::string_view(*literal).substr(0, literal->size() - 1))) {
                    return std::nullopt;
                }
            } else if (found[i] != *literal) {
                return std::nullopt;
            }
        }
        // The key keeps the "$" so that it equals the selector text, "$code" for the field code.
        // Values are stored as text, and number_of converts them when a number is needed.
        out["$" + fields_[i].name] = std::string(found[i]);
    }
    return out;
}

// Runs when a filter is put, so that a selector the pattern can never fill is refused before
// events arrive. Bracketed patterns accept "$" plus one of their own field names; the others need
// a dotted path such as "$.a.b".
void validate_selector(std::string_view selector, const Pattern& pattern) {
    if (pattern.space_delimited()) {
        if (!selector.starts_with("$") || !pattern.has_field(selector.substr(1))) {
            throw ipe("Unknown space-delimited field selector");
        }
        return;
    }
    const auto refused = [] { return ipe("JSON selectors require $.field"); };
    if (!selector.starts_with("$.")) throw refused();
    std::size_t at = 2;
    for (;;) {
        const auto dot = selector.find('.', at);
        // Checks one segment between dots per turn. A trailing or doubled dot yields an empty
        // segment, which field_name refuses, and brackets are refused too because walk makes no
        // paths into arrays.
        if (!field_name(selector.substr(at, dot == std::string_view::npos ? dot : dot - at))) {
            throw refused();
        }
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    try {
        json_path::JsonPath::parse(selector);
    } catch (const json_path::Error&) {
        throw refused();
    }
}

// Reads a JSON number or a text that is a number as a whole; any other type gives none. "1e3"
// gives 1000, while "12ms" gives none.
std::optional<double> number_of(const json& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        std::string_view text = value.get_ref<const std::string&>();
        // from_chars does not take a leading plus, so one is removed first: "+5" reads as 5. A
        // second sign is refused, or "+-5" would pass as -5.
        if (text.starts_with('+')) {
            text.remove_prefix(1);
            if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
        }
        const auto* end = text.data() + text.size();
        const auto read = std::from_chars(text.data(), end, number);
        // Text left over after the number means refusal. Empty text gets past this test, since
        // nothing is left over, and is caught by the error code below.
        if (read.ptr != end) return std::nullopt;
        if (read.ec == std::errc::result_out_of_range) {
            // Below the smallest double it reads as zero (or nearly); above the largest, as
            // infinity, which the bound refuses. The process keeps the "C" locale.
            number = std::strtod(std::string(text).c_str(), nullptr);
        } else if (read.ec != std::errc()) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // Values must lie within plus or minus 2 to the power of 360, the ends included. The finite
    // test also refuses "nan" and "inf", which from_chars can read.
    static const double bound = std::ldexp(1.0, 360);
    if (!std::isfinite(number) || std::fabs(number) > bound) return std::nullopt;
    return number;
}

// The selector is compared with the stored paths as text and is not evaluated. A JSON null in the
// event comes back as a present null value, not as none.
std::optional<json> value(const Extracted& extracted, std::string_view selector) {
    const auto found = extracted.find(std::string(selector));
    if (found == extracted.end()) return std::nullopt;
    return found->second;
}

// Creates or fully replaces a filter. The checks come first and the entry is put last, so a throw
// on the way leaves the stored filter as it was.
nlohmann::json put_metric_filter(Call& call, const PutMetricFilter& input) {
    const auto group = resolved_group(call, input.log_group_name);
    if (!group) throw ipe("logGroupName");
    const auto& name = *input.filter_name;
    const auto& pattern_text = *input.filter_pattern;
    const auto pattern = Pattern::parse(pattern_text);
    if (input.transformed_options) {
        throw unsupported_operation("Transformed/system log options are not supported");
    }
    const auto& transformation = *input.metric_transformation;
    const auto& space = *transformation.metric_namespace;
    const auto& metric = *transformation.metric_name;
    const auto& metric_value = *transformation.metric_value;
    // Text starting with "$" must name something the pattern can supply; the rest must already be
    // a number, as it will be used unchanged for each event.
    if (!metric_value.empty() && metric_value.starts_with("$")) {
        validate_selector(metric_value, pattern);
    } else if (!numeric(json(metric_value))) {
        throw ipe("metricValue must be a numeric constant or field selector");
    }
    const auto& dimensions = *transformation.dimensions;
    if (dimensions) {
        for (const auto& dimension : *dimensions) validate_selector(*dimension.selector, pattern);
    }
    if (const auto& fallback = transformation.default_value) {
        // A default is reported for a minute without series, where no event supplies dimension
        // values, so it cannot be combined with dimensions. An empty dimensions object is
        // accepted.
        if (!numeric(*fallback) || (dimensions && !dimensions->empty())) {
            throw ipe("defaultValue must be numeric and cannot have dimensions");
        }
    }
    // Tries namespace, name and unit on the metric side with a probe datum of value 0. If the
    // check throws, the filter is not stored.
    if (call.check_metric != nullptr && *call.check_metric) {
        const auto& unit = transformation.unit;
        json datum = {{"MetricName", metric}, {"Value", 0}};
        datum["Unit"] = unit ? *unit : json("None");
        (*call.check_metric)(call.region, json{{"Namespace", space}, {"MetricData", {datum}}});
    }
    const auto key = prefix_of(call.region, *group) + name;
    const auto& filters = call.change.state().metric_filters;
    // Replacing a filter adds none, so it stays possible in a group that already has 100. The walk
    // starts at the first key with the prefix and stops at the first without it.
    if (!filters.contains(key)) {
        const auto prefix = prefix_of(call.region, *group);
        std::size_t count = 0;
        for (auto it = filters.lower_bound(prefix);
             it != filters.end() && it->first.starts_with(prefix); ++it) {
            ++count;
        }
        if (count >= filters_per_group) throw ipe("100 metric filters per group");
    }
    // A replacement starts with an empty series list and a new generation. Minutes recorded under
    // the old generation keep their own copy of the old transformation and can still be reported.
    json record = {{"_cardinality", json::array()},
                   {"_generation", now_generation(call)},
                   {"creationTime", call.now},
                   {"filterName", name},
                   {"filterPattern", pattern_text},
                   {"logGroupName", *group},
                   {"metricTransformations", input.metric_transformations}};
    call.change.put_entry(EntryMap::metric_filter, key,
                          std::make_shared<const json>(std::move(record)));
    return json::object();
}

nlohmann::json describe_metric_filters(Call& call, const DescribeMetricFilters& input) {
    const auto group = resolved_group(call, input.log_group_name);
    std::optional<std::string> prefix;
    if (input.filter_name_prefix.given) {
        // A prefix that was given but is no text becomes a single NUL character. It then selects
        // only names that begin with NUL, instead of being treated as absent and selecting them
        // all.
        prefix = input.filter_name_prefix.text.value_or(std::string(1, '\0'));
    }
    const auto& metric_name = input.metric_name;
    const auto& metric_space = input.metric_namespace;
    std::vector<const json*> items;
    // The filters of the region, or of the group when one is named.
    const auto within = group ? prefix_of(call.region, *group) : std::string(call.region) + "|";
    const auto& filters = call.change.state().metric_filters;
    for (auto it = filters.lower_bound(within);
         it != filters.end() && it->first.starts_with(within); ++it) {
        const auto& record = *it->second;
        if (prefix && !record.value("filterName", "").starts_with(*prefix)) continue;
        const auto& transformation = first_transformation(record);
        // A wanted value that is no text matches none: a stored one always is.
        const auto same = [&](const Selector& wanted, const char* member) {
            if (!wanted.given) return true;
            const auto found =
                transformation.is_object() ? transformation.find(member) : transformation.end();
            return transformation.is_object() && found != transformation.end() && wanted.text &&
                   *found == *wanted.text;
        };
        if (!same(metric_name, "metricName") || !same(metric_space, "metricNamespace")) continue;
        // Pointers avoid copying the records, but they point into the current state, so nothing
        // may change the filters before the page is built.
        items.push_back(&record);
    }
    return list_page(
        items.size(), [&](std::size_t index) { return without_internal(*items[index]); },
        input.page, scope(call.region, "DescribeMetricFilters", selecting(input)), "metricFilters",
        50, call.now);
}

// Removes the filter entry alone. Minutes and queued work it already produced stay, since they
// hold what samples_of needs.
nlohmann::json delete_metric_filter(Call& call, const DeleteMetricFilter& input) {
    const auto group = resolved_group(call, input.log_group_name);
    if (!group) throw ipe("logGroupName");
    const auto& name = *input.filter_name;
    const auto key = prefix_of(call.region, *group) + name;
    if (!call.change.state().metric_filters.contains(key)) throw not_found();
    call.change.put_entry(EntryMap::metric_filter, key, nullptr);
    return json::object();
}

// Runs the same parse and extract as ingestion but touches no stored state, so a pattern can be
// tried before a filter exists.
nlohmann::json test_metric_filter(const TestMetricFilter& input) {
    const auto pattern = Pattern::parse(*input.filter_pattern);
    auto matches = json::array();
    std::size_t number = 0;
    for (const auto& message : *input.log_event_messages) {
        if (const auto extracted = pattern.extract(message)) {
            json values = json::object();
            for (const auto& [selector, each] : *extracted) values[selector] = value_text(each);
            matches.push_back({{"eventMessage", message},
                               {"eventNumber", number},
                               {"extractedValues", std::move(values)}});
        }
        // Counts unmatched messages too, so eventNumber is the position in the input, from 0. If
        // the second of three messages does not match, the results carry 0 and 2.
        ++number;
    }
    return {{"matches", std::move(matches)}};
}

void remove_group_filters(Book::Change& change, const std::string& region,
                          const std::string& group) {
    const auto prefix = prefix_of(region, group);
    // The keys are collected first, because removing entries during the walk could invalidate the
    // iterator.
    std::vector<std::string> keys;
    const auto& filters = change.state().metric_filters;
    for (auto it = filters.lower_bound(prefix);
         it != filters.end() && it->first.starts_with(prefix); ++it) {
        keys.push_back(it->first);
    }
    for (const auto& key : keys) change.put_entry(EntryMap::metric_filter, key, nullptr);
}

std::size_t filter_count(const LogsState& state, std::string_view region, std::string_view group) {
    const auto prefix = prefix_of(region, group);
    std::size_t count = 0;
    for (auto it = state.metric_filters.lower_bound(prefix);
         it != state.metric_filters.end() && it->first.starts_with(prefix); ++it) {
        ++count;
    }
    return count;
}

// Adds a batch of events of one group to the minutes of each of its filters. Results are put per
// filter after its whole batch is counted, so a quota error leaves that filter's own entries in
// the change untouched.
void count_events(const Book& book, Book::Change& change, const std::string& region,
                  const std::string& group, const std::vector<StoredLogEvent>& events) {
    const auto prefix = prefix_of(region, group);
    const auto& filters = change.state().metric_filters;
    auto first = filters.lower_bound(prefix);
    if (events.empty() || first == filters.end() || !first->first.starts_with(prefix)) return;
    // The filters as they were before the events (a copy of pointers).
    std::vector<std::pair<std::string, EntryPtr>> applied;
    for (auto it = first; it != filters.end() && it->first.starts_with(prefix); ++it) {
        applied.emplace_back(it->first, it->second);
    }
    for (const auto& [key, record] : applied) {
        const auto generation = record->value("_generation", "");
        // The parsed pattern is reused between batches. The generation is part of the lookup, so a
        // filter replaced under the same name does not get the old pattern.
        auto pattern = book.metrics().pattern(key, generation);
        if (!pattern) {
            pattern =
                std::make_shared<const Pattern>(Pattern::parse(record->value("filterPattern", "")));
            book.metrics().keep_pattern(key, generation, pattern);
        }
        const auto& transformation = first_transformation(*record);
        // The minutes this batch touched, as they end up, and whether each is to be queued.
        std::map<std::string, std::pair<json, bool>> touched;
        std::vector<std::string> new_series;
        std::set<std::string> seen_new;
        const auto* counted = book.metrics().counted_series(key);
        const auto listed = record->find("_cardinality");
        const auto stored_series =
            listed != record->end() && listed->is_array() ? listed->size() : std::size_t{0};
        // The book's set follows the installed record; one that an earlier ingestion of this
        // change extended is read from its list.
        std::set<std::string> current;
        // Differing sizes show that the book's set is behind or ahead of this record. If the book
        // has 3 series and the record lists 5, the 5 are read from the list; with equal sizes the
        // copy is avoided.
        if (stored_series != (counted == nullptr ? 0 : counted->size())) {
            if (stored_series > 0) {
                for (const auto& each : *listed) {
                    if (each.is_string()) current.insert(each.get<std::string>());
                }
            }
            counted = &current;
        }
        for (const auto& event : events) {
            const auto extracted = pattern->extract(event.message());
            // Rounds down to the start of the minute and turns milliseconds into seconds: 61,000
            // gives 60. Plain division rounds towards zero and would put -1 into minute 0, so
            // negative times are handled apart and -1 gives -60.
            const auto minute = (event.timestamp >= 0 ? event.timestamp / 60'000
                                                      : -((-event.timestamp + 59'999) / 60'000)) *
                                60;
            const auto minute_key = "logs:" + generation + ":" + std::to_string(minute);
            auto slot = touched.find(minute_key);
            if (slot == touched.end()) {
                const auto& minutes = change.state().metric_minutes;
                const auto stored = minutes.find(minute_key);
                // Continues from the minute as stored so far, so later batches add to its totals.
                // A new minute takes a copy of the transformation, which lets it be reported after
                // the filter is changed or deleted.
                json aggregate =
                    stored != minutes.end()
                        ? *stored->second
                        : json{{"defaultQueued", false}, {"region", region},
                               {"revision", 0},          {"series", json::object()},
                               {"timestamp", minute},    {"transformation", transformation}};
                slot =
                    touched.emplace(minute_key, std::make_pair(std::move(aggregate), false)).first;
            }
            auto& [aggregate, queue] = slot->second;
            // Set even for events that do not match. After the batch it holds the order of the
            // last event in this minute, and the drain passes it on with the samples.
            aggregate["revision"] = event.order;
            std::optional<double> number;
            std::optional<std::string> series;
            if (extracted && transformation.is_object()) {
                number = event_value(transformation, *extracted);
                if (number) series = series_key(transformation, *extracted);
            }
            if (number && series) {
                auto& sets = aggregate["series"];
                if (!sets.is_object()) sets = json::object();
                const auto found = sets.find(*series);
                if (found != sets.end() && found->is_object()) {
                    auto& set = *found;
                    // Folds the value into the running totals: 3 followed by 5 gives SampleCount
                    // 2, Sum 8, Minimum 3 and Maximum 5.
                    set["SampleCount"] = set.value("SampleCount", 0.0) + 1.0;
                    set["Sum"] = set.value("Sum", 0.0) + *number;
                    set["Minimum"] = std::min(set.value("Minimum", *number), *number);
                    set["Maximum"] = std::max(set.value("Maximum", *number), *number);
                } else {
                    sets[*series] = {{"Maximum", *number},
                                     {"Minimum", *number},
                                     {"SampleCount", 1.0},
                                     {"Sum", *number}};
                }
                // A series counts as new once per filter, not once per minute. seen_new covers
                // those met earlier in this batch, which the stored set does not hold yet.
                if ((counted == nullptr || !counted->contains(*series)) &&
                    !seen_new.contains(*series)) {
                    // With 998 stored series, two new ones are accepted and the third throws.
                    if (stored_series + new_series.size() >= max_series) {
                        throw ipe("Metric filter dimension cardinality quota exceeded");
                    }
                    seen_new.insert(*series);
                    new_series.push_back(*series);
                }
                queue = true;
            } else if (aggregate.value("defaultQueued", false)) {
                queue = true;
            }
        }
        for (auto& [minute_key, outcome] : touched) {
            auto stored = std::make_shared<const json>(std::move(outcome.first));
            change.put_entry(EntryMap::metric_minute, minute_key, stored);
            // Work has the same key as its minute, so a newer aggregate replaces one still
            // waiting. It holds the whole minute rather than a difference. Minutes without a
            // usable value are stored but not queued here.
            if (outcome.second) change.put_entry(EntryMap::metric_work, minute_key, stored);
        }
        if (!new_series.empty()) {
            // The record is copied because stored entries are immutable and may be shared. Its
            // generation stays the same, so the cached pattern and the minute keys remain valid.
            auto updated = *record;
            auto& list = updated["_cardinality"];
            if (!list.is_array()) list = json::array();
            for (auto& series : new_series) list.push_back(std::move(series));
            change.put_entry(EntryMap::metric_filter, key,
                             std::make_shared<const json>(std::move(updated)));
        }
    }
}

// Removes expired minutes and then checks the size of the queue. It must follow count_events
// within the change, or the work that call queues is not measured.
void settle(const Book& book, Book::Change& change, std::int64_t now_ms) {
    const auto cutoff = now_ms / 1000 - minute_lifetime_s;
    std::vector<std::string> old;
    for (const auto& [minute, key] : book.metrics().minutes_by_time()) {
        // Minutes come in time order, so the first one young enough ends the search. A minute
        // exactly at the cutoff is kept.
        if (minute >= cutoff) break;
        old.push_back(key);
    }
    for (const auto& key : old) change.put_entry(EntryMap::metric_minute, key, nullptr);
    if (change.state().metric_work.size() > max_work) {
        throw AwsError::client("ServiceUnavailableException",
                               "Metric outbox is full; ingestion was not committed");
    }
}

// Marks minutes that are over and queues them, so that one without any series can still report the
// default value.
void close_minutes(const Book& book, Book::Change& change, std::int64_t now_s) {
    std::vector<std::string> due;
    for (const auto& [minute, key] : book.metrics().closable_minutes()) {
        // A minute is due once its 60 seconds have passed: the one starting at 120 is left alone
        // at 179 and closed at 180.
        if (now_s - 60 < minute) break;
        due.push_back(key);
    }
    for (const auto& key : due) {
        const auto& minutes = change.state().metric_minutes;
        const auto found = minutes.find(key);
        if (found == minutes.end()) continue;
        auto closed = *found->second;
        closed["defaultQueued"] = true;
        auto stored = std::make_shared<const json>(std::move(closed));
        // Both entries get the same content. The flag in the stored minute is what makes
        // count_events queue it again for late events without a value.
        change.put_entry(EntryMap::metric_minute, key, stored);
        change.put_entry(EntryMap::metric_work, key, stored);
    }
}

// Gives one sample per series, or a single default sample for a closed minute without series, or
// none. An empty result is not an error: the drain still passes it to the writer with its source
// and revision.
std::vector<models::cloudwatch::Sample> samples_of(const json& item) {
    const auto corrupt = [] { return ipe("Corrupt metric work"); };
    if (!item.is_object()) throw corrupt();
    // Both branches yield a temporary json, whose life the reference extends to the end of the
    // function.
    const auto& transformation =
        item.contains("transformation") ? item.at("transformation") : json();
    models::cloudwatch::Sample base;
    base.region = item.value("region", "");
    if (transformation.is_object()) {
        base.namespace_ = transformation.value("metricNamespace", "");
        base.name = transformation.value("metricName", "");
        const auto unit = transformation.find("unit");
        base.unit =
            unit != transformation.end() && unit->is_string() ? unit->get<std::string>() : "None";
    } else {
        base.unit = "None";
    }
    const auto stamp = item.find("timestamp");
    base.timestamp =
        stamp != item.end() && stamp->is_number_integer() ? stamp->get<std::int64_t>() : 0;
    std::vector<models::cloudwatch::Sample> samples;
    const auto series = item.find("series");
    // Once a minute has a series the default is left out, even if the minute is closed.
    if (series != item.end() && series->is_object() && !series->empty()) {
        for (const auto& [key, set] : series->items()) {
            auto sample = base;
            json pairs;
            try {
                pairs = models::json::parse(key);
            } catch (const std::exception&) {
                throw corrupt();
            }
            // Keys are written by series_key, so anything other than an array of Name and Value
            // texts means a damaged item. It is refused as a whole instead of being reported in
            // part.
            if (!pairs.is_array() || !set.is_object()) throw corrupt();
            for (const auto& pair : pairs) {
                if (!pair.is_object() || !pair.contains("Name") || !pair.contains("Value") ||
                    !pair["Name"].is_string() || !pair["Value"].is_string()) {
                    throw corrupt();
                }
                sample.dimensions.emplace_back(pair["Name"].get<std::string>(),
                                               pair["Value"].get<std::string>());
            }
            std::sort(sample.dimensions.begin(), sample.dimensions.end());
            // The order is count, sum, minimum, maximum, the same as for the default sample below.
            sample.aggregate = {set.value("SampleCount", 0.0), set.value("Sum", 0.0),
                                set.value("Minimum", 0.0), set.value("Maximum", 0.0)};
            samples.push_back(std::move(sample));
        }
        return samples;
    }
    if (item.value("defaultQueued", false) && transformation.is_object() &&
        transformation.contains("defaultValue")) {
        // The default counts as one observation: 5 gives count 1 and 5 for sum, minimum and
        // maximum. A default that number_of cannot read yields no sample.
        if (const auto number = number_of(transformation.at("defaultValue"))) {
            auto sample = base;
            sample.aggregate = {1, *number, *number, *number};
            samples.push_back(std::move(sample));
        }
    }
    return samples;
}

}  // namespace quoravin::services::logs::metric_filters

namespace quoravin::services::logs {

// The type of the input selects the operation among these overloads, which just forward to the
// functions above.
nlohmann::json run(Call& call, const PutMetricFilter& input) {
    return metric_filters::put_metric_filter(call, input);
}
nlohmann::json run(Call& call, const DeleteMetricFilter& input) {
    return metric_filters::delete_metric_filter(call, input);
}
nlohmann::json run(Call& call, const DescribeMetricFilters& input) {
    return metric_filters::describe_metric_filters(call, input);
}
// Takes no Call by name because the test depends on its input alone.
nlohmann::json run(Call&, const TestMetricFilter& input) {
    return metric_filters::test_metric_filter(input);
}

}  // namespace quoravin::services::logs
