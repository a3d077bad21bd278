// The metadata filter language of QueryVectors. A filter is a JSON document of nodes: a logical
// node {"$and"|"$or": [nodes]} or a condition node {key: condition, ...}, where a condition is a
// scalar (equality) or an object of operators ("$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in",
// "$nin", "$exists", "$startsWith"). `validate` checks a document once per request and compiles
// it; `matches` evaluates the compiled form against one vector's metadata, as a JSON document or
// as a row of an index's flat layout. Pure values; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "models/s3vectors/flat_vectors.hpp"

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
    // conditions: each key with the checks that must all hold, and the key's place in
    // Filter::keys.
    std::vector<std::pair<std::string, std::vector<Check>>> keys;
    std::vector<std::size_t> slots;
};

// An accepted filter document, ready to evaluate, with the distinct keys it names.
struct Filter {
    Node root;
    std::vector<std::string> keys;
};

// Checks `filter` against the index's non-filterable keys and the effective query mode and
// compiles it. Throws the member error (validation::member_error) at the first breach, the
// condition count included as soon as it passes its limit.
Filter validate(const nlohmann::json& filter, const std::vector<std::string>& non_filterable_keys,
                std::string_view mode);

// Whether `metadata` (null: none) satisfies `filter`.
bool matches(const Filter& filter, const nlohmann::json* metadata);

// `filter` bound to the member names of one flat layout: each of its keys as the layout numbers
// it (none: no row has it).
using Bound = std::vector<std::optional<std::uint32_t>>;
Bound bind(const Filter& filter, const models::s3vectors::FlatVectors& flat);
// Whether the metadata of `row` satisfies `filter` (as `matches` on the row's record would say).
bool matches(const Filter& filter, const Bound& bound, const models::s3vectors::FlatVectors& flat,
             std::size_t row);

// Whether the metadata value `value` (null: absent) equals `operand`: numbers by their 64-bit
// float values, a list when one of its elements does, else the same type and value.
bool equal(const nlohmann::json* value, const nlohmann::json& operand);

}  // namespace quoravin::services::s3vectors::filters
