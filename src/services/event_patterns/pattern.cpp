/*
 * Turns pattern text into a tree of fields, nodes and matchers, then tests JSON events against
 * that tree. Reading starts in `EventPattern::parse`; `fields_of` and `node` call each other down
 * the nesting, and `matcher` reads each element of a leaf. Whatever is malformed is thrown as
 * PatternError while reading, so matching only answers true or false. Matching goes from
 * `all_fields` through `leaf_holds` to `Matcher::accepts_one`: fields are joined by "and", the
 * matchers of a leaf by "or". A missing member travels as a null pointer, which keeps it apart
 * from a JSON null.
 */
#include "services/event_patterns/pattern.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "models/json/reader.hpp"
#include "models/unicode_case.hpp"

namespace quoravin::services::event_patterns {

namespace {

using nlohmann::json;

bool plain(const json& value) {
    return value.is_null() || value.is_boolean() || value.is_number() || value.is_string();
}

// The unsigned test comes first because `is_number_integer` is also true for unsigned numbers, and
// one above the int64 range would not survive the signed read. Integers beyond 2^53 may round:
// 9007199254740993 becomes 9007199254740992.
double as_double(const json& number) {
    if (number.is_number_unsigned()) return static_cast<double>(number.get<std::uint64_t>());
    if (number.is_number_integer()) return static_cast<double>(number.get<std::int64_t>());
    return number.get<double>();
}

// A decimal floating-point number written whole (sign, digits, fraction, exponent; no blanks)
// that is finite; else nothing.
std::optional<double> decimal(std::string_view text) {
    std::size_t at = 0;
    auto digits = [&] {
        const auto start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at - start;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // Index just past an optional sign, 0 or 1. The number is later converted from here, and 1
    // also tells that `text[0]` is a sign.
    const auto sign = at;
    auto mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "", "."
    // and "e5" stop here. "inf" and "NaN" stop here too, before from_chars, which would take them.
    if (mantissa == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (digits() == 0) return std::nullopt;
    }
    // Anything left over refuses the text: "5 " stops at the blank, and "0x5" stops at the x after
    // reading 0.
    if (at != text.size()) return std::nullopt;
    double value = 0;
    // from_chars takes no "+"; the sign is put back by hand.
    const auto* first = text.data() + sign;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    // A well-formed number can still be out of range for a double: "1e999" passes the scan above
    // and is refused here.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return sign == 1 && text[0] == '-' ? -value : value;
}

// Declared ahead because `fields_of` and `node` call each other, one level of the pattern at a
// time.
Node node(const std::string& name, const json& value);

std::vector<Field> fields_of(const json& object) {
    std::vector<Field> fields;
    fields.reserve(object.size());
    // The reader keeps members in ascending byte order of their names.
    for (const auto& [name, value] : object.items()) fields.push_back({name, node(name, value)});
    return fields;
}

// `pair` points into the list's own storage, where the next element follows directly. `size` is 1
// when the list ends on a lone operator, and testing it first keeps `pair[1]` from being read past
// the end.
Comparison comparison(const json* pair, std::size_t size) {
    if (size != 2 || !pair[0].is_string() || !pair[1].is_number()) {
        throw PatternError("numeric comparisons are an operator followed by a number");
    }
    const auto& name = pair[0].get_ref<const std::string&>();
    Comparison::Operator op;
    if (name == "=") {
        op = Comparison::Operator::equal;
    } else if (name == "<") {
        op = Comparison::Operator::less;
    } else if (name == "<=") {
        op = Comparison::Operator::less_or_equal;
    } else if (name == ">") {
        op = Comparison::Operator::greater;
    } else if (name == ">=") {
        op = Comparison::Operator::greater_or_equal;
    } else {
        throw PatternError("Unrecognized numeric range operator: " + name);
    }
    return {op, as_double(pair[1])};
}

Matcher::Numeric numeric(const json& list) {
    // Rounded up so that a dangling operator counts as a pair: three elements give 2 and fail
    // later in `comparison`, while none gives 0 and five give 3, both refused by the count.
    const auto pairs = (list.size() + 1) / 2;
    if (pairs != 1 && pairs != 2) throw PatternError("numeric needs one or two comparisons");
    Matcher::Numeric result;
    for (std::size_t at = 0; at < list.size(); at += 2) {
        result.comparisons.push_back(
            comparison(&list[at], std::min<std::size_t>(2, list.size() - at)));
    }
    return result;
}

// The order of tests matters: once plain values and arrays are gone, the element is treated as an
// object with one operator. A known operator whose operand has the wrong type falls through to the
// last throw, so {"prefix": 5} is reported as "Unrecognized match type prefix".
Matcher matcher(const json& element) {
    if (plain(element)) return {Matcher::Exact{element}};
    if (element.is_array()) throw PatternError("Match values cannot be nested arrays");
    if (element.size() != 1) throw PatternError("A content filter must have exactly one operator");
    const auto& name = element.begin().key();
    const auto& operand = element.begin().value();
    if (name == "prefix" && operand.is_string())
        return {Matcher::Prefix{operand.get<std::string>()}};
    if (name == "suffix" && operand.is_string())
        return {Matcher::Suffix{operand.get<std::string>()}};
    // Lower-cased once here; `accepts_one` then lower-cases only the event's value, and must use
    // the same mapping for the two to meet.
    if (name == "equals-ignore-case" && operand.is_string()) {
        return {
            Matcher::EqualsIgnoreCase{models::lower_case(operand.get_ref<const std::string&>())}};
    }
    if (name == "anything-but") {
        if (operand.is_array()) {
            Matcher::AnythingBut but;
            for (const auto& value : operand) {
                if (!plain(value))
                    throw PatternError("anything-but lists must contain plain values");
                but.values.push_back(value);
            }
            return {std::move(but)};
        }
        if (operand.is_object()) {
            if (operand.size() != 1 || !operand.contains("prefix") ||
                !operand["prefix"].is_string()) {
                throw PatternError("anything-but only supports a nested prefix");
            }
            return {Matcher::AnythingButPrefix{operand["prefix"].get<std::string>()}};
        }
        // Arrays and objects have returned or thrown by now, so the operand is a plain value and
        // becomes a list of one.
        return {Matcher::AnythingBut{{operand}}};
    }
    if (name == "numeric" && operand.is_array()) return {numeric(operand)};
    if (name == "exists" && operand.is_boolean()) return {Matcher::Exists{operand.get<bool>()}};
    throw PatternError("Unrecognized match type " + name);
}

// `name` serves only the error message, which gives the innermost field: {"a": {"b": 5}} names b,
// without the path to it.
Node node(const std::string& name, const json& value) {
    Node result;
    if (value.is_array()) {
        result.matchers.reserve(value.size());
        for (const auto& element : value) result.matchers.push_back(matcher(element));
        return result;
    }
    if (value.is_object()) {
        result.nested = true;
        result.fields = fields_of(value);
        return result;
    }
    throw PatternError("Match value for '" + name + "' must be an array or an object");
}

// An empty `start` begins every text, so {"prefix": ""} accepts any string and its "anything-but"
// form accepts none.
bool starts_with(const std::string& text, const std::string& start) {
    return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

bool leaf_holds(const std::vector<Matcher>& matchers, const json* member, bool numeric_strings) {
    // For an absent member only {"exists": false} can hold; "anything-but" does not, even with an
    // empty list.
    if (member == nullptr) {
        for (const auto& each : matchers) {
            if (const auto* exists = std::get_if<Matcher::Exists>(&each.kind);
                exists != nullptr && !exists->present) {
                return true;
            }
        }
        return false;
    }
    for (const auto& each : matchers) {
        // "exists" is settled on the member as a whole, before arrays are opened. That is why
        // {"exists": true} holds for [], which has no element to offer.
        if (const auto* exists = std::get_if<Matcher::Exists>(&each.kind)) {
            if (exists->present) return true;
            continue;
        }
        if (member->is_array()) {
            // One accepted element is enough, for negative matchers too: {"anything-but": "x"}
            // holds for ["x", "y"] through "y". An empty array satisfies none of these matchers.
            for (const auto& element : *member) {
                if (each.accepts_one(element, numeric_strings)) return true;
            }
        } else if (each.accepts_one(*member, numeric_strings)) {
            return true;
        }
    }
    return false;
}

const json empty_object = json::object();

}  // namespace

bool Comparison::holds(double x) const {
    switch (op) {
        case Operator::equal:
            return x == operand;
        case Operator::less:
            return x < operand;
        case Operator::less_or_equal:
            return x <= operand;
        case Operator::greater:
            return x > operand;
        case Operator::greater_or_equal:
            return x >= operand;
    }
    return false;
}

// The pattern's type picks the comparison, with no conversion between types: 5 equals 5.0 but not
// "5", and true does not equal 1. An array or object as pattern equals nothing.
bool same(const json& pattern, const json& value) {
    if (pattern.is_number()) return value.is_number() && as_double(pattern) == as_double(value);
    if (pattern.is_null()) return value.is_null();
    if (pattern.is_boolean()) return value.is_boolean() && pattern.get<bool>() == value.get<bool>();
    if (pattern.is_string()) {
        return value.is_string() &&
               pattern.get_ref<const std::string&>() == value.get_ref<const std::string&>();
    }
    return false;
}

bool Matcher::accepts_one(const json& value, bool numeric_strings) const {
    return std::visit(
        [&](const auto& m) -> bool {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Exact>) {
                return same(m.value, value);
            } else if constexpr (std::is_same_v<M, Prefix>) {
                return value.is_string() &&
                       starts_with(value.get_ref<const std::string&>(), m.text);
            } else if constexpr (std::is_same_v<M, Suffix>) {
                if (!value.is_string()) return false;
                const auto& text = value.get_ref<const std::string&>();
                // The length test must come first, since the unsigned subtraction would wrap for a
                // text shorter than the suffix.
                return text.size() >= m.text.size() &&
                       text.compare(text.size() - m.text.size(), m.text.size(), m.text) == 0;
            } else if constexpr (std::is_same_v<M, EqualsIgnoreCase>) {
                return value.is_string() &&
                       models::lower_case(value.get_ref<const std::string&>()) == m.text;
            } else if constexpr (std::is_same_v<M, AnythingBut>) {
                for (const auto& each : m.values) {
                    if (same(each, value)) return false;
                }
                return true;
            } else if constexpr (std::is_same_v<M, AnythingButPrefix>) {
                // Unlike the plain "anything-but", which accepts values of other types, this form
                // wants a string: 5 is refused for the prefix "x".
                return value.is_string() &&
                       !starts_with(value.get_ref<const std::string&>(), m.text);
            } else if constexpr (std::is_same_v<M, Numeric>) {
                std::optional<double> x;
                if (value.is_number()) {
                    x = as_double(value);
                } else if (numeric_strings && value.is_string()) {
                    x = decimal(value.get_ref<const std::string&>());
                }
                // Empty when the value is neither a number nor a string that may be read as one,
                // so the matcher refuses it rather than comparing a default.
                if (!x) return false;
                for (const auto& comparison : m.comparisons) {
                    if (!comparison.holds(*x)) return false;
                }
                return true;
            } else {
                // Only Exists is left; `leaf_holds` deals with it before calling, and a value that
                // is here to be tested is present.
                return true;
            }
        },
        kind);
}

EventPattern EventPattern::parse(std::string_view text) {
    json document;
    try {
        document = models::json::parse(text);
    } catch (const models::json::SyntaxError& error) {
        // Rethrown as PatternError so that callers can handle a syntax error like any other
        // refused pattern.
        throw PatternError("Filter is not valid JSON: " + error.text());
    }
    if (!document.is_object()) throw PatternError("Filter is not an object");
    EventPattern pattern;
    pattern.fields_ = fields_of(document);
    return pattern;
}

bool EventPattern::matches(const json& event) const {
    return all_fields(fields_, event, numeric_strings);
}

// An empty field list holds for any value, which is how "{}" matches even 5. The recursion follows
// the pattern's fields, so parts of the event the pattern does not name are not visited.
bool all_fields(const std::vector<Field>& fields, const json& value, bool numeric_strings) {
    for (const auto& field : fields) {
        const json* member = nullptr;
        if (value.is_object()) {
            const auto found = value.find(field.name);
            if (found != value.end()) member = &*found;
        }
        // Leaves are settled before the null test below, because an absent member may still
        // satisfy {"exists": false}. A nested field needs its member: {"a": {"b": [{"exists":
        // false}]}} does not match {}.
        if (!field.node.nested) {
            if (!leaf_holds(field.node.matchers, member, numeric_strings)) return false;
            continue;
        }
        if (member == nullptr) return false;
        if (member->is_object()) {
            if (!all_fields(field.node.fields, *member, numeric_strings)) return false;
            continue;
        }
        if (!member->is_array()) return false;
        bool any = false;
        for (const auto& element : *member) {
            // A single element must satisfy all the nested fields; they cannot be gathered from
            // several. An element that is not an object counts as one without members, so {"d":
            // {"e": [{"exists": false}]}} matches {"d": [1]}.
            if (all_fields(field.node.fields, element.is_object() ? element : empty_object,
                           numeric_strings)) {
                any = true;
                break;
            }
        }
        if (!any) return false;
    }
    return true;
}

}  // namespace quoravin::services::event_patterns
