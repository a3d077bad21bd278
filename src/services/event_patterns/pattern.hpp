// Event patterns: the JSON documents that decide which events a rule receives (exact values,
// "prefix", "suffix", "equals-ignore-case", "anything-but", "numeric", "exists", nested objects),
// read once and matched against JSON values. Patterns are immutable values, safe to share between
// threads; parsing and matching are pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoravin::services::event_patterns {

// A pattern that does not read; `what()` is the reason, which callers wrap in their own error
// ("Event pattern is not valid. Reason: ...").
class PatternError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One side of a "numeric" matcher: an operator ("=", "<", "<=", ">", ">=") and its operand.
struct Comparison {
    enum class Operator { equal, less, less_or_equal, greater, greater_or_equal };
    Operator op;
    double operand;
    bool holds(double x) const;
};

// One element of a leaf array.
struct Matcher {
    struct Exact {
        nlohmann::json value;
    };
    struct Prefix {
        std::string text;
    };
    struct Suffix {
        std::string text;
    };
    // The operand, already lower-cased.
    struct EqualsIgnoreCase {
        std::string text;
    };
    struct AnythingBut {
        std::vector<nlohmann::json> values;
    };
    struct AnythingButPrefix {
        std::string text;
    };
    // One or two comparisons, all of which must hold.
    struct Numeric {
        std::vector<Comparison> comparisons;
    };
    struct Exists {
        bool present;
    };
    std::variant<Exact, Prefix, Suffix, EqualsIgnoreCase, AnythingBut, AnythingButPrefix, Numeric,
                 Exists>
        kind;

    // Whether this matcher accepts one value; `numeric_strings` lets numeric matchers read
    // strings that hold finite decimal numbers.
    bool accepts_one(const nlohmann::json& value, bool numeric_strings) const;
};

struct Field;

// The value of one field: a leaf (a JSON array of matchers, which are alternatives) or a nested
// object of fields.
struct Node {
    bool nested = false;
    std::vector<Matcher> matchers;  // a leaf's
    std::vector<Field> fields;      // a nested object's, in ascending byte order of names
};

struct Field {
    std::string name;
    Node node;
};

class EventPattern {
  public:
    // Reads pattern text. Throws PatternError with the reason; a document the JSON reader
    // refuses (its nesting bound included) gives "Filter is not valid JSON: <its message>".
    static EventPattern parse(std::string_view text);

    // The pattern's fields in ascending byte order of their names.
    const std::vector<Field>& fields() const { return fields_; }
    // Whether numeric matchers also accept strings that read as finite numbers (event source
    // filter criteria); false after `parse`.
    bool numeric_strings = false;

    // Whether the pattern matches `event`.
    bool matches(const nlohmann::json& event) const;

  private:
    std::vector<Field> fields_;
};

// Whether every field holds for `value` (a value that is not an object has no members).
// Matching descends only as deep as the fields' nesting.
bool all_fields(const std::vector<Field>& fields, const nlohmann::json& value,
                bool numeric_strings);

// The equality of exact values and "anything-but": numbers compare as doubles, other values when
// they have the same JSON type and are equal.
bool same(const nlohmann::json& pattern, const nlohmann::json& value);

}  // namespace quoravin::services::event_patterns
