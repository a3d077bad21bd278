// The constructors of every DynamoDB client error text: each takes the variable parts, formats
// DynamoDB's own wording letter for letter (its misspellings included) and returns the AwsError
// with the exception name as code and status 400. Stateless; safe from any thread.
//
// Stable for other modules: every signature below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/number.hpp"
#include "models/error.hpp"

namespace quoravin::models::dynamodb::transactions {
class CancellationReason;
}

namespace quoravin::models::dynamodb::messages {

// Table status words of table_in_use.
enum class TableStatus { CREATING, UPDATING, DELETING, ACTIVE };

// "ValidationException" "Invalid {kind}: {detail}"; kind is the request member holding the
// expression ("ConditionExpression", "UpdateExpression", ...).
AwsError invalid_expression(std::string_view kind, std::string_view detail);
// "ValidationException" "One or more parameter values were invalid: {detail}".
AwsError invalid_parameter(std::string_view detail);

AwsError table_exists(std::string_view table);
AwsError table_in_use(std::string_view table, TableStatus status);
AwsError table_not_found(std::string_view table);
// "Requested resource not found": the table of an item operation is missing or not usable.
AwsError resource_not_found();
AwsError arn_not_found(std::string_view arn);
AwsError invalid_table_arn(std::string_view arn);
AwsError policy_not_found(std::string_view arn);
AwsError policy_revision_mismatch(std::string_view expected, std::string_view table,
                                  std::string_view current);
AwsError policy_unexpectedly_present(std::string_view table, std::string_view current);
// The names are sorted by their bytes and written "{a, b}".
AwsError unused_names(std::vector<std::string> names);
AwsError unused_values(std::vector<std::string> keys);
// parameter: "ExpressionAttributeNames" or "ExpressionAttributeValues".
AwsError empty_substitutions(std::string_view parameter);
AwsError invalid_placeholder(std::string_view parameter, std::string_view key);
// Each list is written "{a, b}" in the order given.
AwsError mixed_parameters(const std::vector<std::string>& non_expression,
                          const std::vector<std::string>& expression);
AwsError values_without_expressions(std::string_view what);
// label: "Filter Expression" or "QueryFilter".
AwsError filter_on_key(std::string_view label, std::string_view key);
AwsError key_condition_missing(std::string_view key);
AwsError key_condition_operator(std::string_view op);
AwsError empty_string_key(std::string_view key);
AwsError empty_binary_key(std::string_view key);
AwsError invalid_number(number::NumberError error, std::string_view text);
AwsError segment_out_of_range(std::uint32_t segment, std::uint32_t total);
// Query and Scan texts.
AwsError key_conditions_required();
AwsError invalid_start_key();
AwsError start_key_outside_query();
AwsError consistent_read_on_global_index();
AwsError segment_without_total();
AwsError total_without_segment();
// verb: "Querying" or "Scanning".
AwsError projected_attributes_without_index(std::string_view verb);
AwsError no_stream_to_disable(std::string_view table);
AwsError stream_already_enabled(std::string_view table);
// member: "ReadCapacityUnits" or "WriteCapacityUnits".
AwsError throughput_out_of_bounds(std::string_view member, std::int64_t value);
AwsError throughput_unchanged(std::int64_t current_read, std::int64_t requested_read,
                              std::int64_t current_write, std::int64_t requested_write);

// Table definition texts of CreateTable and DeleteTable.
// "Invalid KeySchema: Some index key attribute have no definition".
AwsError key_without_definition();
AwsError first_key_not_hash();
AwsError second_key_not_range();
AwsError same_hash_and_range_name();
AwsError deletion_protected();
// An UpdateTable request that asks for no change.
AwsError nothing_to_update();
// A table member the service cannot honour yet: "NotImplemented" (501).
AwsError member_not_implemented(std::string_view member);

// Expression texts, through invalid_expression.
AwsError syntax_error(std::string_view kind, std::string_view token, std::string_view near);
AwsError operand_type(std::string_view kind, std::string_view op, std::string_view type);
AwsError operand_count(std::string_view kind, std::string_view op, std::uint64_t count);
AwsError too_many_in_operands(std::string_view kind, std::uint64_t count);
AwsError between_bounds(std::string_view kind, std::string_view lower, std::string_view upper);
AwsError invalid_type_name(std::string_view kind, std::string_view type);
AwsError paths_overlap(std::string_view kind, std::string_view one, std::string_view two);
AwsError paths_conflict(std::string_view kind, std::string_view one, std::string_view two);
// Kind "UpdateExpression"; section: SET, REMOVE, ADD or DELETE.
AwsError section_repeated(std::string_view section);
// Kind "UpdateExpression"; op: ADD or DELETE.
AwsError action_operand_type(std::string_view op, std::string_view type);

// Parameter texts, through invalid_parameter.
AwsError key_type_mismatch(std::string_view key, key::ScalarType expected, std::string_view actual);
AwsError keys_not_defined(const std::vector<std::string>& keys,
                          const std::vector<std::string>& definitions);
AwsError duplicate_set_members(const std::vector<std::string>& members);
// tag: "SS", "NS" or any other (binary) tag.
AwsError empty_set(std::string_view tag);
AwsError legacy_add_type(std::string_view type);
AwsError legacy_argument_count(conditions::ComparisonOperator op);
AwsError legacy_argument_type(conditions::ComparisonOperator op, std::string_view type);
// A hash key value above 2048 bytes ("of2048", without a blank, is DynamoDB's own).
AwsError hash_key_too_large();
// Range key values above 1024 bytes.
AwsError range_key_too_large();
// An item to store without one of its key attributes.
AwsError missing_item_key(std::string_view key);
// A request's key map that does not match the key schema.
AwsError key_schema_mismatch();
// An item to store above the item size limit.
AwsError item_too_large();
// An UpdateItem whose result is above the item size limit.
AwsError updated_item_too_large();
// A value, given or made by an update, whose L and M values nest past value::max_nesting.
AwsError nesting_levels();
// ReturnValues other than NONE and ALL_OLD on PutItem or DeleteItem.
AwsError invalid_return_values();
// An update of a key attribute.
AwsError key_attribute_updated(std::string_view attribute);
// "ConditionalCheckFailedException": a write whose condition is false.
AwsError conditional_check_failed();
// A name repeated in AttributesToGet.
AwsError duplicate_attribute_name(std::string_view name);
// "ItemCollectionSizeLimitExceededException": a write past the item-collection size limit.
AwsError collection_size_exceeded();
// "RequestLimitExceeded": a write that would take the bytes of all tables past `max_bytes`.
AwsError storage_limit_exceeded(std::uint64_t max_bytes);
// "LimitExceededException": a CreateTable in a region that holds `max_tables` tables already.
AwsError table_limit_exceeded(std::uint64_t max_tables);
// parameter: "ProjectionExpression" or "AttributesToGet"; select: "ALL_ATTRIBUTES",
// "ALL_PROJECTED_ATTRIBUTES" or "COUNT".
AwsError projection_with_select(std::string_view parameter, std::string_view select);

namespace batches {
// item_type: "TransactGetItem" or "TransactWriteItem"; count above 100. The list names the
// first 1,000 items and then ", ..." for a longer request.
AwsError too_many_actions(std::string_view item_type, std::uint64_t count);
// operation: "BatchGetItem" or "BatchWriteItem".
AwsError too_many_items(std::string_view operation);
// A BatchWriteItem table with no write request or more than 25.
AwsError table_writes_out_of_range();
AwsError write_request_kinds();
AwsError transact_action_kinds();
AwsError duplicate_keys();
AwsError one_item_twice();
AwsError transaction_too_large();
AwsError batch_write_too_large();
// "IdempotentParameterMismatchException": a client token reused for another request.
AwsError idempotent_mismatch();
AwsError too_many_table_keys(std::string_view table_key);
AwsError transaction_cancelled(const std::vector<transactions::CancellationReason>& reasons);
}  // namespace batches

namespace indexes {
// kind: "string" or "binary".
AwsError empty_index_key(std::string_view index, std::string_view attribute, std::string_view kind);
AwsError index_key_type_mismatch(std::string_view attribute, key::ScalarType declared,
                                 std::string_view actual, std::string_view index);
AwsError index_not_found(std::string_view index);
AwsError backfilling_index(std::string_view index);
AwsError all_attributes_on_global_index(std::string_view index);
// Both lists are written "[a, b]" in the order given.
AwsError unused_definitions(const std::vector<std::string>& definitions,
                            const std::vector<std::string>& keys);
AwsError index_throughput_required(std::string_view index);
AwsError index_throughput_on_demand(std::string_view index);
AwsError local_index_hash_mismatch(std::string_view index, std::string_view index_hash,
                                   std::string_view table_hash);
AwsError local_index_without_range(std::string_view index);
// "LimitExceededException": more than one index created or deleted by one UpdateTable.
AwsError online_index_limit();
}  // namespace indexes


namespace partiql {
// "ValidationException" "Statement wasn't well formed, can't be processed: {detail}".
AwsError malformed_statement(std::string_view detail);
// malformed_statement "Unexpected character: {character}" (the whole UTF-8 character).
AwsError unexpected_character(std::string_view character);
AwsError parameter_count();
// type: the value's type name ("S", "L", ...).
AwsError insert_not_a_map(std::string_view type);
AwsError duplicate_map_key(std::string_view key);
// function: "set_add" or "set_delete".
AwsError set_function_target(std::string_view function);
// An empty set literal, or one whose members are not all strings, numbers or binaries.
AwsError set_members();
AwsError missing_key_equality();
AwsError order_by_without_where();
AwsError order_by_not_on_sort_key();
AwsError exists_outside_transaction();
// "DuplicateItemException": an INSERT whose key is taken.
AwsError duplicate_item();
AwsError mixed_batch();
AwsError mixed_transaction();
AwsError returning_in_transaction();
// More statements than `maximum`: each listed as "com.amazonaws.dynamodb.v20120810.{element}@"
// and 0x10000001 + its position in lower-case hexadecimal.
AwsError too_many_statements(std::string_view member, std::string_view element,
                             std::uint64_t count, std::uint64_t maximum);
}  // namespace partiql

}  // namespace quoravin::models::dynamodb::messages
