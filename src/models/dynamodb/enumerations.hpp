// DynamoDB's enumeration words, each type in the namespace of its concept. `parse<E>` takes the
// whole text and matches one word exactly (case-sensitive, no trimming), or gives nothing for the
// caller to report with its own validation message; `name` gives the word back. Stateless, safe
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

#include "models/enum_words.hpp"

namespace quoravin::models::dynamodb {

namespace key {
enum class ScalarType { S, N, B };
enum class KeyType { HASH, RANGE };
}  // namespace key

namespace table {
// Also the status of secondary and vector indexes.
enum class TableStatus { CREATING, UPDATING, DELETING, ACTIVE };
enum class BillingMode { PROVISIONED, PAY_PER_REQUEST };
enum class TableClass { STANDARD, STANDARD_INFREQUENT_ACCESS };
}  // namespace table

namespace index {
using IndexStatus = table::TableStatus;
enum class ProjectionType { KEYS_ONLY, INCLUDE, ALL };
}  // namespace index

namespace vectors {
enum class DistanceFunction { COSINE, EUCLIDEAN, DOT_PRODUCT };
enum class SearchSchemaElementType { INLINE_FILTER, HASH };
}  // namespace vectors

namespace streams {
enum class ShardIteratorType { TRIM_HORIZON, LATEST, AT_SEQUENCE_NUMBER, AFTER_SEQUENCE_NUMBER };
enum class StreamViewType { KEYS_ONLY, NEW_IMAGE, OLD_IMAGE, NEW_AND_OLD_IMAGES };
enum class StreamStatus { ENABLING, ENABLED, DISABLING, DISABLED };
// The kind of change a stream record describes.
enum class EventName { INSERT, MODIFY, REMOVE };
}  // namespace streams

namespace replicas {
enum class MultiRegionConsistency { EVENTUAL, STRONG };
}  // namespace replicas

namespace capacity {
enum class ReturnCapacity { NONE, TOTAL, INDEXES };
}  // namespace capacity

namespace items {
enum class ReturnValues { NONE, ALL_OLD, UPDATED_OLD, ALL_NEW, UPDATED_NEW };
}  // namespace items

namespace reads {
enum class Select { ALL_ATTRIBUTES, ALL_PROJECTED_ATTRIBUTES, SPECIFIC_ATTRIBUTES, COUNT };
}  // namespace reads

namespace exports {
enum class ExportType { FULL_EXPORT, INCREMENTAL_EXPORT };
}  // namespace exports

namespace imports {
enum class ImportFormat { DYNAMODB_JSON, ION, CSV };
}  // namespace imports

namespace conditions {
enum class ConditionalOperator { AND, OR };
// NULL is a C macro, so that operator is spelled Null; its word is still "NULL".
enum class ComparisonOperator {
    EQ, NE, LE, LT, GE, GT, NOT_NULL, Null, CONTAINS, NOT_CONTAINS, BEGINS_WITH, IN, BETWEEN
};
}  // namespace conditions

// The words of each enumeration in the order of its values.
template <class E>
inline constexpr std::array<std::string_view, 0> words{};
template <>
inline constexpr std::array<std::string_view, 3> words<key::ScalarType> = {"S", "N", "B"};
template <>
inline constexpr std::array<std::string_view, 2> words<key::KeyType> = {"HASH", "RANGE"};
template <>
inline constexpr std::array<std::string_view, 4> words<table::TableStatus> = {
    "CREATING", "UPDATING", "DELETING", "ACTIVE"};
template <>
inline constexpr std::array<std::string_view, 2> words<table::BillingMode> = {"PROVISIONED",
                                                                              "PAY_PER_REQUEST"};
template <>
inline constexpr std::array<std::string_view, 2> words<table::TableClass> = {
    "STANDARD", "STANDARD_INFREQUENT_ACCESS"};
template <>
inline constexpr std::array<std::string_view, 3> words<index::ProjectionType> = {"KEYS_ONLY",
                                                                                 "INCLUDE", "ALL"};
template <>
inline constexpr std::array<std::string_view, 3> words<vectors::DistanceFunction> = {
    "COSINE", "EUCLIDEAN", "DOT_PRODUCT"};
template <>
inline constexpr std::array<std::string_view, 2> words<vectors::SearchSchemaElementType> = {
    "INLINE_FILTER", "HASH"};
template <>
inline constexpr std::array<std::string_view, 4> words<streams::ShardIteratorType> = {
    "TRIM_HORIZON", "LATEST", "AT_SEQUENCE_NUMBER", "AFTER_SEQUENCE_NUMBER"};
template <>
inline constexpr std::array<std::string_view, 4> words<streams::StreamViewType> = {
    "KEYS_ONLY", "NEW_IMAGE", "OLD_IMAGE", "NEW_AND_OLD_IMAGES"};
template <>
inline constexpr std::array<std::string_view, 4> words<streams::StreamStatus> = {
    "ENABLING", "ENABLED", "DISABLING", "DISABLED"};
template <>
inline constexpr std::array<std::string_view, 3> words<streams::EventName> = {"INSERT", "MODIFY",
                                                                              "REMOVE"};
template <>
inline constexpr std::array<std::string_view, 2> words<replicas::MultiRegionConsistency> = {
    "EVENTUAL", "STRONG"};
template <>
inline constexpr std::array<std::string_view, 3> words<capacity::ReturnCapacity> = {
    "NONE", "TOTAL", "INDEXES"};
template <>
inline constexpr std::array<std::string_view, 5> words<items::ReturnValues> = {
    "NONE", "ALL_OLD", "UPDATED_OLD", "ALL_NEW", "UPDATED_NEW"};
template <>
inline constexpr std::array<std::string_view, 4> words<reads::Select> = {
    "ALL_ATTRIBUTES", "ALL_PROJECTED_ATTRIBUTES", "SPECIFIC_ATTRIBUTES", "COUNT"};
template <>
inline constexpr std::array<std::string_view, 2> words<exports::ExportType> = {
    "FULL_EXPORT", "INCREMENTAL_EXPORT"};
template <>
inline constexpr std::array<std::string_view, 3> words<imports::ImportFormat> = {
    "DYNAMODB_JSON", "ION", "CSV"};
template <>
inline constexpr std::array<std::string_view, 2> words<conditions::ConditionalOperator> = {"AND",
                                                                                          "OR"};
template <>
inline constexpr std::array<std::string_view, 13> words<conditions::ComparisonOperator> = {
    "EQ",   "NE",       "LE",           "LT",          "GE", "GT",     "NOT_NULL",
    "NULL", "CONTAINS", "NOT_CONTAINS", "BEGINS_WITH", "IN", "BETWEEN"};

// An enumeration above, one with words.
template <class E>
concept Worded = std::is_enum_v<E> && !words<E>.empty();

template <Worded E>
constexpr std::optional<E> parse(std::string_view text) {
    return enum_value<E>(words<E>, text);
}

template <Worded E>
constexpr std::string_view name(E value) {
    return enum_word(words<E>, value);
}

// `key::name(value)` and the like, as each concept's callers spell it.
namespace key { using dynamodb::name; }
namespace table { using dynamodb::name; }
namespace index { using dynamodb::name; }
namespace vectors { using dynamodb::name; }
namespace streams { using dynamodb::name; }
namespace replicas { using dynamodb::name; }
namespace capacity { using dynamodb::name; }
namespace items { using dynamodb::name; }
namespace reads { using dynamodb::name; }
namespace exports { using dynamodb::name; }
namespace imports { using dynamodb::name; }
namespace conditions { using dynamodb::name; }

}  // namespace quoravin::models::dynamodb
