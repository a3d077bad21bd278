/*
 * Evaluates the Condition element of a policy statement. The Condition constructor parses operator
 * names and prepares each condition value once, as a number, date, network, bytes or pattern;
 * values holding policy variables keep their text or a template until a request supplies the
 * context. `matches` then runs each key through key_matches, which expands variables, settles
 * absent keys and the qualifier, and leaves single values to compare_operands. Negation is applied
 * in one place, at the end of compare_operands, so the comparison helpers answer the positive
 * question. Keys the context lacks are collected in `missing` along the way.
 */
#include "services/policy/conditions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"

namespace quoravin::services::policy::conditions {
namespace {

// The rows must stand in the order of the Base enumerators, because base_name uses the enumerator
// as the index. A new operator needs its row at the matching position.
constexpr std::pair<std::string_view, Base> kBases[] = {
    {"StringEquals", Base::StringEquals},
    {"StringNotEquals", Base::StringNotEquals},
    {"StringEqualsIgnoreCase", Base::StringEqualsIgnoreCase},
    {"StringNotEqualsIgnoreCase", Base::StringNotEqualsIgnoreCase},
    {"StringLike", Base::StringLike},
    {"StringNotLike", Base::StringNotLike},
    {"NumericEquals", Base::NumericEquals},
    {"NumericNotEquals", Base::NumericNotEquals},
    {"NumericLessThan", Base::NumericLessThan},
    {"NumericLessThanEquals", Base::NumericLessThanEquals},
    {"NumericGreaterThan", Base::NumericGreaterThan},
    {"NumericGreaterThanEquals", Base::NumericGreaterThanEquals},
    {"DateEquals", Base::DateEquals},
    {"DateNotEquals", Base::DateNotEquals},
    {"DateLessThan", Base::DateLessThan},
    {"DateLessThanEquals", Base::DateLessThanEquals},
    {"DateGreaterThan", Base::DateGreaterThan},
    {"DateGreaterThanEquals", Base::DateGreaterThanEquals},
    {"Bool", Base::Bool},
    {"BinaryEquals", Base::BinaryEquals},
    {"IpAddress", Base::IpAddress},
    {"NotIpAddress", Base::NotIpAddress},
    {"ArnEquals", Base::ArnEquals},
    {"ArnLike", Base::ArnLike},
    {"ArnNotEquals", Base::ArnNotEquals},
    {"ArnNotLike", Base::ArnNotLike},
    {"Null", Base::Null},
};

bool numeric(Base base) {
    // This and the next test compare enumerator positions, so the numeric and the date operators
    // must each stay together in the enum, with these as first and last.
    return base >= Base::NumericEquals && base <= Base::NumericGreaterThanEquals;
}
bool dated(Base base) { return base >= Base::DateEquals && base <= Base::DateGreaterThanEquals; }
bool addressed(Base base) { return base == Base::IpAddress || base == Base::NotIpAddress; }
// ArnEquals and ArnNotEquals are matched as patterns just like ArnLike and ArnNotLike, whereas
// StringEquals compares plain text.
bool patterned(Base base) {
    return base == Base::StringLike || base == Base::StringNotLike ||
           (base >= Base::ArnEquals && base <= Base::ArnNotLike);
}

AwsError invalid(std::string message) {
    return AwsError::client("InvalidInput", std::move(message));
}

bool digit(char c) { return c >= '0' && c <= '9'; }

bool ascii_equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Only ASCII letters fold, whatever the locale: 'A' (65) + 32 is 'a' (97). Bytes of other
    // characters must be equal.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// For a number text out of double's range: whether it is too large rather than too small,
// from the position of its first significant digit relative to the decimal point.
bool overflows(std::string_view text) {
    // Expects text that already has the form `number` checks. For "1e400" the digit before the
    // point gives 1, plus 400 is 401, so too large. For "0.001e-400" the two zeros after the point
    // give -2, minus 400 is -402, so too small.
    long long magnitude = 0;
    bool seen_point = false;
    bool significant = false;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
        if (text[at] == '.') {
            seen_point = true;
        } else if (!significant && text[at] == '0') {
            if (seen_point) --magnitude;
        } else {
            significant = true;
            if (!seen_point) ++magnitude;
        }
    }
    long long exponent = 0;
    bool negative = false;
    if (at < text.size()) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
        // The cap keeps an exponent with very many digits from overflowing the integer; 100000 is
        // already far beyond the range of double.
        for (; at < text.size(); ++at)
            exponent = std::min(exponent * 10 + (text[at] - '0'), 100000LL);
    }
    return magnitude + (negative ? -exponent : exponent) > 0;
}

// Whether a value suits its operator when a policy is read.
bool suits(Base base, std::string_view text) {
    if (numeric(base)) return number(text).has_value();
    if (dated(base)) return date(text).has_value();
    if (addressed(base)) return network(text).has_value();
    if (base == Base::Bool || base == Base::Null) return text == "true" || text == "false";
    // Other operators take any text. A BinaryEquals value that does not decode is accepted here
    // and later matches nothing.
    return true;
}

}  // namespace

std::string_view base_name(Base base) { return kBases[static_cast<std::size_t>(base)].first; }

// Read from the name: "StringNotEquals" and "NotIpAddress" contain "Not", while "Null" does not.
bool negated(Base base) { return base_name(base).find("Not") != std::string_view::npos; }

// Takes the name apart from both ends. "ForAllValues:StringLikeIfExists" gives the qualifier
// ForAllValues, then if_exists, and leaves "StringLike" for the table. Names are case-sensitive,
// and the error quotes the whole name as written.
Operator parse_operator(std::string_view name) {
    const auto unsupported = [&] {
        return invalid("Unsupported condition operator " + std::string(name));
    };
    Operator op;
    std::string_view rest = name;
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        const std::string_view qualifier = name.substr(0, colon);
        if (qualifier == "ForAnyValue") {
            op.qualifier = Qualifier::ForAnyValue;
        } else if (qualifier == "ForAllValues") {
            op.qualifier = Qualifier::ForAllValues;
        } else if (!qualifier.empty()) {
            throw unsupported();
        }
        rest = name.substr(colon + 1);
    }
    constexpr std::string_view kIfExists = "IfExists";
    // A bare "IfExists" leaves an empty name, which is in no row and so ends as unsupported.
    if (rest.size() > 7 && rest.ends_with(kIfExists)) {
        rest.remove_suffix(kIfExists.size());
        op.if_exists = true;
    }
    for (const auto& [text, base] : kBases) {
        if (text != rest) continue;
        // Null itself asks whether the key is absent, so it takes neither suffix nor qualifier;
        // the break leads to the throw below.
        if (base == Base::Null && (op.if_exists || op.qualifier != Qualifier::None)) break;
        op.base = base;
        return op;
    }
    throw unsupported();
}

// The form is checked by hand first because from_chars alone would also take "inf" and "nan" and
// would stop quietly at trailing text.
std::optional<double> number(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t mantissa_digits = 0;
    while (at < text.size() && digit(text[at])) ++at, ++mantissa_digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && digit(text[at])) ++at, ++mantissa_digits;
    }
    // Refuses "", "+" and "."; ".5" and "5." have a digit and go on. From here the text is not
    // empty, which the call to front() below needs.
    if (mantissa_digits == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const std::size_t first = at;
        while (at < text.size() && digit(text[at])) ++at;
        // An exponent mark needs at least one digit, so "1e" and "1e+" are refused.
        if (at == first) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // from_chars takes no leading "+".
    const std::string_view body = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too small to represent reads as zero; too large is not finite.
        return overflows(body) ? std::nullopt : std::optional<double>(0.0);
    }
    if (error != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> date(std::string_view text) {
    // Numbers go first and mean seconds since the epoch, so "2024" is 2024 seconds and not a year.
    if (const auto seconds = number(text)) return seconds;
    if (const auto time = models::date_time::parse_rfc3339_timestamp(text)) {
        // Whole milliseconds, as the comparison of dates has always been made.
        const std::int64_t millis = time->seconds * 1000 + time->nanos / 1'000'000;
        // With 10 seconds and 1999999 nanoseconds, millis is 10001 and the result 10.001.
        // Timestamps within the same millisecond therefore compare equal.
        return static_cast<double>(millis) / 1000.0;
    }
    return std::nullopt;
}

bool ordered(Base base, std::optional<double> value, std::optional<double> condition) {
    if (!value || !condition || !std::isfinite(*value) || !std::isfinite(*condition)) return false;
    const double v = *value;
    const double c = *condition;
    switch (base) {
        case Base::NumericEquals:
        case Base::NumericNotEquals:
        case Base::DateEquals:
        case Base::DateNotEquals:
            // The Not forms share the equality test; compare_operands turns the answer round.
            return v == c;
        case Base::NumericLessThan:
        case Base::DateLessThan:
            return v < c;
        case Base::NumericLessThanEquals:
        case Base::DateLessThanEquals:
            return v <= c;
        case Base::NumericGreaterThan:
        case Base::DateGreaterThan:
            return v > c;
        case Base::NumericGreaterThanEquals:
        case Base::DateGreaterThanEquals:
            return v >= c;
        default:
            return false;
    }
}

// Fills only the form its operator compares with. A value that cannot be read leaves that form
// empty and then matches nothing.
Operand operand(Base base, std::string text) {
    Operand result;
    if (numeric(base)) result.scalar = number(text);
    if (dated(base)) result.scalar = date(text);
    if (addressed(base)) result.net = network(text);
    if (base == Base::BinaryEquals) result.bytes = models::base64::decode(text);
    if (patterned(base)) result.pattern = matching::Pattern(text, false);
    // Moved last, since the lines above still read the text.
    result.text = std::move(text);
    return result;
}

bool compare_operands(std::string_view value, const Operator& op,
                      std::span<const Operand> operands) {
    const Base base = op.base;
    // The context value is checked first; one of the wrong form fails, negated or not.
    std::optional<double> scalar;
    std::optional<Network> host;
    std::optional<std::string> bytes;
    std::u32string units;
    if (numeric(base)) {
        if (!(scalar = number(value))) return false;
    } else if (dated(base)) {
        if (!(scalar = date(value))) return false;
    } else if (base == Base::Bool) {
        if (value != "true" && value != "false") return false;
    } else if (addressed(base)) {
        if (!(host = models::ip_network::address(value))) return false;
    } else if (base == Base::BinaryEquals) {
        // No early return is needed: without decoded bytes no candidate matches, and BinaryEquals
        // has no negated form to turn that into true.
        bytes = models::base64::decode(value);
    } else if (patterned(base)) {
        // Decoded once here, then matched against every pattern.
        units = matching::decode(value, false);
    }
    bool matched = false;
    for (const Operand& candidate : operands) {
        const Operand* c = &candidate;
        switch (base) {
            case Base::StringEquals:
            case Base::StringNotEquals:
            case Base::Bool:
                matched = value == c->text;
                break;
            case Base::StringEqualsIgnoreCase:
            case Base::StringNotEqualsIgnoreCase:
                matched = ascii_equal_fold(value, c->text);
                break;
            case Base::BinaryEquals:
                matched = bytes && c->bytes && *bytes == *c->bytes;
                break;
            case Base::IpAddress:
            case Base::NotIpAddress:
                matched = c->net && c->net->contains(*host);
                break;
            // Matches nothing here; key_matches settles Null before it would call this function.
            case Base::Null:
                break;
            default:
                matched =
                    patterned(base) ? c->pattern.matches(units) : ordered(base, scalar, c->scalar);
        }
        // The condition values are alternatives, so one hit settles it.
        if (matched) break;
    }
    // For a negated operator this means that none may match. StringNotEquals with "a" and "b"
    // gives false for the value "b" and true for "c".
    return matched != negated(base);
}

// Prepares the operands anew on each call and takes the values literally, without expanding
// variables.
bool compare_values(std::string_view value, const Operator& op,
                    const std::vector<std::string>& condition_values) {
    std::vector<Operand> operands;
    operands.reserve(condition_values.size());
    for (const auto& text : condition_values) operands.push_back(operand(op.base, text));
    return compare_operands(value, op, operands);
}

// `checked` adds the checks on the values themselves. Unknown operators and blocks that are not
// objects throw in both modes.
Condition::Condition(const nlohmann::json& element, bool checked) {
    if (!element.is_object()) {
        throw invalid(checked ? "Condition must be an object" : "Condition must be object");
    }
    for (const auto& [name, block] : element.items()) {
        Block compiled{parse_operator(name), {}};
        const Base base = compiled.op.base;
        if (!block.is_object()) throw invalid("Condition values must be objects");
        for (const auto& [key, values] : block.items()) {
            Key entry;
            entry.name = key;
            for (auto& text : matching::strings(values)) {
                const bool variables = matching::has_variables(text);
                // A value with a variable has no final text yet, so its form cannot be checked at
                // this point.
                if (checked && !variables && !suits(base, text)) {
                    throw invalid("Invalid " + std::string(base_name(base)) + " condition value");
                }
                // `variables`, `patterns` and `operands` run in parallel, one entry per value.
                // That is why a value without a template still gets an empty one below:
                // key_matches uses one index for all three.
                entry.variables.push_back(variables);
                entry.any_variables = entry.any_variables || variables;
                if (variables && patterned(base)) {
                    entry.patterns.emplace_back(std::in_place, text, false);
                } else {
                    entry.patterns.emplace_back();
                }
                // With variables only the text is kept; the compared form depends on the request
                // and is made in key_matches.
                entry.operands.push_back(variables ? Operand{std::move(text), {}, {}, {}, {}}
                                                   : operand(base, std::move(text)));
            }
            if (checked && entry.operands.empty()) {
                throw invalid("Condition values cannot be empty");
            }
            // Without variables key_matches uses the operands directly and does not index
            // `patterns`, so the empty entries can go.
            if (!entry.any_variables) entry.patterns.clear();
            compiled.keys.push_back(std::move(entry));
        }
        blocks_.push_back(std::move(compiled));
    }
}

bool Condition::key_matches(const Operator& op, const Key& key, const matching::Context& context,
                            matching::MissingSet& missing) {
    const auto* values = matching::context_value(context, key.name);
    // A key that is present with an empty list counts as absent.
    const bool absent = values == nullptr || values->empty();
    // For Null absence is a valid answer, so the key is not reported as missing.
    if (absent && op.base != Base::Null) missing.insert(key.name);

    // Condition values after expansion; any unresolved variable makes the key false.
    std::span<const Operand> operands = key.operands;
    // Lives at function scope because `operands` may point into it until the last comparison.
    std::vector<Operand> expanded;
    if (key.any_variables) {
        expanded.reserve(key.operands.size());
        for (std::size_t i = 0; i < key.operands.size(); ++i) {
            const Operand& ready = key.operands[i];
            if (!key.variables[i]) {
                expanded.push_back(ready);
            } else if (key.patterns[i]) {
                matching::Pattern scratch;
                const auto* pattern = key.patterns[i]->resolve(context, missing, scratch);
                // Returns false for negated and IfExists operators too, since this comes before
                // the absent key is considered.
                if (pattern == nullptr) return false;
                // The pattern is copied into the operand because `scratch` ends with this round of
                // the loop.
                expanded.push_back(Operand{ready.text, {}, {}, {}, *pattern});
            } else {
                auto text = matching::expand(ready.text, context, missing);
                if (!text) return false;
                // The expanded text goes through the same preparation as a fixed value, so a
                // result of the wrong form matches nothing.
                expanded.push_back(operand(op.base, std::move(*text)));
            }
        }
        operands = expanded;
    }

    if (op.base == Base::Null) {
        for (const Operand& o : operands) {
            // "true" passes when the key is absent, and "false" when it is present.
            if ((o.text == "true") == absent) return true;
        }
        return false;
    }
    // IfExists passes first. Without a qualifier a negated operator passes and a positive one
    // fails, so StringNotEquals is true for an absent key. ForAllValues passes for lack of a value
    // to fail, and ForAnyValue fails.
    if (absent) {
        if (op.if_exists) return true;
        if (op.qualifier == Qualifier::None) return negated(op.base);
        return op.qualifier == Qualifier::ForAllValues;
    }
    // Take context values "a" and "b" against the condition value "a". StringNotEquals needs every
    // value to pass and is false because of "a"; ForAnyValue:StringNotEquals needs just one and is
    // true because of "b".
    const bool every = op.qualifier == Qualifier::ForAllValues ||
                       (op.qualifier == Qualifier::None && negated(op.base));
    for (const auto& value : *values) {
        const bool passes = compare_operands(value, op, operands);
        if (every && !passes) return false;
        if (!every && passes) return true;
    }
    // The loop ran out: with `every` no value failed, otherwise none passed.
    return every;
}

bool Condition::matches(const matching::Context& context, matching::MissingSet& missing) const {
    // All keys of all blocks must pass, so an empty Condition matches. In the loop key_matches
    // stands left of && so that it is called even after a failure.
    bool result = true;
    for (const auto& block : blocks_) {
        for (const auto& key : block.keys) {
            // No early stop: later keys may still need recording as missing.
            result = key_matches(block.op, key, context, missing) && result;
        }
    }
    return result;
}

// Builds the condition for the exceptions of the constructor and throws the result away.
void validate(const nlohmann::json& element) { Condition(element, true); }

bool matches(const nlohmann::json& element, const matching::Context& context,
             matching::MissingSet& missing) {
    // Compiles on every call, so an unsupported operator throws from here as well; a kept
    // Condition avoids the repeated parsing.
    return Condition(element, false).matches(context, missing);
}

}  // namespace quoravin::services::policy::conditions
