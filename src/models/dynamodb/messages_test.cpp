#include "models/dynamodb/messages.hpp"

#include <gtest/gtest.h>

#include "models/dynamodb/transactions.hpp"

namespace quoravin::models::dynamodb::messages {
namespace {

struct Text {
    AwsError error;
    std::string code;
    std::string message;
};

TEST(DynamoMessages, CopyDynamoDbWordingByteForByte) {
    using conditions::ComparisonOperator;
    const std::string invalid = "One or more parameter values were invalid: ";
    const Text cases[] = {
        {table_exists("t"), "ResourceInUseException", "Table already exists: t"},
        {table_in_use("t", TableStatus::ACTIVE), "ResourceInUseException",
         "Attempt to change a resource which is still in use: Table is being updated: t"},
        {table_in_use("t", TableStatus::CREATING), "ResourceInUseException",
         "Attempt to change a resource which is still in use: Table is being created: t"},
        {table_in_use("t", TableStatus::DELETING), "ResourceInUseException",
         "Attempt to change a resource which is still in use: Table is being deleted: t"},
        {table_not_found("t"), "ResourceNotFoundException",
         "Requested resource not found: Table: t not found"},
        {arn_not_found("arn:x"), "ResourceNotFoundException",
         "Requested resource not found: ResourcArn: arn:x not found"},
        {invalid_table_arn("x"), "ValidationException",
         "Invalid TableArn: Invalid ResourceArn provided as input x"},
        {policy_not_found("arn:x"), "PolicyNotFoundException",
         "Resource-based policy not found for the provided ResourceArn: arn:x"},
        {policy_revision_mismatch("1", "t", "2"), "PolicyNotFoundException",
         "Resource-based policy not found for the provided ResourceArn: Requested update for "
         "policy with revision id 1, but the policy associated to target table t has revision id 2."},
        {policy_unexpectedly_present("t", "2"), "PolicyNotFoundException",
         "Resource-based policy not found for the provided ResourceArn: Requested policy update "
         "expecting none to be present for table t, but a policy exists with revision id 2."},
        {unused_names({"#b", "#a"}), "ValidationException",
         "Value provided in ExpressionAttributeNames unused in expressions: keys: {#a, #b}"},
        {unused_values({":v"}), "ValidationException",
         "Value provided in ExpressionAttributeValues unused in expressions: keys: {:v}"},
        {empty_substitutions("ExpressionAttributeNames"), "ValidationException",
         "ExpressionAttributeNames must not be empty"},
        {invalid_placeholder("ExpressionAttributeValues", "v"), "ValidationException",
         "ExpressionAttributeValues contains invalid key: Syntax error; key: \"v\""},
        {mixed_parameters({"Expected", "AttributesToGet"}, {"ConditionExpression"}),
         "ValidationException",
         "Can not use both expression and non-expression parameters in the same request: "
         "Non-expression parameters: {Expected, AttributesToGet} Expression parameters: "
         "{ConditionExpression}"},
        {values_without_expressions("ConditionExpression is null"), "ValidationException",
         "ExpressionAttributeValues can only be specified when using expressions: "
         "ConditionExpression is null"},
        {filter_on_key("Filter Expression", "pk"), "ValidationException",
         "Filter Expression can only contain non-primary key attributes: Primary key attribute: pk"},
        {key_condition_missing("pk"), "ValidationException",
         "Query condition missed key schema element: pk"},
        {key_condition_operator("<>"), "ValidationException",
         "Invalid operator used in KeyConditionExpression: <>"},
        {empty_string_key("pk"), "ValidationException",
         "One or more parameter values are not valid. The AttributeValue for a key attribute "
         "cannot contain an empty string value. Key: pk"},
        {empty_binary_key("pk"), "ValidationException",
         "One or more parameter values are not valid. The AttributeValue for a key attribute "
         "cannot contain an empty binary value. Key: pk"},
        {invalid_number(NumberError::NotNumeric, "x1"), "ValidationException",
         "The parameter cannot be converted to a numeric value: x1"},
        {invalid_number(NumberError::TooPrecise, "x"), "ValidationException",
         "Attempting to store more than 38 significant digits in a Number"},
        {invalid_number(NumberError::Overflow, "x"), "ValidationException",
         "Number overflow. Attempting to store a number with magnitude larger than supported range"},
        {invalid_number(NumberError::Underflow, "x"), "ValidationException",
         "Number underflow. Attempting to store a number with magnitude smaller than supported range"},
        {segment_out_of_range(4, 4), "ValidationException",
         "The Segment parameter is zero-based and must be less than parameter TotalSegments: "
         "Segment: 4 is not less than TotalSegments: 4"},
        {projected_attributes_without_index("Scanning"), "ValidationException",
         "ALL_PROJECTED_ATTRIBUTES can be used only when Scanning using an IndexName"},
        {no_stream_to_disable("t"), "ValidationException",
         "Table does not have an enabled stream: TableName: t"},
        {stream_already_enabled("t"), "ValidationException",
         "Table already has an enabled stream: TableName: t"},
        {throughput_out_of_bounds("ReadCapacityUnits", 0), "ValidationException",
         "Given value 0 for ReadCapacityUnits is out of bounds"},
        {throughput_unchanged(1, 1, 2, 2), "ValidationException",
         "The provisioned throughput for the table will not change. The requested value equals "
         "the current value. Current ReadCapacityUnits provisioned for the table: 1. Requested "
         "ReadCapacityUnits: 1. Current WriteCapacityUnits provisioned for the table: 2. Requested "
         "WriteCapacityUnits: 2. Refer to the Amazon DynamoDB Developer Guide for current limits "
         "and how to request higher limits."},
        {syntax_error("ConditionExpression", "=", "a = = b"), "ValidationException",
         "Invalid ConditionExpression: Syntax error; token: \"=\", near: \"a = = b\""},
        {operand_type("FilterExpression", "size", "BOOL"), "ValidationException",
         "Invalid FilterExpression: Incorrect operand type for operator or function; operator or "
         "function: size, operand type: BOOL"},
        {operand_count("ConditionExpression", "begins_with", 3), "ValidationException",
         "Invalid ConditionExpression: Incorrect number of operands for operator or function; "
         "operator or function: begins_with, number of operands: 3"},
        {too_many_in_operands("FilterExpression", 101), "ValidationException",
         "Invalid FilterExpression: The IN operator is provided with too many operands; number of "
         "operands: 101"},
        {between_bounds("KeyConditionExpression", "{N: 2}", "{N: 1}"), "ValidationException",
         "Invalid KeyConditionExpression: The BETWEEN operator requires upper bound to be greater "
         "than or equal to lower bound; lower bound operand: AttributeValue: {N: 2}, upper bound "
         "operand: AttributeValue: {N: 1}"},
        {invalid_type_name("ConditionExpression", "X"), "ValidationException",
         "Invalid ConditionExpression: Invalid attribute type name found; type: X, valid types: { "
         "B,NULL,SS,BOOL,L,BS,N,NS,S,M }"},
        {paths_overlap("UpdateExpression", "[a]", "[a, b]"), "ValidationException",
         "Invalid UpdateExpression: Two document paths overlap with each other; must remove or "
         "rewrite one of these paths; path one: [a], path two: [a, b]"},
        {paths_conflict("ProjectionExpression", "[a]", "[a, [0]]"), "ValidationException",
         "Invalid ProjectionExpression: Two document paths conflict with each other; must remove "
         "or rewrite one of these paths; path one: [a], path two: [a, [0]]"},
        {section_repeated("SET"), "ValidationException",
         "Invalid UpdateExpression: The \"SET\" section can only be used once in an update "
         "expression;"},
        {action_operand_type("ADD", "S"), "ValidationException",
         "Invalid UpdateExpression: Incorrect operand type for operator or function; operator: "
         "ADD, operand type: S, typeSet: ALLOWED_FOR_ADD_OPERAND"},
        {key_type_mismatch("pk", key::ScalarType::N, "S"), "ValidationException",
         invalid + "Type mismatch for key pk expected: N actual: S"},
        {keys_not_defined({"a", "b"}, {"a"}), "ValidationException",
         invalid + "Some index key attributes are not defined in AttributeDefinitions. Keys: [a, "
                   "b], AttributeDefinitions: [a]"},
        {duplicate_set_members({"a", "b", "a"}), "ValidationException",
         invalid + "Input collection [a, b, a] contains duplicates."},
        {empty_set("SS"), "ValidationException", invalid + "An string set  may not be empty"},
        {empty_set("NS"), "ValidationException", invalid + "An number set  may not be empty"},
        {empty_set("BS"), "ValidationException", invalid + "Binary sets should not be empty"},
        {empty_set("L"), "ValidationException", invalid + "Binary sets should not be empty"},
        {legacy_add_type("S"), "ValidationException",
         invalid + "ADD action is not supported for the type S"},
        {legacy_argument_count(ComparisonOperator::Null), "ValidationException",
         invalid + "Invalid number of argument(s) for the NULL ComparisonOperator"},
        {legacy_argument_type(ComparisonOperator::BEGINS_WITH, "N"), "ValidationException",
         invalid + "ComparisonOperator BEGINS_WITH is not valid for N AttributeValue type"},
        {hash_key_too_large(), "ValidationException",
         invalid + "Size of hashkey has exceeded the maximum size limit of2048 bytes"},
        {range_key_too_large(), "ValidationException",
         invalid + "Aggregated size of all range keys has exceeded the size limit of 1024 bytes"},
        {projection_with_select("AttributesToGet", "COUNT"), "ValidationException",
         invalid + "Cannot specify the AttributesToGet when choosing to get COUNT"},
        {batches::too_many_table_keys("t"), "ValidationException",
         "1 validation error detected: Value at 'requestItems.t.member.keys' failed to satisfy "
         "constraint: Member must have length less than or equal to 100"},
        {indexes::empty_index_key("gsi", "g", "binary"), "ValidationException",
         "One or more parameter values are not valid. A value specified for a secondary index key "
         "is not supported. The AttributeValue for a key attribute cannot contain an empty binary "
         "value. IndexName: gsi, IndexKey: g"},
        {indexes::index_key_type_mismatch("g", key::ScalarType::B, "S", "gsi"), "ValidationException",
         invalid + "Type mismatch for Index Key g Expected: B Actual: S IndexName: gsi"},
        {table_limit_exceeded(2500), "LimitExceededException",
         "Subscriber limit exceeded: There is a limit of 2500 tables per subscriber"},
        {indexes::index_not_found("i"), "ValidationException",
         "The table does not have the specified index: i"},
        {indexes::backfilling_index("i"), "ValidationException",
         "Cannot read from backfilling global secondary index: i"},
        {indexes::all_attributes_on_global_index("i"), "ValidationException",
         invalid + "Select type ALL_ATTRIBUTES is not supported for global secondary index i "
                   "because its projection type is not ALL"},
    };
    for (const auto& [error, code, message] : cases) {
        EXPECT_EQ(error.code, code) << message;
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(error.status, 400) << message;
    }
}

TEST(DynamoMessages, TooManyActionsListsEveryItem) {
    const AwsError error = batches::too_many_actions("TransactWriteItem", 101);
    const std::string prefix =
        "1 validation error detected: Value '[com.amazonaws.dynamodb.v20120810.TransactWriteItem@"
        "10000001, com.amazonaws.dynamodb.v20120810.TransactWriteItem@10000002, ";
    const std::string suffix =
        "com.amazonaws.dynamodb.v20120810.TransactWriteItem@10000065]' at 'transactItems' failed "
        "to satisfy constraint: Member must have length less than or equal to 100";
    EXPECT_EQ(error.message.substr(0, prefix.size()), prefix);
    ASSERT_GE(error.message.size(), suffix.size());
    EXPECT_EQ(error.message.substr(error.message.size() - suffix.size()), suffix);
    // 101 entries: 100 separators.
    std::size_t separators = 0;
    for (std::size_t at = 0; (at = error.message.find(", com.", at)) != std::string::npos; ++at) {
        ++separators;
    }
    EXPECT_EQ(separators, 100u);
    EXPECT_NE(error.message.find("@1000000a, "), std::string::npos);  // lower-case hexadecimal
}

TEST(DynamoMessages, TooManyActionsStopsListingAfterAThousand) {
    const auto separators = [](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = text.find(", com.", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    const std::string tail =
        "]' at 'transactItems' failed to satisfy constraint: Member must have length less than or "
        "equal to 100";
    const AwsError thousand = batches::too_many_actions("TransactGetItem", 1000);
    EXPECT_EQ(separators(thousand.message), 999u);
    EXPECT_EQ(thousand.message.find("..."), std::string::npos);
    const AwsError millions = batches::too_many_actions("TransactGetItem", 5'000'000);
    EXPECT_EQ(separators(millions.message), 999u);
    EXPECT_LT(millions.message.size(), 64'000u);
    EXPECT_EQ(millions.message.substr(millions.message.size() - tail.size() - 29),
              "TransactGetItem@100003e8, ..." + tail);
}

TEST(DynamoMessages, TransactionCancelledListsEveryCode) {
    using transactions::CancellationReason;
    const AwsError error = batches::transaction_cancelled({
        CancellationReason::NoFailure{},
        CancellationReason::ConditionFailed{},
        CancellationReason::Failed{AwsError("ValidationException", "x", 400)},
        CancellationReason::NoFailure{},
    });
    EXPECT_EQ(error.code, "TransactionCanceledException");
    EXPECT_EQ(error.message,
              "Transaction cancelled, please refer cancellation reasons for specific reasons "
              "[None, ConditionalCheckFailed, ValidationError, None]");
}

}  // namespace
}  // namespace quoravin::models::dynamodb::messages
