// Text-level pieces of the policy engine: policy values read as texts, the wildcard matcher,
// request-context lookups and policy variables. Free functions and plain values; a compiled
// Pattern is immutable after building and safe to share between threads.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"

namespace quoravin::services::policy::matching {

// The request context: key to values (lookups ignore ASCII case).
using Context = models::authorization::ConditionContext;

// Names of absent context keys and unresolvable variables met during one decision.
using MissingSet = std::set<std::string>;

// Reads one policy value as a list of texts: a string, a boolean, a number or an array of them.
// Throws AwsError "InvalidInput" (400) for null, objects and nested values.
std::vector<std::string> strings(const nlohmann::json& value);

// A text decoded into Unicode scalar values, the unit that "?" consumes. Bytes that are not
// valid UTF-8 become units of their own that equal only the same byte.
std::u32string decode(std::string_view text, bool lower_case);

// A wildcard pattern: "*" stands for any run of units, "?" for exactly one, everything else is
// literal. Text appended with append_literal (a substituted variable value) has no wildcards.
class Pattern {
  public:
    Pattern() = default;
    Pattern(std::string_view text, bool ignore_case) { append_pattern(text, ignore_case); }

    void append_pattern(std::string_view text, bool ignore_case);
    void append_literal(std::string_view text, bool ignore_case);
    void append(const Pattern& other);
    void clear();

    // `value` must come from decode() with the same ignore-case flag as the pattern.
    bool matches(std::u32string_view value) const;
    // Over every value that begins with `prefix` (decoded likewise): whether some of them
    // match, and whether all of them do.
    bool matches_some_with(std::u32string_view prefix) const;
    bool matches_every_with(std::u32string_view prefix) const;

  private:
    std::u32string units_;
    bool wildcards_ = false;
};

// True when the whole of `value` matches `pattern`; with `ignore_case` both are lower-cased
// first (Unicode simple lower-casing). Iterative: time grows with the product of the lengths
// at worst, never exponentially.
bool wildcard(std::string_view pattern, std::string_view value, bool ignore_case);

// The values of the first key (in key order) equal to `key` under ASCII case folding, or null.
const std::vector<std::string>* context_value(const Context& context, std::string_view key);

// One policy variable, from the text between "${" and "}".
struct Variable {
    std::string name;
    std::optional<std::string> fallback;  // the default after the first comma, if any
};
Variable variable(std::string_view inner);

// True when `text` holds the start of a policy variable.
bool has_variables(std::string_view text);

// Replaces every variable of `text` with its single context value or its default. Gives
// nothing when a variable cannot be resolved (its name is then added to `missing`) or has no
// closing brace (nothing is added).
std::optional<std::string> expand(std::string_view text, const Context& context,
                                  MissingSet& missing);

// As expand(), building a pattern: the policy text keeps its wildcards, substituted values
// match literally.
std::optional<Pattern> expand_pattern(std::string_view text, bool ignore_case,
                                      const Context& context, MissingSet& missing);

// Adds the names of the variables in `text` to `keys`; stops at a "${" without a "}".
void variable_keys(std::string_view text, std::set<std::string>& keys);

// A policy text read once: its wildcard pieces are ready and its variables parsed, so that a
// request only looks the variables up.
class PatternText {
  public:
    PatternText(std::string_view text, bool ignore_case);

    // The pattern for this request, or null when a variable does not resolve (recorded in
    // `missing` as expand() records it). The result points into this object or into `scratch`,
    // which is overwritten.
    const Pattern* resolve(const Context& context, MissingSet& missing, Pattern& scratch) const;
    bool variables() const { return !pieces_.empty(); }
    // The pattern whatever the request, for a text without variables; else null.
    const Pattern* plain() const { return pieces_.empty() ? &tail_ : nullptr; }

  private:
    struct Piece {
        Pattern text;                   // policy text before the variable
        std::optional<Variable> value;  // none for a "${" that never closes
    };

    bool ignore_case_;
    std::vector<Piece> pieces_;  // empty when the text has no variable
    Pattern tail_;               // the text after the last variable, or the whole text
};

}  // namespace quoravin::services::policy::matching
