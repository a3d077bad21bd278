/*
 * Checks which action and resource pairs a DynamoDB request turns into, the pairs a policy is then
 * decided on. Two tables of cases drive targets directly: one compares the pairs it returns, the
 * other the AwsError it throws. A third table feeds whole statements to partiql_target, and single
 * tokens go to identifier. The last test enters through ActionMap with a full request, so the
 * header and body have to lead to the same rules. The tests share only constants, so they can run
 * in any order.
 */
#include "routes/dynamodb/actions.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "models/error.hpp"

namespace quoravin::routes::dynamodb::actions {
namespace {

using routes::actions::ActionMap;
using routes::actions::Mapping;

const Scope scope{"us-east-1", "123456789012"};
// Must agree with scope, because the cases expect a bare "Music" to become exactly this ARN. Index
// and stream resources are built by appending to it.
const std::string music = "arn:aws:dynamodb:us-east-1:123456789012:table/Music";

// Flattens targets into plain pairs that EXPECT_EQ can compare and print. Order and duplicates are
// kept, so a case also fails when the right pairs come in the wrong order or when two equal ones
// are merged.
std::vector<std::pair<std::string, std::string>> pairs(const Targets& targets) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& one : targets) out.emplace_back(one.action, one.resource);
    return out;
}

// One accepted call. An empty expected list means the operation is listed but touches no resource,
// as with an empty batch; that differs from std::nullopt, which stands for an unlisted operation.
struct Case {
    const char* name;
    const char* operation;
    nlohmann::json input;
    std::vector<std::pair<std::string, std::string>> expected;
};

TEST(DynamoDbTargets, ResourcesOfEveryShape) {
    // The iterator is base64 over JSON, and the expected resource is its streamArn. GetRecords has
    // no table member to read, so the stream can only come from decoding this token.
    const std::string iterator = models::base64::encode(
        R"({"streamArn":"arn:aws:dynamodb:us-east-1:123456789012:table/Music/stream/x"})");
    // Nested braces become a JSON object when every element is a pair starting with a string,
    // otherwise an array. Empty values are therefore spelled out as object() or array(), since
    // bare braces would give null. In the foreign ARN case only 999999999999 is replaced by
    // 123456789012, while eu-west-1 stays. In the transaction case the element lists Delete before
    // Put, yet PutItem on a is expected before DeleteItem on b.
    const std::vector<Case> cases = {
        {"name", "GetItem", {{"TableName", "Music"}}, {{"dynamodb:GetItem", music}}},
        {"foreign table ARN keeps its region, takes our account",
         "GetItem",
         {{"TableName", "arn:aws:dynamodb:eu-west-1:999999999999:table/Music"}},
         {{"dynamodb:GetItem", "arn:aws:dynamodb:eu-west-1:123456789012:table/Music"}}},
        {"index ARN passes through and gets the index again",
         "Query",
         {{"TableName", music + "/index/ByAlbum"}, {"IndexName", "ByAlbum"}},
         {{"dynamodb:Query", music + "/index/ByAlbum/index/ByAlbum"}}},
        {"index name that is no text is left out",
         "Scan",
         {{"TableName", "Music"}, {"IndexName", 7}},
         {{"dynamodb:Scan", music}}},
        {"vector search on the table, whatever the index",
         "SearchVectors",
         {{"TableName", "Music"}, {"IndexName", "ByShape"}},
         {{"dynamodb:SearchVectors", music}}},
        {"tag resource", "TagResource", {{"ResourceArn", music}}, {{"dynamodb:TagResource", music}}},
        {"backup ARN unchanged",
         "DescribeBackup",
         {{"BackupArn", "arn:b"}},
         {{"dynamodb:DescribeBackup", "arn:b"}}},
        {"restore target",
         "RestoreTableFromBackup",
         {{"TargetTableName", "Music"}},
         {{"dynamodb:RestoreTableFromBackup", music}}},
        {"point-in-time source ARN before name",
         "RestoreTableToPointInTime",
         {{"SourceTableArn", music}, {"SourceTableName", "Other"}},
         {{"dynamodb:RestoreTableToPointInTime", music}}},
        {"import table name inside its parameters",
         "ImportTable",
         {{"TableCreationParameters", {{"TableName", "Music"}}}},
         {{"dynamodb:ImportTable", music}}},
        {"global table has no region",
         "DescribeGlobalTable",
         {{"GlobalTableName", "g"}},
         {{"dynamodb:DescribeGlobalTable", "arn:aws:dynamodb::123456789012:global-table/g"}}},
        {"listing", "ListTables", nlohmann::json::object(), {{"dynamodb:ListTables", "*"}}},
        {"shard iterator names its stream",
         "GetRecords",
         {{"ShardIterator", iterator}},
         {{"dynamodb:GetRecords", music + "/stream/x"}}},
        {"bad shard iterator", "GetRecords", {{"ShardIterator", "%%"}}, {{"dynamodb:GetRecords", "*"}}},
        {"shard iterator of JSON without the ARN",
         "GetRecords",
         {{"ShardIterator", models::base64::encode("[1]")}},
         {{"dynamodb:GetRecords", "*"}}},
        {"batch tables in byte order",
         "BatchWriteItem",
         {{"RequestItems", {{"b", nlohmann::json::array()}, {"a", nlohmann::json::array()}}}},
         {{"dynamodb:BatchWriteItem", "arn:aws:dynamodb:us-east-1:123456789012:table/a"},
          {"dynamodb:BatchWriteItem", "arn:aws:dynamodb:us-east-1:123456789012:table/b"}}},
        {"empty batch", "BatchGetItem", {{"RequestItems", nlohmann::json::object()}}, {}},
        {"Put and Delete of one element, skipping what names no table",
         "TransactWriteItems",
         {{"TransactItems",
           {{{"Delete", {{"TableName", "b"}}}, {"Put", {{"TableName", "a"}}}},
            {{"Update", {{"TableName", 3}}}},
            {{"Other", {{"TableName", "c"}}}}}}},
         {{"dynamodb:PutItem", "arn:aws:dynamodb:us-east-1:123456789012:table/a"},
          {"dynamodb:DeleteItem", "arn:aws:dynamodb:us-east-1:123456789012:table/b"}}},
        {"Put inside a read transaction is still PutItem",
         "TransactGetItems",
         {{"TransactItems", {{{"Put", {{"TableName", "Music"}}}}}}},
         {{"dynamodb:PutItem", music}}},
        {"quoted index in a lower-case select",
         "ExecuteStatement",
         {{"Statement", R"(select * from "Music"."ByArtist" where a = 1)"}},
         {{"dynamodb:PartiQLSelect", music + "/index/ByArtist"}}},
        {"no statements", "BatchExecuteStatement", nlohmann::json::object(), {}},
        {"equal statements are not merged",
         "ExecuteTransaction",
         {{"TransactStatements",
           {{{"Statement", "DELETE FROM Music WHERE a=1"}},
            {{"Parameters", nlohmann::json::array()}},
            {{"Statement", "DELETE FROM Music WHERE a=1"}}}}},
         {{"dynamodb:PartiQLDelete", music}, {"dynamodb:PartiQLDelete", music}}},
    };
    for (const auto& one : cases) {
        auto found = targets(one.operation, scope, Input(one.input));
        // Stops the whole test here, because the next line dereferences the optional. The
        // comparison below it only records a failure and lets the remaining cases run.
        ASSERT_TRUE(found.has_value()) << one.name;
        EXPECT_EQ(pairs(*found), one.expected) << one.name;
    }
    // The input is empty on purpose: an unlisted name has to give nothing rather than a
    // MissingParameter error.
    EXPECT_EQ(targets("SearchItems", scope, Input(nlohmann::json::object())), std::nullopt);
    // Operation names are case-sensitive. The input would satisfy GetItem, so only the spelling of
    // the name can cause the empty result.
    EXPECT_EQ(targets("getitem", scope, Input(nlohmann::json{{"TableName", "Music"}})), std::nullopt);
}

// A member of the wrong type is refused like an absent one: TableName 5 gives the same message as
// no TableName. RestoreTableToPointInTime accepts an ARN or a name, but its error mentions only
// SourceTableName. One unrecognised statement refuses a whole batch, even after a good one.
TEST(DynamoDbTargets, RefusalsNameTheMember) {
    struct Refusal {
        const char* operation;
        nlohmann::json input;
        std::string code;
        std::string message;
    };
    const std::vector<Refusal> cases = {
        {"GetItem", nlohmann::json::object(), "MissingParameter",
         "The request must contain the parameter TableName"},
        {"DescribeTable", {{"TableName", 5}}, "MissingParameter",
         "The request must contain the parameter TableName"},
        {"RestoreTableToPointInTime", nlohmann::json::object(), "MissingParameter",
         "The request must contain the parameter SourceTableName"},
        {"ImportTable", {{"TableCreationParameters", "Music"}}, "MissingParameter",
         "The request must contain the parameter TableName"},
        {"BatchGetItem", {{"RequestItems", nlohmann::json::array()}}, "MissingParameter",
         "The request must contain the parameter RequestItems"},
        {"TransactWriteItems", {{"TransactItems", nlohmann::json::object()}}, "MissingParameter",
         "The request must contain the parameter TransactItems"},
        {"GetRecords", nlohmann::json::object(), "MissingParameter",
         "The request must contain the parameter ShardIterator"},
        {"ExecuteStatement", {{"Statement", "UPSERT INTO Music VALUE {}"}}, "ValidationException",
         "Statement wasn't well formed"},
        {"BatchExecuteStatement",
         {{"Statements", {{{"Statement", "SELECT * FROM Music"}}, {{"Statement", "SELECT 1"}}}}},
         "ValidationException", "Statement wasn't well formed"},
    };
    for (const auto& one : cases) {
        try {
            // The result is dropped because only the exception matters. An exception of another
            // type is not caught here and ends the test as a failure.
            targets(one.operation, scope, Input(one.input));
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so later cases still run.
            ADD_FAILURE() << one.operation << " passed";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, one.code) << one.operation;
            EXPECT_EQ(error.message, one.message) << one.operation;
            EXPECT_EQ(error.status, 400) << one.operation;
        }
    }
}

TEST(DynamoDbTargets, PartiqlStatementShapes) {
    // An expected value of std::nullopt means the statement is not recognised; partiql_target
    // reports that by its result, not by throwing.
    struct Shape {
        std::string statement;
        std::optional<PartiqlTarget> expected;
    };
    // Quotes are stripped from names, and parts after the index are ignored: Music."By Album".more
    // gives table Music and index By Album. A dot with no valid index after it rejects the
    // statement instead of falling back to the table. The literal with the no-break space is split
    // before FROM because a hex escape takes every hex digit that follows, and F is one.
    const std::vector<Shape> cases = {
        {"SELECT * FROM Music", PartiqlTarget{"Music", "Select", std::nullopt}},
        {"exists(select * from Music.ByAlbum)", PartiqlTarget{"Music", "Select", "ByAlbum"}},
        {"INSERT INTO \"Music\" VALUE {'a': 1}", PartiqlTarget{"Music", "Insert", std::nullopt}},
        {"update Music set a = 1", PartiqlTarget{"Music", "Update", std::nullopt}},
        {"DELETE FROM Music.\"By Album\".more", PartiqlTarget{"Music", "Delete", "By Album"}},
        // Tabs, a no-break space and an ideographic space separate tokens like blanks.
        {"SELECT\t*\xC2\xA0" "FROM\xE3\x80\x80Music", PartiqlTarget{"Music", "Select", std::nullopt}},
        // An unquoted non-ASCII character ends the table token.
        {"SELECT * FROM Mus\xC3\xA9 WHERE a = 1", PartiqlTarget{"Mus", "Select", std::nullopt}},
        {"SELECT * FROM 'Music'", std::nullopt},
        {"SELECT * FROM Music.", std::nullopt},
        {"SELECT * FROM \"Music", std::nullopt},
        {"SELECT * FROM Music.'idx", std::nullopt},
        {"UPSERT INTO Music", std::nullopt},
        {"INSERT Music", std::nullopt},
        {"DELETE Music", std::nullopt},
        {"SELECT * FROM", std::nullopt},
        {"SELECT 1", std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"\xFF\xFE", std::nullopt},
    };
    for (const auto& one : cases) {
        // Compares optionals, so a recognised statement must match in table, verb and index
        // together, and an unrecognised one must give no value at all.
        EXPECT_EQ(partiql_target(one.statement), one.expected) << one.statement;
    }
    // A lone quote has no closing partner and is no identifier, whereas two quotes enclose a valid
    // empty name.
    EXPECT_EQ(identifier("\""), std::nullopt);
    EXPECT_EQ(identifier("\"\""), std::optional<std::string>(""));
    // A bare token keeps its dots here, while partiql_target reads Music.ByAlbum as a table and an
    // index. The split at the dot is therefore not the work of identifier.
    EXPECT_EQ(identifier("a.b-c_1"), std::optional<std::string>("a.b-c_1"));
    EXPECT_EQ(identifier("*"), std::nullopt);
}

TEST(DynamoDbTargets, ThroughTheMapFromTheTargetHeaderAndBody) {
    const std::string account = "123456789012";
    // Builds a GetItem request in which only the body varies. The operation name is the part of
    // the x-amz-target header after the dot.
    const auto call = [](std::string body) {
        AwsRequest out;
        out.region = Region("us-east-1");
        out.service = ServiceName("dynamodb");
        out.method = "POST";
        out.path = "/";
        out.headers["x-amz-target"] = "DynamoDB_20120810.GetItem";
        out.body = std::move(body);
        return out;
    };
    // The map is given only the account, so the region in the expected ARN has to come from the
    // request.
    const auto mapping = ActionMap(account).targets(call(R"({"TableName":"Music"})"));
    ASSERT_EQ(mapping.kind, Mapping::Kind::Mapped);
    // The extra parentheses around the vector are needed because the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(pairs(mapping.targets),
              (std::vector<std::pair<std::string, std::string>>{{"dynamodb:GetItem", music}}));
    try {
        // A body that is not JSON surfaces as the first missing member, not as a parse error.
        ActionMap(account).targets(call("{"));
        ADD_FAILURE() << "an unparsable body was mapped";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "MissingParameter");
        EXPECT_EQ(error.message, "The request must contain the parameter TableName");
    }
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::actions
