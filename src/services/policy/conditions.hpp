// The Condition element of a policy statement: operator names, the checks made when a policy
// is read, and the test of a request context against the element. A compiled Condition is
// immutable after reading and safe to share between threads; the free functions are stateless.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/ip_network.hpp"
#include "services/policy/matching.hpp"

namespace quoravin::services::policy::conditions {

enum class Qualifier { None, ForAnyValue, ForAllValues };

enum class Base {
    StringEquals,
    StringNotEquals,
    StringEqualsIgnoreCase,
    StringNotEqualsIgnoreCase,
    StringLike,
    StringNotLike,
    NumericEquals,
    NumericNotEquals,
    NumericLessThan,
    NumericLessThanEquals,
    NumericGreaterThan,
    NumericGreaterThanEquals,
    DateEquals,
    DateNotEquals,
    DateLessThan,
    DateLessThanEquals,
    DateGreaterThan,
    DateGreaterThanEquals,
    Bool,
    BinaryEquals,
    IpAddress,
    NotIpAddress,
    ArnEquals,
    ArnLike,
    ArnNotEquals,
    ArnNotLike,
    Null,
};

std::string_view base_name(Base base);
// True for the bases whose name holds "Not": a context value passes when it matches none.
bool negated(Base base);

struct Operator {
    Qualifier qualifier = Qualifier::None;
    Base base = Base::StringEquals;
    bool if_exists = false;
};

// Reads an operator name such as "ForAllValues:StringLikeIfExists". Throws AwsError
// "InvalidInput" (400) "Unsupported condition operator NAME".
Operator parse_operator(std::string_view name);

// A date as seconds since the Unix epoch: a decimal number, or an RFC 3339 date-time with a
// time zone (to whole milliseconds).
std::optional<double> date(std::string_view text);

// A finite decimal number (optional sign, digits, optional fraction and exponent).
std::optional<double> number(std::string_view text);

// An IPv4 or IPv6 address with an optional "/prefix" (full length when absent).
using Network = models::ip_network::IpNetwork;
using models::ip_network::network;

// The numeric or date comparison that `base` names; false unless both sides parsed.
bool ordered(Base base, std::optional<double> value, std::optional<double> condition);

// The test of one context value against the (expanded) condition values of one operator.
bool compare_values(std::string_view value, const Operator& op,
                    const std::vector<std::string>& condition_values);

// A condition value read for its operator: the forms the comparison needs are read once.
struct Operand {
    std::string text;
    std::optional<double> scalar;      // Numeric and Date bases
    std::optional<Network> net;        // IpAddress and NotIpAddress
    std::optional<std::string> bytes;  // BinaryEquals: the decoded bytes
    matching::Pattern pattern;         // StringLike, StringNotLike and the Arn bases
};
Operand operand(Base base, std::string text);

// As compare_values, with condition values already read as operands.
bool compare_operands(std::string_view value, const Operator& op,
                      std::span<const Operand> operands);

// A Condition element read once. Throws AwsError "InvalidInput" (400) for a malformed element.
class Condition {
  public:
    // With `checked`, the element is read as a policy is read (every value must suit its
    // operator); otherwise it is read as evaluation reads it, where such values only fail to
    // match.
    Condition(const nlohmann::json& element, bool checked);

    // AND of every key of every block; every key is looked at, so every absent key is recorded.
    bool matches(const matching::Context& context, matching::MissingSet& missing) const;

  private:
    struct Key {
        std::string name;
        // One per condition value, read ahead for values without variables; a value with
        // variables keeps only its text here and is read after expansion.
        std::vector<Operand> operands;
        std::vector<bool> variables;
        bool any_variables = false;
        // For the wildcard bases: each value with variables, ready for expansion.
        std::vector<std::optional<matching::PatternText>> patterns;
    };
    struct Block {
        Operator op;
        std::vector<Key> keys;
    };

    static bool key_matches(const Operator& op, const Key& key, const matching::Context& context,
                            matching::MissingSet& missing);

    std::vector<Block> blocks_;
};

// Checks a Condition element as a policy is read.
void validate(const nlohmann::json& element);

// Tests a Condition element against a context, reading it as evaluation does.
bool matches(const nlohmann::json& element, const matching::Context& context,
             matching::MissingSet& missing);

}  // namespace quoravin::services::policy::conditions
