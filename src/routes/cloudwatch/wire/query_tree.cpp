/*
 * Builds one JSON object from flat name and value pairs. read_query finds the operation, then
 * takes each parameter but Action and Version through three steps: query_path splits the name,
 * typed picks the value's JSON type from that path, and insert walks or creates the nodes down to
 * its place. A node starts as null and becomes a list or an object when a path first passes
 * through it. One slot count runs through all the insert calls of a request, so many short names
 * cannot together exceed the padding budget.
 */
#include "routes/cloudwatch/wire/query_tree.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "models/error.hpp"

namespace quoravin::routes::cloudwatch::wire {

namespace {

using nlohmann::json;

AwsError query_fault(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool any_of(std::string_view segment, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (segment == name) return true;
    }
    return false;
}

// lower has to be in lower case already. Folding covers ASCII letters and ignores the locale.
bool equals_folded(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Decimal floating-point text: sign, digits with an optional fraction, an optional exponent; or
// "inf", "infinity", "nan" in any case. Non-finite values come back as null.
std::optional<json> floating(std::string_view text) {
    // The result has three forms: nothing for text that is not a number, which typed then keeps as
    // text; null for a non-finite number; otherwise the number. The scan comes before strtod
    // because strtod would also accept hexadecimal digits and leading spaces.
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    if (equals_folded(rest, "inf") || equals_folded(rest, "infinity") ||
        equals_folded(rest, "nan")) {
        return json(nullptr);
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++digits;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++digits;
    }
    // "5." and ".5" have a digit and pass; "." has none.
    if (digits == 0) return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++exponent;
        if (exponent == 0) return std::nullopt;
    }
    if (i != rest.size()) return std::nullopt;
    // strtod needs a terminating NUL, which a view does not promise.
    const std::string copy(text);
    const double value = std::strtod(copy.c_str(), nullptr);
    // Well-formed text can still overflow: "1e400" becomes infinity and so null.
    if (!std::isfinite(value)) return json(nullptr);
    return json(value);
}

std::optional<std::int64_t> signed_integer(std::string_view text) {
    // from_chars accepts a minus but no plus, so the plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // Out-of-range text such as "9223372036854775808" sets the error, and "60.0" stops at the dot
    // before the end; both stay text.
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

// A list index segment: an unsigned decimal integer with an optional leading "+". Its value
// saturates, so an oversized index still reads as an index (and is refused as one).
std::optional<std::size_t> list_index(std::string_view segment) {
    if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
    if (segment.empty()) return std::nullopt;
    std::size_t value = 0;
    for (char c : segment) {
        if (!is_digit(c)) return std::nullopt;
        // Digits stop counting once the value passes 100800, so it can reach at most 100800 * 10 +
        // 9 = 1008009 and cannot overflow. The loop still runs on to check that the rest are
        // digits.
        if (value <= kMaxListIndex) value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

}  // namespace

std::vector<std::string> query_path(std::string_view name) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = name.find('.', start);
        // "MetricData.member.1.Value" gives "MetricData", "1", "Value". Empty segments, as in
        // "A..B", are kept.
        const auto segment = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (segment != "member") {
            // Checked before the append, so 16 segments fit and a 17th is refused; dropped
            // "member" segments do not count.
            if (out.size() == kMaxQueryDepth) throw query_fault("Query nesting limit exceeded");
            out.emplace_back(segment);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

json typed(const std::vector<std::string>& path, std::string_view text) {
    // A name that is just "member" has an empty path, on which back() below would be undefined.
    // insert then refuses it as a duplicate, because the root is already an object.
    if (path.empty()) return std::string(text);
    // This has to precede the numeric rules: the Value in "Dimensions.1.Value" stays text,
    // although "Value" elsewhere is read as a number.
    for (const auto& segment : path) {
        if (any_of(segment, {"Tags", "TagKeys", "OKActions", "Dimensions", "AlarmNames",
                             "AlarmActions", "DashboardNames", "InsufficientDataActions"})) {
            return std::string(text);
        }
    }
    const auto& last = path.back();
    if (any_of(last, {"Sum", "Value", "Minimum", "Maximum", "Threshold", "SampleCount"})) {
        if (auto number = floating(text)) return *number;
    } else {
        bool listed = false;
        for (const auto& segment : path) listed = listed || any_of(segment, {"Values", "Counts"});
        // all_of holds for an empty range, so an empty segment is ruled out separately.
        const bool numbered = !last.empty() && std::all_of(last.begin(), last.end(), is_digit);
        if (listed && numbered) {
            if (auto number = floating(text)) return *number;
        }
    }
    if (any_of(last, {"Period", "MaxRecords", "MaxDatapoints", "EvaluationPeriods",
                      "DatapointsToAlarm", "StorageResolution"})) {
        if (auto number = signed_integer(text)) return *number;
    }
    if (any_of(last, {"ReturnData", "ActionsEnabled", "IncludeLinkedAccounts"})) {
        if (text == "true") return true;
        if (text == "false") return false;
    }
    return std::string(text);
}

void insert(json& tree, const std::vector<std::string>& path, json value, std::size_t& slots) {
    json* node = &tree;
    for (const auto& segment : path) {
        if (auto index = list_index(segment)) {
            // Zero is refused here, which keeps the *index - 1 below from wrapping.
            if (*index < 1 || *index > kMaxListIndex) throw query_fault("Query list index");
            if (node->is_null()) *node = json::array();
            if (!node->is_array()) throw query_fault("Query shape conflict");
            if (node->size() < *index) {
                const auto added = *index - node->size();
                // slots never exceeds the budget, so the subtraction cannot wrap. Just the growth
                // is charged: index 3 in a list of one costs 2.
                if (added > kMaxListSlots - slots) throw query_fault("Query list index");
                slots += added;
                auto& list = node->get_ref<json::array_t&>();
                list.resize(*index);
            }
            // Taken after the resize, which may move the elements.
            node = &(*node)[*index - 1];
            continue;
        }
        if (node->is_null()) *node = json::object();
        if (!node->is_object()) throw query_fault("Query shape conflict");
        // Creates a missing member as null, which the next segment or the final value then fills.
        node = &(*node)[segment];
    }
    // Null means not yet given, so padding can be filled later, and a value that was itself stored
    // as null can be replaced.
    if (!node->is_null()) throw query_fault("Duplicate Query parameter");
    *node = std::move(value);
}

std::pair<std::string, json> read_query(const models::request::Pairs& parameters) {
    // Sought before any parameter is placed, so a missing Action is reported ahead of errors in
    // the other names.
    const auto action = std::find_if(parameters.begin(), parameters.end(),
                                     [](const auto& pair) { return pair.first == "Action"; });
    if (action == parameters.end()) throw AwsError::missing_parameter("Action");
    json input = json::object();
    std::size_t slots = 0;
    for (const auto& [name, value] : parameters) {
        // Skips every Action, so a second one is ignored and does not end up in the input.
        if (name == "Action" || name == "Version") continue;
        auto path = query_path(name);
        insert(input, path, typed(path, value), slots);
    }
    return {action->second, std::move(input)};
}

}  // namespace quoravin::routes::cloudwatch::wire
