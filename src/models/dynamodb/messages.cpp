/*
 * Turns a failure the caller has already found into an AwsError: an exception name, a finished
 * sentence and an HTTP status. The functions check nothing themselves, so a call with values that
 * do not fail still yields an error. Texts that share an opening share a helper: a specific
 * constructor formats its detail, passes it to invalid_expression, invalid_parameter or
 * policy_missing, and that layer adds the opening and leads to the exception name. Inner text is
 * passed on as a format argument, not as a format string, so braces in a client's expression are
 * copied as they stand. Limits violations take their outer wording from the violations module.
 */
#include "models/dynamodb/messages.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/dynamodb/transactions.hpp"
#include "models/violations.hpp"

namespace quoravin::models::dynamodb::messages {

namespace {

// The shared end of the "ValidationException" texts. The message must be complete on arrival,
// since nothing is added to it here; it is taken by value so that a freshly formatted string moves
// into the error without a copy.
AwsError validation(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

// "{a, b}".
std::string braced(const std::vector<std::string>& items) {
    // In a fmt string "{{" and "}}" stand for literal braces, so "{{{}}}" is one placeholder
    // between a printed pair. The items "a" and "b" give "{a, b}", and an empty list gives "{}".
    return fmt::format("{{{}}}", fmt::join(items, ", "));
}

// Sorts its own copy, so a caller's list keeps its order unless the caller moves it in. The
// comparison is by byte, which puts "#B" before "#a"; repeated items stay repeated.
std::string sorted_braced(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return braced(items);
}

// Gives the table key and index key mismatch texts one spelling for a declared key type.
std::string_view scalar_letter(key::ScalarType type) { return key::name(type); }

// The policy refusal, whose text names what was looked for after its fixed opening.
AwsError policy_missing(std::string_view detail) {
    // The detail is either a bare ARN or a whole sentence about revisions. Both follow the same
    // "ResourceArn:" opening and carry the same exception name, so a client can tell the cases
    // apart only by the text.
    return AwsError(
        "PolicyNotFoundException",
        fmt::format("Resource-based policy not found for the provided ResourceArn: {}", detail),
        400);
}

// A substitution map's keys that no expression used.
AwsError unused_substitutions(std::string_view parameter, std::vector<std::string> keys) {
    // Sorting makes the text independent of the order in which the caller gathered the keys, which
    // matters if they come from an unordered container. The vector is moved all the way to the
    // sort, so no strings are copied on the way.
    return validation(fmt::format("Value provided in {} unused in expressions: keys: {}", parameter,
                                  sorted_braced(std::move(keys))));
}

// A key attribute given the empty value of its type (`kind`: string, binary).
AwsError empty_key(std::string_view kind, std::string_view key) {
    // The kind lands in the middle of the sentence, so it has to be the lower-case word and not a
    // type tag such as "S" or "B".
    return validation(fmt::format(
        "One or more parameter values are not valid. The AttributeValue for a key attribute "
        "cannot contain an empty {} value. Key: {}",
        kind, key));
}

// Two paths of one update expression that touch (`relation`: overlap, conflict).
AwsError paths_clash(std::string_view relation, std::string_view kind, std::string_view one,
                     std::string_view two) {
    // The relation serves as the verb of the sentence, as in "Two document paths overlap with each
    // other". The paths keep the caller's order as path one and path two, so swapping them changes
    // the text.
    return invalid_expression(
        kind, fmt::format("Two document paths {} with each other; must remove or rewrite one of "
                          "these paths; path one: {}, path two: {}",
                          relation, one, two));
}

// The `count` members of a too long list as DynamoDB names them inside its message
// (`…v20120810.Element@10000001, …@10000002`): at most `listed` of them, then ", ...".
std::string listed_members(std::string_view element, std::uint64_t count, std::uint64_t listed) {
    // With a count of 3 and a listed limit of 2 the result holds the members ending in @10000001
    // and @10000002, followed by ", ...". A count of 0 gives an empty string. The surrounding
    // square brackets are left to the callers.
    std::string out;
    // Bounding the loop by the smaller number ties the work and the text length to the listed
    // limit when the count is far larger.
    for (std::uint64_t i = 0; i < std::min(count, listed); ++i) {
        if (i != 0) out.append(", ");
        // The number is the position added to a 64-bit base and printed as lower-case hexadecimal
        // without "0x": position 0 gives 10000001 and position 9 gives 1000000a. Writing through
        // the inserter appends to the result without a temporary string for each member.
        fmt::format_to(std::back_inserter(out), "com.amazonaws.dynamodb.v20120810.{}@{:x}", element,
                       std::uint64_t{0x10000001} + i);
    }
    // The comparison is strict, so a list of exactly the listed length is complete and gets no
    // ellipsis.
    if (count > listed) out.append(", ...");
    return out;
}

}  // namespace

// Adds the opening that the expression errors share. A syntax error in an UpdateExpression, for
// example, comes out as "Invalid UpdateExpression: Syntax error; token: ...". Changing this format
// changes each text built on it.
AwsError invalid_expression(std::string_view kind, std::string_view detail) {
    return validation(fmt::format("Invalid {}: {}", kind, detail));
}

// The counterpart of invalid_expression for faults in plain parameters. Whether a text goes
// through here or straight to validation decides if it carries the long opening, so the two routes
// are not interchangeable.
AwsError invalid_parameter(std::string_view detail) {
    return validation(fmt::format("One or more parameter values were invalid: {}", detail));
}

// Shares its exception name with table_in_use, so a client has to read the text to tell a taken
// name from a table that is still changing.
AwsError table_exists(std::string_view table) {
    return AwsError("ResourceInUseException", fmt::format("Table already exists: {}", table), 400);
}

AwsError table_in_use(std::string_view table, TableStatus status) {
    // "updated" is the fallback word: UPDATING and ACTIVE both keep it, and only the two checks
    // below replace it. A status added to the enum would also read as "updated" until it gets a
    // check here.
    std::string_view word = "updated";
    if (status == TableStatus::CREATING) word = "created";
    if (status == TableStatus::DELETING) word = "deleted";
    return AwsError("ResourceInUseException",
                    fmt::format("Attempt to change a resource which is still in use: Table is "
                                "being {}: {}",
                                word, table),
                    400);
}

AwsError key_without_definition() {
    // "attribute have" is DynamoDB's own.
    return validation("Invalid KeySchema: Some index key attribute have no definition");
}

AwsError first_key_not_hash() {
    return validation("Invalid KeySchema: The first KeySchemaElement is not a HASH key type");
}

AwsError second_key_not_range() {
    return validation("Invalid KeySchema: The second KeySchemaElement is not a RANGE key type");
}

AwsError same_hash_and_range_name() {
    return validation(
        "Both the Hash Key and the Range Key element in the KeySchema have the same name");
}

AwsError deletion_protected() {
    return validation(
        "Resource cannot be deleted as it is currently protected against deletion. Disable "
        "deletion protection first.");
}

AwsError nothing_to_update() {
    return validation(
        "At least one of ProvisionedThroughput, BillingMode, UpdateStreamEnabled, "
        "GlobalSecondaryIndexUpdates or SSESpecification or ReplicaUpdates is required");
}

// The one constructor here that answers with status 501 instead of 400, which marks the request as
// unsupported by the service and not as malformed. The text names CreateTable whatever operation
// the caller is serving.
AwsError member_not_implemented(std::string_view member) {
    return AwsError("NotImplemented",
                    fmt::format("DynamoDB CreateTable with {} is not implemented yet", member), 501);
}

// Has the same exception name as resource_not_found and arn_not_found; the three differ only in
// how much of the request the text repeats.
AwsError table_not_found(std::string_view table) {
    return AwsError("ResourceNotFoundException",
                    fmt::format("Requested resource not found: Table: {} not found", table), 400);
}

AwsError resource_not_found() {
    return AwsError("ResourceNotFoundException", "Requested resource not found", 400);
}

AwsError arn_not_found(std::string_view arn) {
    // "ResourcArn" is DynamoDB's own spelling.
    return AwsError("ResourceNotFoundException",
                    fmt::format("Requested resource not found: ResourcArn: {} not found", arn), 400);
}

// Uses the validation code, unlike arn_not_found: here the ARN itself is rejected, while there it
// names something that could not be found.
AwsError invalid_table_arn(std::string_view arn) {
    return validation(fmt::format("Invalid TableArn: Invalid ResourceArn provided as input {}", arn));
}

// The ARN alone is the detail, so the text ends right after the shared opening.
AwsError policy_not_found(std::string_view arn) { return policy_missing(arn); }

// All three arguments are string views, so the compiler will not notice a swap. The revision the
// request asked for comes first and the one the table really has comes last.
AwsError policy_revision_mismatch(std::string_view expected, std::string_view table,
                                  std::string_view current) {
    return policy_missing(
        fmt::format("Requested update for policy with revision id {}, but the policy associated "
                    "to target table {} has revision id {}.",
                    expected, table, current));
}

// The reverse of a revision mismatch: the request wanted no policy at all, so there is no expected
// revision to print, only the current one.
AwsError policy_unexpectedly_present(std::string_view table, std::string_view current) {
    return policy_missing(
        fmt::format("Requested policy update expecting none to be present for table {}, but a "
                    "policy exists with revision id {}.",
                    table, current));
}

AwsError unused_names(std::vector<std::string> names) {
    return unused_substitutions("ExpressionAttributeNames", std::move(names));
}

AwsError unused_values(std::vector<std::string> keys) {
    return unused_substitutions("ExpressionAttributeValues", std::move(keys));
}

AwsError empty_substitutions(std::string_view parameter) {
    return validation(fmt::format("{} must not be empty", parameter));
}

// The key is put between the quotes as it came, without escaping, so a quote inside it appears
// unchanged in the message.
AwsError invalid_placeholder(std::string_view parameter, std::string_view key) {
    return validation(fmt::format("{} contains invalid key: Syntax error; key: \"{}\"", parameter, key));
}

// Both lists have the same type, so exchanging them compiles and prints each under the wrong
// heading. They are not sorted, unlike the unused names and values, so the caller fixes the order
// of the text.
AwsError mixed_parameters(const std::vector<std::string>& non_expression,
                          const std::vector<std::string>& expression) {
    return validation(fmt::format(
        "Can not use both expression and non-expression parameters in the same request: "
        "Non-expression parameters: {} Expression parameters: {}",
        braced(non_expression), braced(expression)));
}

AwsError values_without_expressions(std::string_view what) {
    return validation(
        fmt::format("ExpressionAttributeValues can only be specified when using expressions: {}", what));
}

AwsError filter_on_key(std::string_view label, std::string_view key) {
    return validation(fmt::format(
        "{} can only contain non-primary key attributes: Primary key attribute: {}", label, key));
}

AwsError key_condition_missing(std::string_view key) {
    return validation(fmt::format("Query condition missed key schema element: {}", key));
}

// Goes straight to validation even though it concerns an expression, because this wording names
// KeyConditionExpression inside the sentence and has no "Invalid {kind}:" opening.
AwsError key_condition_operator(std::string_view op) {
    return validation(fmt::format("Invalid operator used in KeyConditionExpression: {}", op));
}

AwsError empty_string_key(std::string_view key) { return empty_key("string", key); }

AwsError empty_binary_key(std::string_view key) { return empty_key("binary", key); }

// Only the text for a value that is not numeric quotes the input. The precision and range texts
// are fixed, so for them the text argument has no effect.
AwsError invalid_number(number::NumberError error, std::string_view text) {
    switch (error) {
        case number::NumberError::NotNumeric:
            return validation(
                fmt::format("The parameter cannot be converted to a numeric value: {}", text));
        case number::NumberError::TooPrecise:
            return validation("Attempting to store more than 38 significant digits in a Number");
        case number::NumberError::Overflow:
            return validation(
                "Number overflow. Attempting to store a number with magnitude larger than "
                "supported range");
        case number::NumberError::Underflow:
            return validation(
                "Number underflow. Attempting to store a number with magnitude smaller than "
                "supported range");
    }
    // Reached only if the error holds none of the values handled above. It gives the function a
    // result on that path too, with the same wording as NotNumeric.
    return validation(fmt::format("The parameter cannot be converted to a numeric value: {}", text));
}

// Segments count from zero, so with a total of 4 the valid ones are 0 to 3, and segment 4 gives
// "Segment: 4 is not less than TotalSegments: 4".
AwsError segment_out_of_range(std::uint32_t segment, std::uint32_t total) {
    return validation(fmt::format(
        "The Segment parameter is zero-based and must be less than parameter TotalSegments: "
        "Segment: {} is not less than TotalSegments: {}",
        segment, total));
}

AwsError key_conditions_required() {
    return validation(
        "Either the KeyConditions or KeyConditionExpression parameter must be specified in the "
        "request.");
}

AwsError invalid_start_key() {
    return validation(
        "The provided starting key is invalid: The provided key element does not match the "
        "schema");
}

AwsError start_key_outside_query() {
    return validation(
        "The provided starting key is outside query boundaries based on provided conditions");
}

AwsError consistent_read_on_global_index() {
    return validation("Consistent reads are not supported on global secondary indexes");
}

// Named after what the request does contain: Segment was given and the text asks for
// TotalSegments. total_without_segment is the mirror case, and the two are easy to swap by
// mistake.
AwsError segment_without_total() {
    return validation(
        "The TotalSegments parameter is required but was not present in the request when "
        "Segment parameter is present");
}

AwsError total_without_segment() {
    return validation(
        "The Segment parameter is required but was not present in the request when parameter "
        "TotalSegments is present");
}

// The verb stands in mid-sentence but keeps its capital, as in "only when Querying using an
// IndexName".
AwsError projected_attributes_without_index(std::string_view verb) {
    return validation(
        fmt::format("ALL_PROJECTED_ATTRIBUTES can be used only when {} using an IndexName", verb));
}

AwsError no_stream_to_disable(std::string_view table) {
    return validation(fmt::format("Table does not have an enabled stream: TableName: {}", table));
}

AwsError stream_already_enabled(std::string_view table) {
    return validation(fmt::format("Table already has an enabled stream: TableName: {}", table));
}

// The text prints the value before the member, the reverse of the parameter order. The value is
// signed, so a negative request is shown with its sign.
AwsError throughput_out_of_bounds(std::string_view member, std::int64_t value) {
    return validation(fmt::format("Given value {} for {} is out of bounds", value, member));
}

// The four numbers share one type, so their order is the only guard: current then requested for
// reads, then the same for writes. They go into the text in that order.
AwsError throughput_unchanged(std::int64_t current_read, std::int64_t requested_read,
                              std::int64_t current_write, std::int64_t requested_write) {
    return validation(fmt::format(
        "The provisioned throughput for the table will not change. The requested value equals "
        "the current value. Current ReadCapacityUnits provisioned for the table: {}. Requested "
        "ReadCapacityUnits: {}. Current WriteCapacityUnits provisioned for the table: {}. "
        "Requested WriteCapacityUnits: {}. Refer to the Amazon DynamoDB Developer Guide for "
        "current limits and how to request higher limits.",
        current_read, requested_read, current_write, requested_write));
}

// Token and near are printed inside quotes, so an empty token still shows as "" and does not
// vanish from the text.
AwsError syntax_error(std::string_view kind, std::string_view token, std::string_view near) {
    return invalid_expression(kind, fmt::format("Syntax error; token: \"{}\", near: \"{}\"", token, near));
}

AwsError operand_type(std::string_view kind, std::string_view op, std::string_view type) {
    return invalid_expression(
        kind, fmt::format("Incorrect operand type for operator or function; operator or "
                          "function: {}, operand type: {}",
                          op, type));
}

AwsError operand_count(std::string_view kind, std::string_view op, std::uint64_t count) {
    return invalid_expression(
        kind, fmt::format("Incorrect number of operands for operator or function; operator or "
                          "function: {}, number of operands: {}",
                          op, count));
}

// Only the number of operands is reported; the permitted maximum is not part of this wording.
AwsError too_many_in_operands(std::string_view kind, std::uint64_t count) {
    return invalid_expression(
        kind, fmt::format("The IN operator is provided with too many operands; number of "
                          "operands: {}",
                          count));
}

// Both bounds arrive as finished text, so the caller decides how an attribute value is written
// out. The lower bound of the request comes first, even though it is the greater of the two when
// this error applies.
AwsError between_bounds(std::string_view kind, std::string_view lower, std::string_view upper) {
    return invalid_expression(
        kind, fmt::format("The BETWEEN operator requires upper bound to be greater than or equal "
                          "to lower bound; lower bound operand: AttributeValue: {}, upper bound "
                          "operand: AttributeValue: {}",
                          lower, upper));
}

// The doubled braces print as single ones around the type list. That list is fixed text in a fixed
// order, not derived from an enum, so a change to the accepted types does not reach it.
AwsError invalid_type_name(std::string_view kind, std::string_view type) {
    return invalid_expression(
        kind, fmt::format("Invalid attribute type name found; type: {}, valid types: {{ "
                          "B,NULL,SS,BOOL,L,BS,N,NS,S,M }}",
                          type));
}

// Differs from paths_conflict only in the verb; the caller has to decide which relation holds
// between the two paths.
AwsError paths_overlap(std::string_view kind, std::string_view one, std::string_view two) {
    return paths_clash("overlap", kind, one, two);
}

AwsError paths_conflict(std::string_view kind, std::string_view one, std::string_view two) {
    return paths_clash("conflict", kind, one, two);
}

// The semicolon at the end belongs to the text and is not a leftover separator.
AwsError section_repeated(std::string_view section) {
    return invalid_expression(
        "UpdateExpression",
        fmt::format("The \"{}\" section can only be used once in an update expression;", section));
}

// The operator is used twice, the second time inside the type set's name: ADD gives "operator:
// ADD" and later "ALLOWED_FOR_ADD_OPERAND". It therefore has to be the upper-case keyword.
AwsError action_operand_type(std::string_view op, std::string_view type) {
    return invalid_expression(
        "UpdateExpression",
        fmt::format("Incorrect operand type for operator or function; operator: {}, operand "
                    "type: {}, typeSet: ALLOWED_FOR_{}_OPERAND",
                    op, type, op));
}

// The expected type is an enum value turned into its name here, while the actual type is printed
// exactly as the caller spelled it. Both should use the same notation to read as a comparison.
AwsError key_type_mismatch(std::string_view key, key::ScalarType expected, std::string_view actual) {
    return invalid_parameter(fmt::format("Type mismatch for key {} expected: {} actual: {}", key,
                                         scalar_letter(expected), actual));
}

// Takes the keys first and the definitions second; indexes::unused_definitions takes them the
// other way round. Both lists print in full, and an empty one shows as "[]".
AwsError keys_not_defined(const std::vector<std::string>& keys,
                          const std::vector<std::string>& definitions) {
    return invalid_parameter(fmt::format(
        "Some index key attributes are not defined in AttributeDefinitions. Keys: [{}], "
        "AttributeDefinitions: [{}]",
        fmt::join(keys, ", "), fmt::join(definitions, ", ")));
}

// Expects the whole collection and not just the repeated members, because the text presents the
// list as the input. Order and repeats are kept.
AwsError duplicate_set_members(const std::vector<std::string>& members) {
    return invalid_parameter(
        fmt::format("Input collection [{}] contains duplicates.", fmt::join(members, ", ")));
}

AwsError empty_set(std::string_view tag) {
    // The doubled spaces are DynamoDB's own.
    if (tag == "SS") return invalid_parameter("An string set  may not be empty");
    // The string and number texts share a pattern, but the binary one below is worded differently,
    // so the three cannot be made from one format string.
    if (tag == "NS") return invalid_parameter("An number set  may not be empty");
    return invalid_parameter("Binary sets should not be empty");
}

AwsError legacy_add_type(std::string_view type) {
    return invalid_parameter(fmt::format("ADD action is not supported for the type {}", type));
}

// The operator comes as an enum and is spelled by conditions::name, which keeps its name the same
// here and in legacy_argument_type.
AwsError legacy_argument_count(conditions::ComparisonOperator op) {
    return invalid_parameter(fmt::format("Invalid number of argument(s) for the {} ComparisonOperator",
                                         conditions::name(op)));
}

AwsError legacy_argument_type(conditions::ComparisonOperator op, std::string_view type) {
    return invalid_parameter(fmt::format("ComparisonOperator {} is not valid for {} AttributeValue type",
                                         conditions::name(op), type));
}

AwsError hash_key_too_large() {
    return invalid_parameter("Size of hashkey has exceeded the maximum size limit of2048 bytes");
}

AwsError missing_item_key(std::string_view key) {
    return invalid_parameter(fmt::format("Missing the key {} in the item", key));
}

// Has no "One or more parameter values were invalid" opening, unlike missing_item_key. This one is
// for a key given by itself, that one for a whole item lacking a key attribute.
AwsError key_schema_mismatch() {
    return validation("The provided key element does not match the schema");
}

// For an item given whole; an item grown by an update has its own wording in
// updated_item_too_large.
AwsError item_too_large() { return validation("Item size has exceeded the maximum allowed size"); }

AwsError updated_item_too_large() {
    return validation("Item size to update has exceeded the maximum allowed size");
}

AwsError nesting_levels() { return validation("Nesting Levels have exceeded supported limits"); }

AwsError invalid_return_values() { return validation("Return values set to invalid value"); }

AwsError key_attribute_updated(std::string_view attribute) {
    return invalid_parameter(
        fmt::format("Cannot update attribute {}. This attribute is part of the key", attribute));
}

// Has its own exception name, so a client can tell a condition that did not hold from a malformed
// request without reading the text, though both have status 400.
AwsError conditional_check_failed() {
    return AwsError("ConditionalCheckFailedException", "The conditional request failed", 400);
}

AwsError duplicate_attribute_name(std::string_view name) {
    return invalid_parameter(fmt::format("Duplicate value in attribute name: {}", name));
}

AwsError collection_size_exceeded() {
    return AwsError("ItemCollectionSizeLimitExceededException", "Collection size exceeded.", 400);
}

// The limit is printed as a plain decimal number of bytes, so 1048576 appears as "1048576 bytes"
// with no unit conversion.
AwsError storage_limit_exceeded(std::uint64_t max_bytes) {
    return AwsError("RequestLimitExceeded",
                    fmt::format("Storage exceeds the limit of {} bytes for all tables of the "
                                "account; delete items or tables to make room",
                                max_bytes),
                    400);
}

AwsError table_limit_exceeded(std::uint64_t max_tables) {
    return AwsError(
        "LimitExceededException",
        fmt::format("Subscriber limit exceeded: There is a limit of {} tables per subscriber",
                    max_tables),
        400);
}

AwsError range_key_too_large() {
    return invalid_parameter(
        "Aggregated size of all range keys has exceeded the size limit of 1024 bytes");
}

// The parameter comes first, as in "Cannot specify the AttributesToGet when choosing to get
// COUNT".
AwsError projection_with_select(std::string_view parameter, std::string_view select) {
    return invalid_parameter(
        fmt::format("Cannot specify the {} when choosing to get {}", parameter, select));
}

namespace batches {

AwsError too_many_actions(std::string_view item_type, std::uint64_t count) {
    // A body of millions of empty elements must not become an error of gigabytes.
    constexpr std::uint64_t listed = 1000;
    // The brackets are added here because listed_members returns bare names. For 101 actions the
    // list runs from @10000001 to @10000065; for 1,001 it stops at @100003e8 and ends in ", ...".
    // The path is "transactItems" for reads and writes alike, and only the element name differs.
    // The limit of 100 is part of the text and does not follow from an argument.
    return validation(violations::detected({violations::violation(
        fmt::format("[{}]", listed_members(item_type, count, listed)), "transactItems",
        "Member must have length less than or equal to 100")}));
}

AwsError too_many_items(std::string_view operation) {
    return validation(fmt::format("Too many items requested for the {} call", operation));
}

AwsError table_writes_out_of_range() {
    // Uses violations::unshown where too_many_actions uses violations::violation, so no rendering
    // of the write requests is passed. One text states both bounds, so an empty list and one of 26
    // get the same error.
    return validation(violations::detected({violations::unshown(
        "requestItems",
        "Map value must satisfy constraint: [Member must have length less than or "
        "equal to 25, Member must have length greater than or equal to 1]")}));
}

AwsError write_request_kinds() {
    return validation("Supplied WriteRequest must contain exactly one of PutRequest or DeleteRequest");
}

AwsError transact_action_kinds() {
    return validation("TransactItems can only contain one of Check, Put, Update or Delete");
}

// For key lists that repeat a key; one_item_twice is the wording for a transaction that touches
// one item more than once.
AwsError duplicate_keys() { return validation("Provided list of item keys contains duplicates"); }

AwsError one_item_twice() {
    return validation("Transaction request cannot include multiple operations on one item");
}

AwsError transaction_too_large() {
    return validation("The aggregate size of the items in the transaction exceeded 4 MB");
}

AwsError batch_write_too_large() {
    return validation("The total size of the items in the BatchWriteItem request exceeded 16 MB");
}

AwsError idempotent_mismatch() {
    return AwsError("IdempotentParameterMismatchException",
                    "Request parameters do not match the parameters of the previous request with "
                    "the same client token",
                    400);
}

// The table key becomes a step of the member path: "orders" gives
// "requestItems.orders.member.keys". The text does not say how many keys were sent.
AwsError too_many_table_keys(std::string_view table_key) {
    return validation(violations::detected(
        {violations::unshown(fmt::format("requestItems.{}.member.keys", table_key),
                             "Member must have length less than or equal to 100")}));
}

// The header only declares CancellationReason, so calling code() on it needs the full definition
// included at the top of this source file.
AwsError transaction_cancelled(const std::vector<transactions::CancellationReason>& reasons) {
    std::vector<std::string> codes;
    codes.reserve(reasons.size());
    // Takes one code per reason, in order and without dropping repeats, so a position in the
    // printed list matches the same position in the reasons. With the codes A, B and A the text
    // ends in "[A, B, A]".
    for (const auto& reason : reasons) codes.push_back(reason.code());
    return AwsError("TransactionCanceledException",
                    fmt::format("Transaction cancelled, please refer cancellation reasons for "
                                "specific reasons [{}]",
                                fmt::join(codes, ", ")),
                    400);
}

}  // namespace batches

namespace indexes {

// The parameters run index, attribute, kind, but the text prints the kind first, then the index,
// then the attribute. As all three are string views, a call is best checked against the signature
// and not against the message.
AwsError empty_index_key(std::string_view index, std::string_view attribute, std::string_view kind) {
    return validation(fmt::format(
        "One or more parameter values are not valid. A value specified for a secondary index key "
        "is not supported. The AttributeValue for a key attribute cannot contain an empty {} "
        "value. IndexName: {}, IndexKey: {}",
        kind, index, attribute));
}

// Here the attribute comes first and the index last, the opposite of empty_index_key. "Expected"
// and "Actual" are capitalised in this wording, unlike in key_type_mismatch.
AwsError index_key_type_mismatch(std::string_view attribute, key::ScalarType declared,
                                 std::string_view actual, std::string_view index) {
    return invalid_parameter(fmt::format("Type mismatch for Index Key {} Expected: {} Actual: {} IndexName: {}",
                                         attribute, scalar_letter(declared), actual, index));
}

AwsError index_not_found(std::string_view index) {
    return validation(fmt::format("The table does not have the specified index: {}", index));
}

AwsError backfilling_index(std::string_view index) {
    return validation(fmt::format("Cannot read from backfilling global secondary index: {}", index));
}

// The text blames the projection type, so it fits only a global index whose projection is not ALL.
AwsError all_attributes_on_global_index(std::string_view index) {
    return invalid_parameter(fmt::format(
        "Select type ALL_ATTRIBUTES is not supported for global secondary index {} because its "
        "projection type is not ALL",
        index));
}

// The mirror of keys_not_defined, with definitions before keys. It is for attributes that are
// defined but belong to no key, where the other is for key attributes without a definition.
AwsError unused_definitions(const std::vector<std::string>& definitions,
                            const std::vector<std::string>& keys) {
    return invalid_parameter(
        fmt::format("Some AttributeDefinitions are not used. AttributeDefinitions: [{}], keys used: [{}]",
                    fmt::join(definitions, ", "), fmt::join(keys, ", ")));
}

// The opposite of index_throughput_on_demand: this one reports throughput that is absent, that one
// throughput given although billing is per request.
AwsError index_throughput_required(std::string_view index) {
    return invalid_parameter(fmt::format("ProvisionedThroughput must be specified for index: {}", index));
}

AwsError index_throughput_on_demand(std::string_view index) {
    return invalid_parameter(fmt::format(
        "ProvisionedThroughput should not be specified for index: {} when BillingMode is "
        "PAY_PER_REQUEST",
        index));
}

// The index's own hash key comes before the table's, and both are printed so that the difference
// can be seen in the message.
AwsError local_index_hash_mismatch(std::string_view index, std::string_view index_hash,
                                   std::string_view table_hash) {
    return invalid_parameter(fmt::format(
        "Index KeySchema does not have the same leading hash key as table KeySchema for index: "
        "{}. index hash key: {}, table hash key: {}",
        index, index_hash, table_hash));
}

AwsError local_index_without_range(std::string_view index) {
    return invalid_parameter(
        fmt::format("Index KeySchema does not have a range key for index: {}", index));
}

// Uses the same exception name as table_limit_exceeded, so the text alone separates too many index
// changes from too many tables.
AwsError online_index_limit() {
    return AwsError("LimitExceededException",
                    "Subscriber limit exceeded: Only 1 online index can be created or deleted "
                    "simultaneously per table",
                    400);
}

}  // namespace indexes


namespace partiql {

AwsError malformed_statement(std::string_view detail) {
    return validation(fmt::format("Statement wasn't well formed, can't be processed: {}", detail));
}

// Adds a second layer to malformed_statement, so a stray "?" gives "Statement wasn't well formed,
// can't be processed: Unexpected character: ?".
AwsError unexpected_character(std::string_view character) {
    return malformed_statement(fmt::format("Unexpected character: {}", character));
}

AwsError parameter_count() {
    return validation("Number of parameters in request and statement don't match.");
}

AwsError insert_not_a_map(std::string_view type) {
    return validation(fmt::format(
        "Unsupported operation: Can not insert a value of type {}; the value must be a map", type));
}

AwsError duplicate_map_key(std::string_view key) {
    return validation(fmt::format("Duplicate key in map literal: {}", key));
}

// The function name opens the clause after the colon, as in "set_add must operate on the attribute
// being set".
AwsError set_function_target(std::string_view function) {
    return validation(fmt::format(
        "Unsupported operation: {} must operate on the attribute being set", function));
}

AwsError set_members() {
    return validation(
        "Unsupported operation: A set must hold one or more distinct strings, numbers or "
        "binaries of one type");
}

AwsError missing_key_equality() {
    return validation("Where clause does not contain a mandatory equality on all key attributes");
}

// For ORDER BY in a statement with no WHERE clause at all; order_by_not_on_sort_key covers one
// whose condition or sort attribute does not fit.
AwsError order_by_without_where() {
    return validation(
        "Must have WHERE clause in the statement when using ORDER BY clause.");
}

AwsError order_by_not_on_sort_key() {
    return validation(
        "ORDER BY is only supported on the sort key of a query with an equality condition on "
        "the partition key");
}

AwsError exists_outside_transaction() {
    return validation("EXISTS is only supported in ExecuteTransaction");
}

// Has an exception name of its own, so a client can recognise a taken key without comparing
// message text.
AwsError duplicate_item() {
    return AwsError("DuplicateItemException", "Duplicate primary key exists in table", 400);
}

AwsError mixed_batch() {
    return validation("Batch must contain either all read statements or all write statements");
}

AwsError mixed_transaction() {
    return validation(
        "Transaction must contain either all read statements or all write statements");
}

AwsError returning_in_transaction() {
    return validation("RETURNING is not supported in ExecuteTransaction");
}

AwsError too_many_statements(std::string_view member, std::string_view element,
                             std::uint64_t count, std::uint64_t maximum) {
    // The count is passed as the listed limit too, so every statement is named and no ", ..." can
    // appear. With 26 statements and a maximum of 25 the list ends at @1000001a, and the
    // constraint reads "less than or equal to 25". Here the maximum is an argument, unlike the
    // fixed 100 in too_many_actions.
    return validation(violations::detected({violations::violation(
        fmt::format("[{}]", listed_members(element, count, count)), member,
        fmt::format("Member must have length less than or equal to {}", maximum))}));
}

}  // namespace partiql

}  // namespace quoravin::models::dynamodb::messages
