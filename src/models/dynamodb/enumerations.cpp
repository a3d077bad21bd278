/*
 * Translates between DynamoDB's wire words and the enumerations, in both directions, from one
 * array of words per enumeration. A word's position in its array is the numeric value of its
 * enumerator, so the two public functions of an enumeration, parse and name, cannot disagree with
 * each other. The arrays must follow the order of the enumerators: inserting or moving one means
 * the same change in the other. Unknown words give an empty optional, and what to answer then is
 * left to the caller.
 */
#include "models/dynamodb/enumerations.hpp"

#include <array>
#include <cstddef>

namespace quoravin::models::dynamodb {

namespace {

// The words of an enumeration in the order of its values.
template <class E, std::size_t Count>
std::optional<E> parse_word(std::string_view text, const std::array<std::string_view, Count>& words) {
    // A linear search, as the longest array has 13 words. The comparison is exact and
    // case-sensitive: "RANGE" among the key types is found at position 1 and becomes the KeyType
    // of value 1, while "range" or "RANGE " finds nothing.
    for (std::size_t i = 0; i < Count; ++i) {
        // The cast is not checked against the enumeration, so the array must hold no word beyond
        // its enumerators.
        if (words[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <class E, std::size_t Count>
std::string_view word(E value, const std::array<std::string_view, Count>& words) {
    // The index is not checked either: the value must be a real enumerator with a word in the
    // array. The view returned refers to a string literal, so it stays valid for the whole run and
    // callers may keep it.
    return words[static_cast<std::size_t>(value)];
}

// The sizes are written out and must equal the number of words. Too many words do not compile, but
// too few leave empty entries at the end, and empty text would then parse as a value.
constexpr std::array<std::string_view, 3> scalar_types = {"S", "N", "B"};
constexpr std::array<std::string_view, 2> key_types = {"HASH", "RANGE"};
constexpr std::array<std::string_view, 4> table_statuses = {"CREATING", "UPDATING", "DELETING",
                                                            "ACTIVE"};
constexpr std::array<std::string_view, 2> billing_modes = {"PROVISIONED", "PAY_PER_REQUEST"};
constexpr std::array<std::string_view, 2> table_classes = {"STANDARD",
                                                           "STANDARD_INFREQUENT_ACCESS"};
// "HASH" is at position 1 here but at 0 among the key types, so a word has a value only together
// with its own array.
constexpr std::array<std::string_view, 2> search_schema_element_types = {"INLINE_FILTER", "HASH"};
constexpr std::array<std::string_view, 4> stream_view_types = {"KEYS_ONLY", "NEW_IMAGE",
                                                               "OLD_IMAGE", "NEW_AND_OLD_IMAGES"};
constexpr std::array<std::string_view, 4> stream_statuses = {"ENABLING", "ENABLED", "DISABLING",
                                                             "DISABLED"};
constexpr std::array<std::string_view, 3> event_names = {"INSERT", "MODIFY", "REMOVE"};
constexpr std::array<std::string_view, 2> consistencies = {"EVENTUAL", "STRONG"};
// Shares "KEYS_ONLY" with the stream view types, but the other words differ: "INCLUDE" and "ALL"
// are no view types.
constexpr std::array<std::string_view, 3> projection_types = {"KEYS_ONLY", "INCLUDE", "ALL"};
constexpr std::array<std::string_view, 3> distance_functions = {"COSINE", "EUCLIDEAN",
                                                                "DOT_PRODUCT"};
constexpr std::array<std::string_view, 4> shard_iterator_types = {
    "TRIM_HORIZON", "LATEST", "AT_SEQUENCE_NUMBER", "AFTER_SEQUENCE_NUMBER"};
constexpr std::array<std::string_view, 3> return_capacities = {"NONE", "TOTAL", "INDEXES"};
// Old and new alternate rather than standing in groups: "UPDATED_OLD" is 2 and "ALL_NEW" is 3.
constexpr std::array<std::string_view, 5> return_values = {"NONE", "ALL_OLD", "UPDATED_OLD",
                                                           "ALL_NEW", "UPDATED_NEW"};
constexpr std::array<std::string_view, 4> selects = {
    "ALL_ATTRIBUTES", "ALL_PROJECTED_ATTRIBUTES", "SPECIFIC_ATTRIBUTES", "COUNT"};
constexpr std::array<std::string_view, 2> export_types = {"FULL_EXPORT", "INCREMENTAL_EXPORT"};
constexpr std::array<std::string_view, 3> import_formats = {"DYNAMODB_JSON", "ION", "CSV"};
constexpr std::array<std::string_view, 2> conditional_operators = {"AND", "OR"};
// Laid out in columns, but the position counts along the rows: "NOT_NULL" is 6, "NULL" is 7 and
// "BETWEEN" is 12. "NULL" is an ordinary operator word here, not an absent value.
constexpr std::array<std::string_view, 13> comparison_operators = {
    "EQ",   "NE",       "LE",           "LT",          "GE", "GT",     "NOT_NULL",
    "NULL", "CONTAINS", "NOT_CONTAINS", "BEGINS_WITH", "IN", "BETWEEN"};

}  // namespace

namespace key {
std::optional<ScalarType> parse_scalar_type(std::string_view text) {
    // The enumeration is named explicitly because it appears only in the return type and cannot be
    // deduced; the word count comes from the array. Nothing ties the two together at compile time,
    // so each parser must pair its type with the right array.
    return parse_word<ScalarType>(text, scalar_types);
}
std::optional<KeyType> parse_key_type(std::string_view text) {
    return parse_word<KeyType>(text, key_types);
}
// Overloads of one function: the argument's type selects the array, so a caller needs no separate
// function name for each enumeration.
std::string_view name(ScalarType value) { return word(value, scalar_types); }
std::string_view name(KeyType value) { return word(value, key_types); }
}  // namespace key

namespace table {
std::optional<TableStatus> parse_table_status(std::string_view text) {
    return parse_word<TableStatus>(text, table_statuses);
}
std::optional<BillingMode> parse_billing_mode(std::string_view text) {
    return parse_word<BillingMode>(text, billing_modes);
}
std::optional<TableClass> parse_table_class(std::string_view text) {
    return parse_word<TableClass>(text, table_classes);
}
std::string_view name(TableStatus value) { return word(value, table_statuses); }
std::string_view name(BillingMode value) { return word(value, billing_modes); }
std::string_view name(TableClass value) { return word(value, table_classes); }
}  // namespace table

namespace index {
std::optional<ProjectionType> parse_projection_type(std::string_view text) {
    return parse_word<ProjectionType>(text, projection_types);
}
std::string_view name(ProjectionType value) { return word(value, projection_types); }
}  // namespace index

namespace vectors {
std::optional<DistanceFunction> parse_distance_function(std::string_view text) {
    return parse_word<DistanceFunction>(text, distance_functions);
}
std::optional<SearchSchemaElementType> parse_search_schema_element_type(std::string_view text) {
    return parse_word<SearchSchemaElementType>(text, search_schema_element_types);
}
std::string_view name(DistanceFunction value) { return word(value, distance_functions); }
std::string_view name(SearchSchemaElementType value) {
    return word(value, search_schema_element_types);
}
}  // namespace vectors

namespace streams {
std::optional<ShardIteratorType> parse_shard_iterator_type(std::string_view text) {
    return parse_word<ShardIteratorType>(text, shard_iterator_types);
}
std::optional<StreamViewType> parse_stream_view_type(std::string_view text) {
    return parse_word<StreamViewType>(text, stream_view_types);
}
std::string_view name(ShardIteratorType value) { return word(value, shard_iterator_types); }
std::string_view name(StreamViewType value) { return word(value, stream_view_types); }
// Stream statuses and event names are only written out here; unlike the two types above, they have
// no parser beside them.
std::string_view name(StreamStatus value) { return word(value, stream_statuses); }
std::string_view name(EventName value) { return word(value, event_names); }
}  // namespace streams

namespace replicas {
std::optional<MultiRegionConsistency> parse_multi_region_consistency(std::string_view text) {
    // Accepts just "EVENTUAL" and "STRONG".
    return parse_word<MultiRegionConsistency>(text, consistencies);
}
std::string_view name(MultiRegionConsistency value) { return word(value, consistencies); }
}  // namespace replicas

namespace capacity {
std::optional<ReturnCapacity> parse_return_capacity(std::string_view text) {
    // "NONE" is a word like the others and gives a value; an empty optional means unknown text, so
    // callers must not treat the two alike.
    return parse_word<ReturnCapacity>(text, return_capacities);
}
std::string_view name(ReturnCapacity value) { return word(value, return_capacities); }
}  // namespace capacity

namespace items {
std::optional<ReturnValues> parse_return_values(std::string_view text) {
    return parse_word<ReturnValues>(text, return_values);
}
std::string_view name(ReturnValues value) { return word(value, return_values); }
}  // namespace items

namespace reads {
std::optional<Select> parse_select(std::string_view text) {
    return parse_word<Select>(text, selects);
}
std::string_view name(Select value) { return word(value, selects); }
}  // namespace reads

namespace exports {
std::optional<ExportType> parse_export_type(std::string_view text) {
    return parse_word<ExportType>(text, export_types);
}
std::string_view name(ExportType value) { return word(value, export_types); }
}  // namespace exports

namespace imports {
std::optional<ImportFormat> parse_import_format(std::string_view text) {
    return parse_word<ImportFormat>(text, import_formats);
}
std::string_view name(ImportFormat value) { return word(value, import_formats); }
}  // namespace imports

namespace conditions {
std::optional<ConditionalOperator> parse_conditional_operator(std::string_view text) {
    return parse_word<ConditionalOperator>(text, conditional_operators);
}
std::optional<ComparisonOperator> parse_comparison_operator(std::string_view text) {
    // Checks the operator's word alone; how many values an operator takes is not looked at here.
    return parse_word<ComparisonOperator>(text, comparison_operators);
}
std::string_view name(ConditionalOperator value) { return word(value, conditional_operators); }
std::string_view name(ComparisonOperator value) { return word(value, comparison_operators); }
}  // namespace conditions

}  // namespace quoravin::models::dynamodb
