/*
 * Constant tables that sort the request members of each operation into the older structured style
 * and the expression style. In each entry the first list holds the older members, the second the
 * expression members, and the last text completes the error message. The order within a list is
 * the order of reporting, so rearranging one changes replies.
 */
#include "models/dynamodb/conditions.hpp"

namespace quoravin::models::dynamodb::conditions::parameters {

const ExpressionParameters get_item{{"AttributesToGet"}, {"ProjectionExpression"}, ""};
const ExpressionParameters put_item{
    {"Expected", "ConditionalOperator"}, {"ConditionExpression"}, "ConditionExpression is null"};
// Copies put_item, which must therefore stay defined above it: objects of one source file are
// initialised in order of definition. The same holds for batch_get and get_item.
const ExpressionParameters delete_item = put_item;
const ExpressionParameters update_item{{"AttributeUpdates", "Expected", "ConditionalOperator"},
                                       {"UpdateExpression", "ConditionExpression"},
                                       "UpdateExpression and ConditionExpression are null"};
const ExpressionParameters scan{{"AttributesToGet", "ScanFilter", "ConditionalOperator"},
                                {"ProjectionExpression", "FilterExpression"},
                                "FilterExpression is null"};
const ExpressionParameters query{
    {"AttributesToGet", "QueryFilter", "ConditionalOperator", "KeyConditions"},
    {"ProjectionExpression", "FilterExpression", "KeyConditionExpression"},
    "KeyConditionExpression and FilterExpression are null"};
const ExpressionParameters batch_get = get_item;
// An empty first list means that the operation has no older-style members, as in the other
// transaction tables and vector_search.
const ExpressionParameters transact_get{{}, {"ProjectionExpression"}, ""};
const ExpressionParameters transact_update{{},
                                           {"UpdateExpression", "ConditionExpression"},
                                           "UpdateExpression and ConditionExpression are null"};
const ExpressionParameters transact_write{{}, {"ConditionExpression"}, "ConditionExpression is null"};
const ExpressionParameters vector_search{{},
                                         {"SearchConditionExpression", "ProjectionExpression"},
                                         "SearchConditionExpression is null"};

}  // namespace quoravin::models::dynamodb::conditions::parameters
