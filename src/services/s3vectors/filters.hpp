// The metadata filter language of QueryVectors. A filter is a JSON document of nodes: a logical
// node {"$and"|"$or": [nodes]} or a condition node {key: condition, ...}, where a condition is a
// scalar (equality) or an object of operators ("$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in",
// "$nin", "$exists", "$startsWith"). `validate` checks a document once per request and compiles
// it; `matches` evaluates the compiled form against one vector's metadata. Pure values; safe from
// any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quoravin::services::s3vectors::filters {

// The deepest a node may lie (the root at 0).
inline constexpr std::size_t deepest = 32;
// The most conditions a document may count in "ENHANCED" mode, and in any other.
inline constexpr std::size_t enhanced_conditions = 100;
inline constexpr std::size_t classic_conditions = 1000;

// The operands of a "$in" or "$nin", by type: numbers by value (-0.0 as +0.0), strings by bytes.
struct Members {
    std::unordered_set<double> numbers;
    std::unordered_set<std::string> strings;
    bool has_true = false;
    bool has_false = false;

    bool contains(const nlohmann::json& value) const;
};

enum class Operator { eq, ne, gt, gte, lt, lte, in, nin, exists, starts_with };

struct Check {
    Operator op = Operator::eq;
    nlohmann::json operand;
    double number = 0;                       // the operand of a range operator
    std::shared_ptr<const Members> members;  // "$in", "$nin"
};

struct Node {
    enum class Kind { all, any, conditions };
    Kind kind = Kind::conditions;
    std::vector<Node> nodes;  // "$and" (all), "$or" (any)
    // conditions: each key with the checks that must all hold.
    std::vector<std::pair<std::string, std::vector<Check>>> keys;
};

// An accepted filter document, ready to evaluate.
struct Filter {
    Node root;
};

// Checks `filter` against the index's non-filterable keys and the effective query mode and
// compiles it. Throws the member error (validation::member_error) at the first breach, the
// condition count included as soon as it passes its limit.
Filter validate(const nlohmann::json& filter, const std::vector<std::string>& non_filterable_keys,
                std::string_view mode);

// Whether `metadata` (null: none) satisfies `filter`.
bool matches(const Filter& filter, const nlohmann::json* metadata);

// Whether the metadata value `value` (null: absent) equals `operand`: numbers by their 64-bit
// float values, a list when one of its elements does, else the same type and value.
bool equal(const nlohmann::json* value, const nlohmann::json& operand);

}  // namespace quoravin::services::s3vectors::filters
