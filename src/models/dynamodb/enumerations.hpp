// DynamoDB's enumeration words, each type in the namespace of its concept. Every `parse_*` takes
// the whole text and matches one word exactly (case-sensitive, no trimming), or gives nothing for
// the caller to report with its own validation message; `name` gives the word back. Stateless,
// safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace quoravin::models::dynamodb {

namespace key {
enum class ScalarType { S, N, B };
enum class KeyType { HASH, RANGE };
std::optional<ScalarType> parse_scalar_type(std::string_view text);
std::optional<KeyType> parse_key_type(std::string_view text);
std::string_view name(ScalarType value);
std::string_view name(KeyType value);
}  // namespace key

namespace table {
// Also the status of secondary and vector indexes.
enum class TableStatus { CREATING, UPDATING, DELETING, ACTIVE };
enum class BillingMode { PROVISIONED, PAY_PER_REQUEST };
enum class TableClass { STANDARD, STANDARD_INFREQUENT_ACCESS };
std::optional<TableStatus> parse_table_status(std::string_view text);
std::optional<BillingMode> parse_billing_mode(std::string_view text);
std::optional<TableClass> parse_table_class(std::string_view text);
std::string_view name(TableStatus value);
std::string_view name(BillingMode value);
std::string_view name(TableClass value);
}  // namespace table

namespace index {
using IndexStatus = table::TableStatus;
enum class ProjectionType { KEYS_ONLY, INCLUDE, ALL };
std::optional<ProjectionType> parse_projection_type(std::string_view text);
std::string_view name(ProjectionType value);
}  // namespace index

namespace vectors {
enum class DistanceFunction { COSINE, EUCLIDEAN, DOT_PRODUCT };
enum class SearchSchemaElementType { INLINE_FILTER, HASH };
std::optional<DistanceFunction> parse_distance_function(std::string_view text);
std::optional<SearchSchemaElementType> parse_search_schema_element_type(std::string_view text);
std::string_view name(DistanceFunction value);
std::string_view name(SearchSchemaElementType value);
}  // namespace vectors

namespace streams {
enum class ShardIteratorType { TRIM_HORIZON, LATEST, AT_SEQUENCE_NUMBER, AFTER_SEQUENCE_NUMBER };
enum class StreamViewType { KEYS_ONLY, NEW_IMAGE, OLD_IMAGE, NEW_AND_OLD_IMAGES };
enum class StreamStatus { ENABLING, ENABLED, DISABLING, DISABLED };
// The kind of change a stream record describes.
enum class EventName { INSERT, MODIFY, REMOVE };
std::optional<ShardIteratorType> parse_shard_iterator_type(std::string_view text);
std::optional<StreamViewType> parse_stream_view_type(std::string_view text);
std::string_view name(ShardIteratorType value);
std::string_view name(StreamViewType value);
std::string_view name(StreamStatus value);
std::string_view name(EventName value);
}  // namespace streams

namespace replicas {
enum class MultiRegionConsistency { EVENTUAL, STRONG };
std::optional<MultiRegionConsistency> parse_multi_region_consistency(std::string_view text);
std::string_view name(MultiRegionConsistency value);
}  // namespace replicas

namespace capacity {
enum class ReturnCapacity { NONE, TOTAL, INDEXES };
std::optional<ReturnCapacity> parse_return_capacity(std::string_view text);
std::string_view name(ReturnCapacity value);
}  // namespace capacity

namespace items {
enum class ReturnValues { NONE, ALL_OLD, UPDATED_OLD, ALL_NEW, UPDATED_NEW };
std::optional<ReturnValues> parse_return_values(std::string_view text);
std::string_view name(ReturnValues value);
}  // namespace items

namespace reads {
enum class Select { ALL_ATTRIBUTES, ALL_PROJECTED_ATTRIBUTES, SPECIFIC_ATTRIBUTES, COUNT };
std::optional<Select> parse_select(std::string_view text);
std::string_view name(Select value);
}  // namespace reads

namespace exports {
enum class ExportType { FULL_EXPORT, INCREMENTAL_EXPORT };
std::optional<ExportType> parse_export_type(std::string_view text);
std::string_view name(ExportType value);
}  // namespace exports

namespace imports {
enum class ImportFormat { DYNAMODB_JSON, ION, CSV };
std::optional<ImportFormat> parse_import_format(std::string_view text);
std::string_view name(ImportFormat value);
}  // namespace imports

namespace conditions {
enum class ConditionalOperator { AND, OR };
// NULL is a C macro, so that operator is spelled Null; its word is still "NULL".
enum class ComparisonOperator {
    EQ, NE, LE, LT, GE, GT, NOT_NULL, Null, CONTAINS, NOT_CONTAINS, BEGINS_WITH, IN, BETWEEN
};
std::optional<ConditionalOperator> parse_conditional_operator(std::string_view text);
std::optional<ComparisonOperator> parse_comparison_operator(std::string_view text);
std::string_view name(ConditionalOperator value);
std::string_view name(ComparisonOperator value);
}  // namespace conditions

}  // namespace quoravin::models::dynamodb
