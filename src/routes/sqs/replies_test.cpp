/*
 * Pins how reply objects become the XML elements of the Query protocol, and how error codes are
 * renamed for it. Both tests walk a table of inputs and expected strings; the first one goes
 * through `rendered`, which joins the nodes of `result_nodes` into one string, so the order of
 * elements is checked along with their text.
 */
#include "routes/sqs/replies.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::sqs {
namespace {

using nlohmann::json;

std::string rendered(std::string_view operation, const json& reply) {
    std::string out;
    for (const auto& node : result_nodes(operation, reply)) out += node.render();
    return out;
}

// The expected XML follows member names in order, not the order written in the case: "NextToken"
// comes before "QueueUrls", and "Failed" before "Successful". A list gives one element per item, a
// map gives name and value pairs, and the element names for a batch's successes are built from the
// operation's name.
TEST(SqsReplies, OneElementShapePerMember) {
    const struct {
        std::string operation;
        // In nlohmann's brace lists, a list made wholly of pairs led by a string becomes an
        // object, and other lists become arrays. So {{"Id", "a"}} is an object, one more pair of
        // braces makes it an array's item, and {"u1", "u2"} stays an array of two strings.
        json reply;
        std::string expected;
    } cases[] = {
        {"DeleteQueue", json::object(), ""},
        {"CreateQueue", {{"QueueUrl", "http://h/r/a/q"}}, "<QueueUrl>http://h/r/a/q</QueueUrl>"},
        {"GetQueueAttributes",
         {{"Attributes", {{"B", "2"}, {"A", "<1>"}}}},
         "<Attribute><Name>A</Name><Value>&lt;1&gt;</Value></Attribute>"
         "<Attribute><Name>B</Name><Value>2</Value></Attribute>"},
        {"ListQueueTags",
         {{"Tags", {{"team", "a"}}}},
         "<Tag><Key>team</Key><Value>a</Value></Tag>"},
        {"ListQueues",
         {{"QueueUrls", {"u1", "u2"}}, {"NextToken", "t"}},
         "<NextToken>t</NextToken><QueueUrl>u1</QueueUrl><QueueUrl>u2</QueueUrl>"},
        {"ListDeadLetterSourceQueues", {{"queueUrls", {"u"}}}, "<QueueUrl>u</QueueUrl>"},
        {"ReceiveMessage",
         {{"Messages",
           {{{"MessageId", "m"},
             {"Body", "b"},
             {"Attributes", {{"SentTimestamp", "1"}}},
             {"MessageAttributes", {{"n", {{"StringValue", "v"}, {"DataType", "String"}}}}}}}}},
         "<Message><Attribute><Name>SentTimestamp</Name><Value>1</Value></Attribute><Body>b</Body>"
         "<MessageAttribute><Name>n</Name><Value><DataType>String</DataType><StringValue>v</"
         "StringValue>"
         "</Value></MessageAttribute><MessageId>m</MessageId></Message>"},
        {"SendMessageBatch",
         {{"Successful", {{{"Id", "a"}, {"MessageId", "m"}}}},
          {"Failed", {{{"Id", "b"}, {"SenderFault", true}, {"Code", "c"}}}}},
         "<BatchResultErrorEntry><Code>c</Code><Id>b</Id><SenderFault>true</SenderFault>"
         "</BatchResultErrorEntry><SendMessageBatchResultEntry><Id>a</Id><MessageId>m</MessageId>"
         "</SendMessageBatchResultEntry>"},
        {"DeleteMessageBatch",
         {{"Successful", {{{"Id", "a"}}}}},
         "<DeleteMessageBatchResultEntry><Id>a</Id></DeleteMessageBatchResultEntry>"},
        {"ChangeMessageVisibilityBatch",
         {{"Successful", {{{"Id", "a"}}}}},
         "<ChangeMessageVisibilityBatchResultEntry><Id>a</Id></"
         "ChangeMessageVisibilityBatchResultEntry>"},
        {"ListMessageMoveTasks",
         {{"Count", 3}, {"Nothing", nullptr}},
         "<Count>3</Count><Nothing>null</Nothing>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rendered(c.operation, c.reply), c.expected) << c.reply.dump();
    }
}

// Covers the three outcomes: two codes are replaced by other names, four keep their name behind
// the prefix, and the last two pass unchanged.
TEST(SqsReplies, QueryCodes) {
    const std::pair<std::string, std::string> cases[] = {
        {"QueueDoesNotExist", "AWS.SimpleQueueService.NonExistentQueue"},
        {"QueueNameExists", "QueueAlreadyExists"},
        {"QueueDeletedRecently", "AWS.SimpleQueueService.QueueDeletedRecently"},
        {"PurgeQueueInProgress", "AWS.SimpleQueueService.PurgeQueueInProgress"},
        {"TooManyEntriesInBatchRequest", "AWS.SimpleQueueService.TooManyEntriesInBatchRequest"},
        {"UnsupportedOperation", "AWS.SimpleQueueService.UnsupportedOperation"},
        {"InvalidParameterValue", "InvalidParameterValue"},
        {"InvalidAttributeName", "InvalidAttributeName"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(query_code(code), expected);
}

}  // namespace
}  // namespace quoravin::routes::sqs
