// The decoded members that Query and Scan share (the read shape of a request), and the page they
// answer with. Items of a page are shared immutable values, so it is encoded after the table
// lock is released. Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/names.hpp"

namespace quoravin::models::dynamodb::reads {

using capacity::ReportedCapacity;
using capacity::ReturnCapacity;
using conditions::ConditionalOperator;
using conditions::ExpressionAttributes;
using conditions::LegacyCondition;
using conditions::ReadProjection;
using items::SharedItem;

// The filter of a read: none, a FilterExpression text, or QueryFilter / ScanFilter entries
// (ascending names) with their ConditionalOperator.
struct NoFilter {
    bool operator==(const NoFilter&) const = default;
};
struct FilterText {
    std::string text;
    bool operator==(const FilterText&) const = default;
};
struct LegacyFilter {
    std::vector<LegacyCondition> conditions;
    ConditionalOperator op = ConditionalOperator::AND;
    bool operator==(const LegacyFilter&) const = default;
};
using ReadFilter = std::variant<NoFilter, FilterText, LegacyFilter>;

struct ReadRequest {
    TableRef table;
    std::optional<IndexName> index;
    std::optional<Item> exclusive_start_key;
    ReadProjection projection;
    ReadFilter filter;
    std::optional<std::uint32_t> limit;
    bool consistent_read = false;
    ReturnCapacity capacity = ReturnCapacity::NONE;
    std::optional<Select> select;
    ExpressionAttributes attributes;
    bool operator==(const ReadRequest&) const = default;
};

// The key condition of a Query: a KeyConditionExpression text or KeyConditions entries
// (ascending names).
struct KeyConditionText {
    std::string text;
    bool operator==(const KeyConditionText&) const = default;
};
using KeyConditions = std::variant<KeyConditionText, std::vector<LegacyCondition>>;

struct Query {
    ReadRequest read;
    KeyConditions key_conditions;
    bool forward = true;  // ScanIndexForward
    bool operator==(const Query&) const = default;
};

// A parallel-scan segment: `segment` < `total`.
struct Segment {
    std::uint32_t segment = 0;
    std::uint32_t total = 1;
    bool operator==(const Segment&) const = default;
};

struct Scan {
    ReadRequest read;
    std::optional<Segment> segment;
    bool operator==(const Scan&) const = default;
};

// What a Query or Scan reads: the table, the optional index and the optional start key.
struct ReadTarget {
    TableRef table;
    std::optional<IndexName> index;
    std::optional<Item> exclusive_start_key;
};

struct ReadPage {
    std::optional<Item> last_evaluated_key;
    std::optional<std::vector<SharedItem>> items;  // none for Select COUNT
    std::optional<ReportedCapacity> capacity;
    std::uint64_t count = 0;
    std::uint64_t scanned_count = 0;
};

}  // namespace quoravin::models::dynamodb::reads
