/*
 * Validates filter policies and decides whether JSON data satisfies them. Validation first walks
 * the policy to check its shape and count leaf keys and combinations, then walks it again to total
 * its wildcard passes, throwing at the first fault. Matching descends policy and data together:
 * the members of an object must all hold, while one condition of a list or one alternative of
 * "$or" is enough. A memo made for each top-level match is handed down the matching functions and
 * keeps work by text address, so policy and data must not change during the call.
 */
#include "services/sns/filter.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "models/unicode_case.hpp"
#include "services/sns/input.hpp"
#include "services/sns/wildcard.hpp"

namespace quoravin::services::sns::filter {

namespace {

using nlohmann::json;

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// Compares against the room left above b, because a + b itself could wrap round to a small number
// and slip under a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > saturated - b ? saturated : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    // The zero test also guards the division on the next line.
    if (a == 0 || b == 0) return 0;
    return a > saturated / b ? saturated : a * b;
}

void check_number(const json& value) {
    if (!number_in_limits(value.get<double>())) {
        throw invalid("Numeric filters support \u00b11e9 and five decimal places");
    }
}

bool is_numeric_operator(const json& value) {
    if (!value.is_string()) return false;
    const auto& name = value.get_ref<const std::string&>();
    return name == "=" || name == "<" || name == "<=" || name == ">" || name == ">=";
}

// Takes a flat list such as [">", 0, "<=", 150]. The even, non-zero size checked first is what
// lets the loop read pairs[i + 1] without a further bounds check.
void check_numeric(const json& pairs) {
    if (!pairs.is_array() || pairs.empty() || pairs.size() % 2 != 0) {
        throw invalid("numeric must contain operator/number pairs");
    }
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        if (!is_numeric_operator(pairs[i])) throw invalid("Invalid numeric operator");
        if (!pairs[i + 1].is_number()) throw invalid("Numeric filter values must be numbers");
        check_number(pairs[i + 1]);
    }
}

bool is_string_operator(std::string_view name) {
    return name == "prefix" || name == "suffix" || name == "wildcard" ||
           name == "equals-ignore-case";
}

// Accepts a number within limits, a string, or an object with one string operator whose operand is
// a string or a non-empty array of strings, such as {"prefix": ["a", "b"]}. Booleans, null, an
// empty operand array and objects with several members fall through to the final throw.
void check_anything_but_item(const json& item) {
    if (item.is_number()) {
        check_number(item);
        return;
    }
    if (item.is_string()) return;
    if (item.is_object() && item.size() == 1) {
        const auto only = item.begin();
        const std::string& name = only.key();
        const json& operand = only.value();
        if (!is_string_operator(name)) throw invalid("Invalid anything-but operator");
        if (operand.is_string()) return;
        if (operand.is_array() && !operand.empty()) {
            for (const json& text : operand) {
                if (!text.is_string()) throw invalid("Invalid anything-but value");
            }
            return;
        }
    }
    throw invalid("Invalid anything-but value");
}

// The operand may be a single item or a list of them; a list directly inside another list is
// refused, since the item check has no case for arrays.
void check_anything_but(const json& value) {
    if (!value.is_array()) {
        check_anything_but_item(value);
        return;
    }
    if (value.empty()) throw invalid("anything-but cannot be empty");
    for (const json& item : value) check_anything_but_item(item);
}

void check_operator(std::string_view name, const json& operand) {
    const auto malformed = [] { return invalid("Unsupported or malformed filter operator"); };
    if (name == "exists") {
        if (!operand.is_boolean()) throw malformed();
    } else if (is_string_operator(name)) {
        if (!operand.is_string()) throw malformed();
    } else if (name == "cidr") {
        // Parsing here refuses a bad block when the policy is validated; cidr_holds parses the
        // text again for each value it tests.
        if (!operand.is_string() || !parse_cidr(operand.get_ref<const std::string&>())) {
            throw malformed();
        }
    } else if (name == "numeric") {
        check_numeric(operand);
    } else if (name == "anything-but") {
        check_anything_but(operand);
    } else {
        throw malformed();
    }
}

// Literals may be strings, null or numbers, while an operator must be the only member of its
// object. Booleans match no case and are refused, which agrees with literal_equal never matching
// them.
void check_condition(const json& condition) {
    if (condition.is_string() || condition.is_null()) return;
    if (condition.is_number()) {
        check_number(condition);
        return;
    }
    if (condition.is_object() && condition.size() == 1) {
        const auto only = condition.begin();
        const std::string& name = only.key();
        const json& operand = only.value();
        check_operator(name, operand);
        return;
    }
    throw invalid("Invalid filter condition");
}

// Tells {"exists": true} from {"exists": false}. A condition of another shape gives false for both
// values of wanted, so a false result does not mean that the opposite was asked for.
bool is_exists(const json& condition, bool wanted) {
    if (!condition.is_object() || condition.size() != 1) return false;
    const auto found = condition.find("exists");
    return found != condition.end() && found->is_boolean() && found->get<bool>() == wanted;
}

// The literal rule: equal type and value, numbers as doubles.
bool literal_equal(const json& literal, const json& value) {
    if (literal.is_string() && value.is_string()) {
        return literal.get_ref<const std::string&>() == value.get_ref<const std::string&>();
    }
    if (literal.is_number() && value.is_number())
        return literal.get<double>() == value.get<double>();
    // Reached for mixed types as well, so "5" against 5 is false, and so are two equal booleans;
    // only null against null holds here.
    return literal.is_null() && value.is_null();
}

// The pairs must all hold together. With [">", 0, "<=", 150] the value 150 passes both tests,
// while 0 fails the first and ends the loop. Values that are not numbers never hold, and an
// unknown operator leaves holds false.
bool numeric_holds(const json& pairs, const json& value) {
    if (!value.is_number() || !pairs.is_array()) return false;
    const double number = value.get<double>();
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (!pairs[i].is_string() || !pairs[i + 1].is_number()) return false;
        const auto& op = pairs[i].get_ref<const std::string&>();
        const double bound = pairs[i + 1].get<double>();
        bool holds = false;
        if (op == "=")
            holds = number == bound;
        else if (op == "<")
            holds = number < bound;
        else if (op == "<=")
            holds = number <= bound;
        else if (op == ">")
            holds = number > bound;
        else if (op == ">=")
            holds = number >= bound;
        if (!holds) return false;
    }
    return true;
}

bool cidr_holds(const json& block, const json& value) {
    if (!value.is_string() || !block.is_string()) return false;
    const auto address = models::ip_network::address(value.get_ref<const std::string&>());
    const auto network = parse_cidr(block.get_ref<const std::string&>());
    // An IPv4 address never matches an IPv6 block or the reverse, and text that is not an address
    // simply does not match instead of raising an error.
    if (!address || !network || address->v6 != network->v6) return false;
    return network->contains(*address);
}

// What one test of a policy works out once, however many conditions and data values use it:
// compiled patterns, decoded texts and lower-cased texts, by the address of the text they come
// from (the policy and the data stay put for the test). So the work of a test stays linear in
// the sizes of the policy and the data, times the passes of its wildcard patterns.
class Memo {
  public:
    const Wildcard& pattern(std::string_view source) {
        // try_emplace builds the Wildcard only when the key is new, so a pattern tested against
        // many values is compiled once.
        return patterns_.try_emplace(key(source), source).first->second;
    }
    const WildcardText& text(std::string_view source) {
        return texts_.try_emplace(key(source), source).first->second;
    }
    const std::string& lowered(std::string_view source) {
        // Looks the key up first because lower_case would otherwise run on every call, even for a
        // text already held, as an argument to emplace.
        const auto found = lowered_.find(key(source));
        if (found != lowered_.end()) return found->second;
        return lowered_.emplace(key(source), models::lower_case(source)).first->second;
    }

  private:
    using Key = std::pair<const char*, std::size_t>;
    // Identity is address and length, not content: equal texts stored in two places get two
    // entries, and a buffer reused for another text of the same length during the test would find
    // a stale one.
    static Key key(std::string_view text) { return {text.data(), text.size()}; }

    std::map<Key, Wildcard> patterns_;
    std::map<Key, WildcardText> texts_;
    std::map<Key, std::string> lowered_;
};

bool string_holds(std::string_view name, std::string_view operand, std::string_view text,
                  Memo& memo) {
    if (name == "prefix") return text.starts_with(operand);
    if (name == "suffix") return text.ends_with(operand);
    // Both references are held at once, which works because inserting into a std::map leaves
    // references to its other elements valid.
    if (name == "equals-ignore-case") return memo.lowered(operand) == memo.lowered(text);
    if (name == "wildcard") return memo.pattern(operand).matches(memo.text(text));
    return false;
}

// Tells whether one "anything-but" item rules the value out. An operator with an array operand
// forbids the value as soon as one element matches: {"prefix": ["a", "b"]} forbids "beta". A
// string operator never forbids a value that is not a string, so {"prefix": "1"} leaves the number
// 10 allowed.
bool forbids(const json& item, const json& value, Memo& memo) {
    if (item.is_object()) {
        if (!value.is_string() || item.size() != 1) return false;
        const auto only = item.begin();
        const std::string& name = only.key();
        const json& operand = only.value();
        const auto& text = value.get_ref<const std::string&>();
        if (operand.is_string()) {
            return string_holds(name, operand.get_ref<const std::string&>(), text, memo);
        }
        if (operand.is_array()) {
            for (const json& element : operand) {
                if (element.is_string() &&
                    string_holds(name, element.get_ref<const std::string&>(), text, memo)) {
                    return true;
                }
            }
        }
        return false;
    }
    return literal_equal(item, value);
}

bool anything_but_holds(const json& operand, const json& value, Memo& memo) {
    if (operand.is_array()) {
        for (const json& item : operand) {
            if (forbids(item, value, memo)) return false;
        }
    } else if (forbids(operand, value, memo)) {
        return false;
    }
    // Escaping every item is not enough: null, booleans, objects and arrays are never accepted by
    // "anything-but", although nothing forbade them.
    return value.is_string() || value.is_number();
}

// Tests one condition against one value that is present. "exists" is not decided here and yields
// false, because it concerns the presence of the member; list_satisfied deals with it before
// calling this.
bool condition_holds(const json& condition, const json& value, Memo& memo) {
    if (!condition.is_object()) return literal_equal(condition, value);
    if (condition.size() != 1) return false;
    const auto only = condition.begin();
    const std::string& name = only.key();
    const json& operand = only.value();
    if (name == "numeric") return numeric_holds(operand, value);
    if (name == "cidr") return cidr_holds(operand, value);
    if (name == "anything-but") return anything_but_holds(operand, value, memo);
    if (is_string_operator(name)) {
        if (!value.is_string() || !operand.is_string()) return false;
        return string_holds(name, operand.get_ref<const std::string&>(),
                            value.get_ref<const std::string&>(), memo);
    }
    return false;
}

bool list_satisfied(const json& conditions, const json* value, Memo& memo) {
    // A missing member can satisfy only {"exists": false}. "anything-but" does not hold for it,
    // since there is no value to test.
    if (value == nullptr) {
        for (const json& condition : conditions) {
            if (is_exists(condition, false)) return true;
        }
        return false;
    }
    for (const json& condition : conditions) {
        // Settled before looking at the value, so {"exists": true} holds even for null or an empty
        // array. An "exists" condition that does not hold is skipped, leaving the other conditions
        // of the list their chance.
        if (condition.is_object() && condition.contains("exists")) {
            if (is_exists(condition, true)) return true;
            continue;
        }
        // One matching element is enough: ["red"] holds for the data ["blue", "red"]. An empty
        // array gives the loop nothing to test, so the condition fails.
        if (value->is_array()) {
            for (const json& element : *value) {
                if (condition_holds(condition, element, memo)) return true;
            }
        } else if (condition_holds(condition, *value, memo)) {
            return true;
        }
    }
    return false;
}

bool policy_matches(const json& policy, const json& data, Memo& memo) {
    // Must precede the type test below: an empty policy accepts any data, including data that is
    // not an object.
    if (policy.is_object() && policy.empty()) return true;
    if (!policy.is_object() || !data.is_object()) return false;
    for (const auto& [name, value] : policy.items()) {
        bool satisfied = false;
        if (name == "$or") {
            if (value.is_array()) {
                for (const json& alternative : value) {
                    // Alternatives are tested against the same data object as the members beside
                    // "$or", not against a member named "$or".
                    if (policy_matches(alternative, data, memo)) {
                        satisfied = true;
                        break;
                    }
                }
            }
        } else if (value.is_array()) {
            const auto found = data.find(name);
            satisfied = list_satisfied(value, found == data.end() ? nullptr : &*found, memo);
        } else if (value.is_object()) {
            const auto found = data.find(name);
            if (found != data.end()) {
                if (found->is_array()) {
                    // A single element has to satisfy the whole nested policy. For {"a": {"x":
                    // [1], "y": [2]}}, the data {"a": [{"x": 1}, {"y": 2}]} does not match, as
                    // neither element has both.
                    for (const json& element : *found) {
                        if (policy_matches(value, element, memo)) {
                            satisfied = true;
                            break;
                        }
                    }
                } else {
                    satisfied = policy_matches(value, *found, memo);
                }
            }
        }
        if (!satisfied) return false;
    }
    return true;
}

// Calls `visit` on each element of an array, or on the value itself.
template <typename Visit>
void each(const json& value, const Visit& visit) {
    if (!value.is_array()) {
        visit(value);
        return;
    }
    for (const json& element : value) visit(element);
}

// The passes over a text that the wildcard patterns of `node` (a validated policy node) make at
// most, saturating.
std::uint64_t wildcard_passes(const json& node) {
    std::uint64_t passes = 0;
    const auto add = [&](const json& pattern) {
        if (!pattern.is_string()) return;
        const Wildcard compiled(pattern.get_ref<const std::string&>());
        passes = saturating_add(passes, compiled.passes());
    };
    // {"wildcard": pattern}, or in "anything-but" also {"wildcard": [patterns]}.
    const auto operator_passes = [&](const json& condition) {
        if (!condition.is_object() || condition.size() != 1) return;
        const auto found = condition.find("wildcard");
        if (found != condition.end()) each(*found, add);
    };
    for (const auto& [name, value] : node.items()) {
        if (name == "$or") {
            for (const json& alternative : value) {
                passes = saturating_add(passes, wildcard_passes(alternative));
            }
        } else if (value.is_object()) {
            passes = saturating_add(passes, wildcard_passes(value));
        } else {
            for (const json& condition : value) {
                operator_passes(condition);
                if (!condition.is_object()) continue;
                const auto but = condition.find("anything-but");
                // Plain strings and numbers among the items are ignored by operator_passes, so
                // only wildcard objects add to the total.
                if (but != condition.end()) each(*but, operator_passes);
            }
        }
    }
    return passes;
}

}  // namespace

bool number_in_limits(double number) {
    if (!std::isfinite(number) || std::fabs(number) > 1e9) return false;
    const double scaled = number * 100000.0;
    // Scaling turns five decimals into a whole number: 1.23456 becomes about 123456 and passes,
    // while 0.123456 becomes about 12345.6, which is 0.4 from the nearest integer, and is refused.
    // The margin is there because decimal fractions are seldom exact in binary.
    return std::fabs(scaled - std::round(scaled)) <= 0.001;
}

// Any scope other than "MessageBody" is treated as flat, so nested objects are refused. The
// structural walk has to finish before wildcard_passes, which assumes a well-formed policy and
// compiles each pattern.
void validate(const json& policy, std::string_view scope) {
    if (!policy.is_object()) throw invalid("FilterPolicy must be an object");
    std::uint64_t leaf_keys = 0;
    const std::uint64_t combinations =
        validate_object(policy, scope == "MessageBody", 1, leaf_keys);
    if (combinations > max_combinations || leaf_keys > max_leaf_keys) {
        throw invalid("FilterPolicy exceeds five leaf keys or 150 combinations");
    }
    if (wildcard_passes(policy) > max_wildcard_passes)
        throw invalid("Filter policy is too complex");
}

// Returns the combinations of the node and adds its leaf keys to leaf_keys. Members multiply, and
// in a message body each list counts its size times its depth: {"a": {"b": ["x", "y"]}, "c":
// ["z"]} gives 2 * 2 for b and 1 * 1 for c, so 4 combinations and 2 leaf keys. An empty object
// counts as 1.
std::uint64_t validate_object(const json& node, bool message_body, std::size_t depth,
                              std::uint64_t& leaf_keys) {
    // Checked on entry to each level, which also bounds the recursion on deeply nested input.
    if (depth > max_depth) throw invalid("FilterPolicy nesting exceeds ten levels");
    if (!node.is_object()) throw invalid("FilterPolicy node must be an object");
    const std::uint64_t multiplier = message_body ? depth : 1;
    std::uint64_t combinations = 1;
    // nlohmann::json keeps members ordered by name, the order the checks visit them in.
    for (const auto& [name, value] : node.items()) {
        std::uint64_t contribution = 0;
        if (name == "$or") {
            if (!value.is_array() || value.size() < 2) {
                throw invalid("$or must contain at least two objects");
            }
            // Each alternative counts from the same starting point and only the largest count is
            // kept, whereas combinations are summed. In a flat policy, {"$or": [{"a": ["x", "y"]},
            // {"b": ["z"]}]} adds 2 + 1 = 3 combinations but a single leaf key.
            const std::uint64_t before = leaf_keys;
            std::uint64_t largest = before;
            for (const json& alternative : value) {
                std::uint64_t count = before;
                contribution = saturating_add(
                    contribution, validate_object(alternative, message_body, depth + 1, count));
                largest = std::max(largest, count);
            }
            leaf_keys = largest;
        } else if (value.is_object()) {
            if (!message_body)
                throw invalid("Nested policies require FilterPolicyScope=MessageBody");
            contribution = validate_object(value, message_body, depth + 1, leaf_keys);
        } else {
            leaf_keys = saturating_add(leaf_keys, 1);
            if (!value.is_array() || value.empty()) {
                throw invalid("Filter values must be non-empty arrays");
            }
            for (const json& condition : value) check_condition(condition);
            contribution = saturating_multiply(value.size(), multiplier);
        }
        // Saturation matters here: a product that wrapped round could land below the limit that
        // validate compares it with.
        combinations = saturating_multiply(combinations, contribution);
    }
    return combinations;
}

std::optional<models::ip_network::IpNetwork> parse_cidr(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view length = text.substr(slash + 1);
    if (!length.empty() && length.front() == '+') length.remove_prefix(1);
    // At most eight digits keeps the value under 100000000, so the accumulation below cannot
    // overflow a 32-bit unsigned. Leading zeros are allowed, making "/08" the same as "/8".
    if (length.empty() || length.size() > 8) return std::nullopt;
    unsigned prefix = 0;
    for (const char digit : length) {
        if (digit < '0' || digit > '9') return std::nullopt;
        prefix = prefix * 10 + static_cast<unsigned>(digit - '0');
    }
    auto network = models::ip_network::address(text.substr(0, slash));
    if (!network || prefix > (network->v6 ? 128U : 32U)) return std::nullopt;
    network->prefix = prefix;
    return network;
}

// One memo serves the whole descent, so a pattern or text met under several conditions is prepared
// once; it is dropped on return and never outlives the texts it is keyed by.
bool matches(const json& policy, const json& data) {
    Memo memo;
    return policy_matches(policy, data, memo);
}

// Applies a single condition without the list rules, so an "exists" condition always gives false
// here and an array value is not searched element by element.
bool match_condition(const json& condition, const json& value) {
    Memo memo;
    return condition_holds(condition, value, memo);
}

bool string_operator(std::string_view name, std::string_view operand, std::string_view text) {
    Memo memo;
    return string_holds(name, operand, text, memo);
}

// True means that the item rules the value out, the reverse of a condition that holds.
bool forbidden(const json& item, const json& value) {
    Memo memo;
    return forbids(item, value, memo);
}

// Needs no memo, as one pattern meets one text and both are prepared just for this call.
bool wildcard(std::string_view pattern, std::string_view text) {
    return Wildcard(pattern).matches(WildcardText(text));
}

}  // namespace quoravin::services::sns::filter
