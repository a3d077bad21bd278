#include "routes/sqs/query_input.hpp"

#include <gtest/gtest.h>

#include "models/query.hpp"

namespace quoravin::routes::sqs {
namespace {

using nlohmann::json;

json input_of(std::string_view form, std::string_view operation) {
    return query_input(models::query::QueryParams(models::query::decode_form(form)), operation);
}

TEST(QueryInput, MembersFromFormParameters) {
    const struct {
        std::string form;
        std::string operation;
        json expected;
    } cases[] = {
        {"QueueName=a&QueueName=b&Other=x", "CreateQueue", {{"QueueName", "a"}}},
        {"MaxResults=%2B12&WaitTimeSeconds=abc&DelaySeconds=-3&VisibilityTimeout="
         "99999999999999999999",
         "X",
         {{"MaxResults", 12},
          {"WaitTimeSeconds", "abc"},
          {"DelaySeconds", -3},
          {"VisibilityTimeout", "99999999999999999999"}}},
        {"AttributeName.2=B&AttributeName.member.1=A&AttributeName.x=C&TagKey.1=k",
         "X",
         {{"AttributeNames", {"A", "B"}}, {"TagKeys", {"k"}}}},
        {"Attribute.1.Name=DelaySeconds&Attribute.2.Name=VisibilityTimeout&Attribute.2.Value=5&"
         "Attribute.3.Name=VisibilityTimeout&Attribute.3.Value=6",
         "X",
         {{"Attributes", {{"VisibilityTimeout", "6"}}}}},
        {"Tag.1.Key=team&Tag.2.Value=lost", "CreateQueue", {{"tags", {{"team", ""}}}}},
        {"Tag.1.Key=team&Tag.1.Value=a", "TagQueue", {{"Tags", {{"team", "a"}}}}},
        {"MessageAttribute.1.Name=n&MessageAttribute.1.Value.DataType=String&"
         "MessageAttribute.1.Value.StringValue=v&MessageAttribute.2.Value.DataType=String",
         "SendMessage",
         {{"MessageAttributes", {{"n", {{"DataType", "String"}, {"StringValue", "v"}}}}}}},
        {"", "SendMessageBatch", {{"Entries", json::array()}}},
        {"DeleteMessageBatchRequestEntry.2.Id=b&DeleteMessageBatchRequestEntry.1.Id=a&"
         "DeleteMessageBatchRequestEntry.1.ReceiptHandle=r&DeleteMessageBatchRequestEntry.1.Tag.1."
         "Key=k",
         "DeleteMessageBatch",
         {{"Entries",
           {{{"Id", "a"}, {"ReceiptHandle", "r"}, {"Tags", {{"k", ""}}}}, {{"Id", "b"}}}}}},
        {"SendMessageBatchRequestEntry.1.Id=a", "DeleteMessageBatch", {{"Entries", json::array()}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(input_of(c.form, c.operation), c.expected) << c.form;
    }
}

}  // namespace
}  // namespace quoravin::routes::sqs
