/*
 * Feeds JSON bodies to the CreateTable, UpdateTable, ListTables and time-to-live decoders and
 * compares the outcome, written as one string: "ok" or the error type with its full message. Small
 * builders wrap a fragment in an otherwise valid body, so such a row differs from an accepted
 * request just in the members it spells out. The rows pin exact wording, the order of violations
 * and which of two errors wins, so a reordered check in a decoder shows up here. Further
 * assertions read the decoded records, for what an outcome string can't show: defaults, absent
 * members and kept values.
 */
#include "routes/dynamodb/decode/table.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "routes/dynamodb/decode/decode_texts_test.hpp"
#include "test_support/dynamo_outcome.hpp"

#include "routes/dynamodb/decode/ttl.hpp"

namespace quoravin::routes::dynamodb::decode::table {
namespace {

using namespace test_texts;
using test_support::dynamo_outcome;

namespace model = models::dynamodb;

// Bare members without outer braces, so that they can be joined with commas into a larger object.
// They go into fmt::format as arguments, not as the format string, so their own braces need no
// doubling.
const std::string keys = R"("KeySchema":[{"AttributeName":"a","KeyType":"HASH"}])";
const std::string defined = R"("AttributeDefinitions":[{"AttributeName":"a","AttributeType":"S"}])";
// Built from the two strings above during dynamic initialisation, which runs top to bottom within
// one source file; placed above them it would read strings not yet constructed.
const std::string valid = fmt::format(R"("TableName":"Music",{},{})", keys, defined);

// Puts extra after the valid members, with a comma only when there is something to add, as a
// trailing comma would break the JSON. An extra that names TableName, KeySchema or
// AttributeDefinitions would repeat a member, so rows about those three write out the whole body.
std::string create(std::string_view extra) {
    // The doubled brace at each end prints one literal brace; between them stand three
    // placeholders.
    return fmt::format("{{{}{}{}}}", valid, extra.empty() ? "" : ",", extra);
}

// Errors have ranks. A wrong JSON type ends decoding at once, even after a violation. Gathered
// violations come next, in one counted message. The refusal of an empty VectorIndexes comes after
// those: with BillingMode FREE beside it, only the billing mode is reported. TableName is a stage
// of its own ahead of the other members: "a b c" is sent without keys or definitions, yet the name
// is the only violation, and {} gets just the message about the missing name.
TEST(DynamoTableDecoding, CreateTableOutcomes) {
    // The longest attribute name allowed; the row that appends one x sends 256 characters and gets
    // the length violation.
    const std::string names255(255, 'x');
    // 255 characters of two bytes each, so 510 bytes. The row that uses it as a key attribute name
    // expects "ok": the limit counts characters, and a check on the byte size would refuse it.
    const std::string wide255 = [] {
        std::string out;
        for (int i = 0; i < 255; ++i) out += "\xc3\xa9";
        return out;
    }();
    // Paths count list elements from 1, so the third key element is keySchema.3.member. A list is
    // checked before its elements: three keys break the maximum of 2, and the SORT inside follows
    // as a second violation. An empty KeySchema is a violation, an empty AttributeDefinitions is
    // accepted. In the longest row the body breaks eleven rules, since an empty tag lacks both Key
    // and Value, yet the message stops at ten and leaves out tags.1.member.value.
    const std::pair<std::string, std::string> cases[] = {
        {create(""), "ok"},
        {R"({})", "ValidationException: The parameter 'TableName' is required but was not "
                  "present in the request"},
        {R"({"TableName":7})", "SerializationException: NUMBER_VALUE cannot be converted to String"},
        {R"({"TableName":"Music"})",
         two + null_at("keySchema") + "; " + null_at("attributeDefinitions")},
        {R"({"TableName":""})",
         two + value_at("", "tableName",
                        "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+") +
             "; " + value_at("", "tableName", "Member must have length greater than or equal to 3")},
        {R"({"TableName":"a b c"})",
         one + value_at("a b c", "tableName",
                        "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+")},
        {fmt::format(R"({{"TableName":"ab",{},{}}})", keys, defined),
         one + value_at("ab", "tableName", "Member must have length greater than or equal to 3")},
        {fmt::format(R"({{"TableName":"Music","KeySchema":[],{}}})", defined),
         one + value_at("[]", "keySchema", "Member must have length greater than or equal to 1")},
        {fmt::format(
             R"({{"TableName":"Music","KeySchema":[{{"AttributeName":"a","KeyType":"HASH"}},{{"AttributeName":"b","KeyType":"RANGE"}},{{"AttributeName":"c","KeyType":"SORT"}}],{}}})",
             defined),
         two +
             value_at("[KeySchemaElement(attributeName=a, keyType=HASH), "
                      "KeySchemaElement(attributeName=b, keyType=RANGE), "
                      "KeySchemaElement(attributeName=c, keyType=SORT)]",
                      "keySchema", "Member must have length less than or equal to 2") +
             "; " +
             value_at("SORT", "keySchema.3.member.keyType",
                      "Member must satisfy enum value set: [HASH, RANGE]")},
        {fmt::format(R"({{"TableName":"Music","KeySchema":[{{"AttributeName":"{}x","KeyType":"HASH"}}],{}}})",
                     names255, defined),
         one + value_at(names255 + "x", "keySchema.1.member.attributeName",
                        "Member must have length less than or equal to 255")},
        {fmt::format(R"({{"TableName":"Music","KeySchema":[{{"AttributeName":"{}","KeyType":"HASH"}}],{}}})",
                     wide255, defined),
         "ok"},
        {fmt::format(R"({{"TableName":"Music",{},"AttributeDefinitions":[]}})", keys), "ok"},
        {fmt::format(R"({{"TableName":"Music",{},"AttributeDefinitions":[{{"AttributeName":"a","AttributeType":"s"}}]}})",
                     keys),
         one + value_at("s", "attributeDefinitions.1.member.attributeType",
                        "Member must satisfy enum value set: [B, N, S]")},
        {fmt::format(R"({{"TableName":"Music",{},"AttributeDefinitions":[{{}}]}})", keys),
         two + null_at("attributeDefinitions.1.member.attributeName") + "; " +
             null_at("attributeDefinitions.1.member.attributeType")},
        // A failure met later wins over the violations gathered before it.
        {create(R"("BillingMode":"FREE","GlobalSecondaryIndexes":{})"),
         "SerializationException: Start of structure or map found where not expected"},
        {create(R"("BillingMode":"FREE","VectorIndexes":[])"),
         one + value_at("FREE", "billingMode",
                        "Member must satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]")},
        {create(R"("VectorIndexes":[])"), "ValidationException: VectorIndexes must not be empty"},
        {create(R"("ResourcePolicy":7)"),
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
        {create(R"("ResourcePolicy":"")"), "ok"},
        // The gathered order: billing mode, throughput, keys, definitions, local, global, stream,
        // SSE, table class, tags.
        {fmt::format(
             R"({{"TableName":"Music","Tags":[{{}}],"TableClass":"standard","SSESpecification":{{"SSEType":"aws:kms"}},"StreamSpecification":{{"StreamViewType":"ALL"}},"ProvisionedThroughput":{{}},"BillingMode":"FREE"}})"),
         "ValidationException: 10 validation errors detected: " +
             value_at("FREE", "billingMode",
                      "Member must satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]") +
             "; " + null_at("provisionedThroughput.writeCapacityUnits") + "; " +
             null_at("provisionedThroughput.readCapacityUnits") + "; " + null_at("keySchema") +
             "; " + null_at("attributeDefinitions") + "; " +
             null_at("streamSpecification.streamEnabled") + "; " +
             value_at("ALL", "streamSpecification.streamViewType",
                      "Member must satisfy enum value set: [NEW_IMAGE, OLD_IMAGE, "
                      "NEW_AND_OLD_IMAGES, KEYS_ONLY]") +
             "; " +
             value_at("aws:kms", "sSESpecification.sSEType",
                      "Member must satisfy enum value set: [AES256, KMS]") +
             "; " +
             value_at("standard", "tableClass",
                      "Member must satisfy enum value set: [STANDARD, STANDARD_INFREQUENT_ACCESS]") +
             "; " + null_at("tags.1.member.key")},
    };
    for (const auto& [body, expected] : cases) {
        // The body goes into the failure text because the expected string alone does not tell
        // which row failed. EXPECT_EQ, unlike ASSERT_EQ, lets the remaining rows run.
        EXPECT_EQ(dynamo_outcome(body, new_table), expected) << body;
    }
}

// Throughput, stream, tag and similar members go through the CreateTable decoder with everything
// else valid, so that no other violation mixes into the count.
TEST(DynamoTableDecoding, SharedMembers) {
    // One over each limit: 128 characters for a tag key, 256 for a tag value. Both land in one
    // message, the key first.
    const std::string long_key(129, 'k');
    const std::string long_value(257, 'v');
    // WriteCapacityUnits is reported before ReadCapacityUnits, whatever their order in the body.
    // Capacity starts at 1, and 100000000000 passes, a value beyond 32 bits, so a narrower integer
    // would fail that row. A tag's Key may not be empty but its Value may. Two empty tags give
    // four violations, element by element, while a number as the second tag's Key drops the two
    // violations of the first tag and leaves only the type error.
    const std::pair<std::string, std::string> cases[] = {
        {create(R"("ProvisionedThroughput":{"ReadCapacityUnits":0,"WriteCapacityUnits":-1})"),
         two + value_at("-1", "provisionedThroughput.writeCapacityUnits",
                        "Member must have value greater than or equal to 1") +
             "; " +
             value_at("0", "provisionedThroughput.readCapacityUnits",
                      "Member must have value greater than or equal to 1")},
        {create(R"("ProvisionedThroughput":{"ReadCapacityUnits":100000000000,"WriteCapacityUnits":1})"),
         "ok"},
        {create(R"("StreamSpecification":{"StreamViewType":"ALL"})"),
         two + null_at("streamSpecification.streamEnabled") + "; " +
             value_at("ALL", "streamSpecification.streamViewType",
                      "Member must satisfy enum value set: [NEW_IMAGE, OLD_IMAGE, "
                      "NEW_AND_OLD_IMAGES, KEYS_ONLY]")},
        {create(R"("Tags":[{"Key":"","Value":""}])"),
         one + value_at("", "tags.1.member.key",
                        "Member must have length greater than or equal to 1")},
        {create(fmt::format(R"("Tags":[{{"Key":"{}","Value":"{}"}}])", long_key, long_value)),
         two + value_at(long_key, "tags.1.member.key",
                        "Member must have length less than or equal to 128") +
             "; " +
             value_at(long_value, "tags.1.member.value",
                      "Member must have length less than or equal to 256")},
        {create(R"("Tags":[{},{}])"),
         "ValidationException: 4 validation errors detected: " + null_at("tags.1.member.key") +
             "; " + null_at("tags.1.member.value") + "; " + null_at("tags.2.member.key") + "; " +
             null_at("tags.2.member.value")},
        {create(R"("Tags":[{},{"Key":7}])"),
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
        {create(R"("OnDemandThroughput":{})"), "ok"},
        {create(R"("DeletionProtectionEnabled":"maybe")"),
         "SerializationException: Unexpected token received from parser"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(dynamo_outcome(body, new_table), expected) << body;
    }
}

// The body mixes members that are set, null, empty and left out, and the assertions fix what each
// of these becomes in the record.
TEST(DynamoTableDecoding, DecodedCreateTable) {
    const auto table = new_table(DynamoInput::parse(create(
        R"("BillingMode":"PAY_PER_REQUEST","OnDemandThroughput":{"MaxWriteRequestUnits":-1},"SSESpecification":{"SSEType":"AES256"},"DeletionProtectionEnabled":null,"Tags":[{"Key":"k","Value":""}],"GlobalSecondaryIndexes":[])")));
    EXPECT_EQ(table.name, "Music");
    EXPECT_EQ(table.billing_mode, model::table::BillingMode::PAY_PER_REQUEST);
    EXPECT_EQ(table.key_schema,
              (std::vector<KeySchemaElement>{{"a", model::key::KeyType::HASH}}));
    EXPECT_EQ(table.attribute_definitions,
              (std::vector<AttributeDefinition>{{"a", model::key::ScalarType::S}}));
    // The first field stays unset since only MaxWriteRequestUnits was sent, and -1 is kept as
    // sent: unlike ProvisionedThroughput, this member is not held to a minimum of 1.
    EXPECT_EQ(table.on_demand_throughput,
              (model::throughput::OnDemandThroughput{std::nullopt, -1}));
    // SSESpecification was sent with an SSEType but no Enabled, which is no violation and decodes
    // to false. The accepted AES256 leaves no trace in the record.
    EXPECT_EQ(table.sse, (model::requests::SseSettings{false, std::nullopt}));
    EXPECT_EQ(table.tags, (std::vector<models::tag::Tag>{{"k", ""}}));
    // An explicit JSON null counts as an absent member, so the flag is unset here and not false.
    EXPECT_FALSE(table.deletion_protection.has_value());
    // LocalSecondaryIndexes was left out and has no value, while GlobalSecondaryIndexes was sent
    // as an empty list, which is accepted and gives an empty vector.
    EXPECT_FALSE(table.local_indexes.has_value());
    EXPECT_EQ(table.global_indexes, std::vector<model::index::NewIndex>{});
    // Left out, VectorIndexes gives an empty container instead of an unset one. That is
    // unambiguous, because an empty list in the request is refused.
    EXPECT_TRUE(table.vector_indexes.empty());
}

// Takes one complete index object, braces included, and makes it the single element of
// GlobalSecondaryIndexes in a valid body, so its violations have paths under
// globalSecondaryIndexes.1.member.
std::string gsi(std::string_view index) {
    return create(fmt::format(R"("GlobalSecondaryIndexes":[{}])", index));
}
// Together with keys and a name this makes an index complete; rows about the projection itself
// leave it out and write their own.
const std::string projected = R"("Projection":{"ProjectionType":"ALL"})";

// The key schema rules apply inside an index as they do for the table, with the path of the index
// in front: globalSecondaryIndexes.1.member.keySchema.1.member.attributeName.
TEST(DynamoTableDecoding, SecondaryIndexes) {
    const std::string prefix = "globalSecondaryIndexes.1.member";
    // JSON text for 21 quoted names, n0 to n20, with the comma put before each but the first. The
    // row using it adds an empty name, which makes 22 entries against a limit of 20 and puts the
    // empty one at position 22 of the path.
    std::string names21;
    for (int i = 0; i < 21; ++i) names21 += fmt::format("{}\"n{}\"", i ? "," : "", i);
    // The same names as the message prints them, unquoted and separated by a comma and a space.
    // The empty 22nd name prints as nothing, so the expected value ends in "n20, ]".
    std::string shown21;
    for (int i = 0; i < 21; ++i) shown21 += fmt::format("{}n{}", i ? ", " : "", i);
    // The name pattern is reported before the length: "a b" has the three characters needed and
    // breaks the pattern alone, "a " breaks both. A missing Projection is a violation, an empty
    // one is not. In the last row the first index has too short a name, but the third has a number
    // in its place, and that type error replaces the violation already gathered.
    const std::pair<std::string, std::string> cases[] = {
        {gsi(fmt::format(R"({{"IndexName":"ab",{},{}}})", keys, projected)),
         one + value_at("ab", prefix + ".indexName",
                        "Member must have length greater than or equal to 3")},
        {gsi(fmt::format(R"({{"IndexName":"a b",{},{}}})", keys, projected)),
         one + value_at("a b", prefix + ".indexName",
                        "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+")},
        {gsi(fmt::format(R"({{"IndexName":"a ",{},{}}})", keys, projected)),
         two + value_at("a ", prefix + ".indexName",
                        "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+") +
             "; " +
             value_at("a ", prefix + ".indexName",
                      "Member must have length greater than or equal to 3")},
        {gsi(fmt::format(R"({{"IndexName":"byA",{}}})", keys)), one + null_at(prefix + ".projection")},
        {gsi(fmt::format(R"({{"IndexName":"byA",{},"Projection":{{}}}})", keys)), "ok"},
        {gsi(fmt::format(R"({{"IndexName":"byA",{},"Projection":{{"ProjectionType":"all"}}}})", keys)),
         one + value_at("all", prefix + ".projection.projectionType",
                        "Member must satisfy enum value set: [ALL, KEYS_ONLY, INCLUDE]")},
        {gsi(fmt::format(R"({{"IndexName":"byA",{},"Projection":{{"ProjectionType":"INCLUDE","NonKeyAttributes":[]}}}})",
                         keys)),
         one + value_at("[]", prefix + ".projection.nonKeyAttributes",
                        "Member must have length greater than or equal to 1")},
        {gsi(fmt::format(R"({{"IndexName":"byA",{},"Projection":{{"ProjectionType":"INCLUDE","NonKeyAttributes":[{},""]}}}})",
                         keys, names21)),
         two + value_at("[" + shown21 + ", ]", prefix + ".projection.nonKeyAttributes",
                        "Member must have length less than or equal to 20") +
             "; " +
             value_at("", prefix + ".projection.nonKeyAttributes.22.member",
                      "Member must have length greater than or equal to 1")},
        {gsi(fmt::format(R"({{"IndexName":"byA",{},{},"ProvisionedThroughput":{{"ReadCapacityUnits":1}}}})",
                         keys, projected)),
         one + null_at(prefix + ".provisionedThroughput.writeCapacityUnits")},
        {gsi(fmt::format(R"({{"IndexName":"byA","KeySchema":[{{"KeyType":"HASH"}}],{}}})", projected)),
         one + null_at(prefix + ".keySchema.1.member.attributeName")},
        // A local index does not read its throughput members.
        {create(fmt::format(R"("LocalSecondaryIndexes":[{{"IndexName":"byA",{},{},"ProvisionedThroughput":7}}])",
                            keys, projected)),
         "ok"},
        {create(fmt::format(R"("LocalSecondaryIndexes":[{{"IndexName":"b",{},{}}}])", keys, projected)),
         one + value_at("b", "localSecondaryIndexes.1.member.indexName",
                        "Member must have length greater than or equal to 3")},
        {create(fmt::format(
             R"("GlobalSecondaryIndexes":[{{"IndexName":"ab",{0},{1}}},{{"IndexName":"byB",{0},{1}}},{{"IndexName":7}}])",
             keys, projected)),
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(dynamo_outcome(body, new_table), expected) << body;
    }
}

// Does for UpdateTable what create() does for CreateTable, except that no member besides TableName
// is needed for an accepted body.
std::string update(std::string_view members) {
    return fmt::format(R"({{"TableName":"Music"{}{}}})", members.empty() ? "" : ",", members);
}

// UpdateTable gathers in its own order: attribute definitions come before the billing mode, the
// reverse of CreateTable, and the table class follows. The row with TableClass first in its body
// shows that the order of the JSON members plays no part.
TEST(DynamoTableDecoding, UpdateTableOutcomes) {
    // Only the Create member, without braces around it, so a row can put a Delete beside it in the
    // same update element or let it stand alone.
    const std::string create_index =
        fmt::format(R"("Create":{{"IndexName":"byA",{},{}}})", keys, projected);
    // Expected both for an element with two actions and for an empty one, since exactly one is
    // required. It is not a counted violation, so the text names no path or position.
    const std::string invalid_update =
        "ValidationException: One or more parameter values were invalid: One of Create, Update or "
        "Delete must be specified in a GlobalSecondaryIndexUpdate";
    // In a replica update a Create set to null counts as not sent, so with Delete beside it the
    // element still holds one action, and decoding goes on to the missing RegionName. An empty
    // ReplicaUpdates is a length violation, but a replica's GlobalSecondaryIndexes are refused
    // even as an empty list. Two vector index updates have a message of their own, which gives way
    // to violations: together with BillingMode FREE, only the billing mode is reported.
    const std::pair<std::string, std::string> cases[] = {
        {update(""), "ok"},
        {update(R"("AttributeDefinitions":null)"), "ok"},
        {update(R"("TableClass":"cold","BillingMode":"FREE","AttributeDefinitions":[{"AttributeName":"a"}])"),
         "ValidationException: 3 validation errors detected: " +
             null_at("attributeDefinitions.1.member.attributeType") + "; " +
             value_at("FREE", "billingMode",
                      "Member must satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]") +
             "; " +
             value_at("cold", "tableClass",
                      "Member must satisfy enum value set: [STANDARD, STANDARD_INFREQUENT_ACCESS]")},
        {update(R"("StreamSpecification":{})"), one + null_at("streamSpecification.streamEnabled")},
        {update(fmt::format(R"("GlobalSecondaryIndexUpdates":[{{{},"Delete":{{"IndexName":"byA"}}}}])",
                            create_index)),
         invalid_update},
        {update(R"("GlobalSecondaryIndexUpdates":[{}])"), invalid_update},
        {update(fmt::format(R"("GlobalSecondaryIndexUpdates":[{{{}}}])", create_index)), "ok"},
        {update(R"("GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"x"}},{"Update":{"IndexName":"byA","ProvisionedThroughput":{"ReadCapacityUnits":0,"WriteCapacityUnits":1}}}])"),
         two + value_at("x", "globalSecondaryIndexUpdates.1.member.delete.indexName",
                        "Member must have length greater than or equal to 3") +
             "; " +
             value_at("0",
                      "globalSecondaryIndexUpdates.2.member.update.provisionedThroughput."
                      "readCapacityUnits",
                      "Member must have value greater than or equal to 1")},
        {update(R"("ReplicaUpdates":[])"),
         one + value_at("[]", "replicaUpdates",
                        "Member must have length greater than or equal to 1")},
        {update(R"("ReplicaUpdates":[{"Create":{"RegionName":"eu-west-1"},"Delete":{"RegionName":"x"}}])"),
         "ValidationException: One or more parameter values were invalid: A "
         "ReplicationGroupUpdate must contain exactly one of Create, Update or Delete"},
        {update(R"("ReplicaUpdates":[{"Create":null,"Delete":{}}])"),
         one + null_at("replicaUpdates.1.member.delete.regionName")},
        {update(R"("ReplicaUpdates":[{"Update":{"TableClassOverride":"cold","ProvisionedThroughputOverride":{"ReadCapacityUnits":0}}}])"),
         "ValidationException: 3 validation errors detected: " +
             null_at("replicaUpdates.1.member.update.regionName") + "; " +
             value_at("0",
                      "replicaUpdates.1.member.update.provisionedThroughputOverride."
                      "readCapacityUnits",
                      "Member must have value greater than or equal to 1") +
             "; " +
             value_at("cold", "replicaUpdates.1.member.update.tableClassOverride",
                      "Member must satisfy enum value set: [STANDARD, STANDARD_INFREQUENT_ACCESS]")},
        {update(R"("ReplicaUpdates":[{"Create":{"RegionName":"eu-west-1","GlobalSecondaryIndexes":[]}}])"),
         "ValidationException: One or more parameter values were invalid: Replica "
         "GlobalSecondaryIndexes are not supported by quoravin yet"},
        {update(R"("MultiRegionConsistency":"SOME")"),
         one + value_at("SOME", "multiRegionConsistency",
                        "Member must satisfy enum value set: [EVENTUAL, STRONG]")},
        {update(R"("VectorIndexUpdates":[{"Delete":{"IndexName":"v"}},{"Delete":{"IndexName":"w"}}])"),
         "ValidationException: Exactly one vector index update is allowed"},
        {update(R"("VectorIndexUpdates":[{},{}],"BillingMode":"FREE")"),
         one + value_at("FREE", "billingMode",
                        "Member must satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]")},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(dynamo_outcome(body, table_update), expected) << body;
    }
    // The body still has its TableName, yet the record equals a default-constructed one: the name
    // is not part of it, and a request without changes must leave changes_table() false.
    const auto nothing = table_update(DynamoInput::parse(update("")));
    EXPECT_EQ(nothing, TableUpdate{});
    EXPECT_FALSE(nothing.changes_table());
}

// Both members are optional, so an empty body is accepted as well as an object.
TEST(DynamoTableDecoding, ListTablesOutcomes) {
    // Expected text for a single violation of limit; value is the number as the decoder prints it,
    // which need not be the text in the body.
    const auto limit = [](std::string_view value, std::string_view rule) {
        return one + value_at(value, "limit", rule);
    };
    // Limit runs from 1 to 100 inclusive. A fraction is cut to a whole number before the range
    // check: 0.5 becomes 0 and is reported as 0. The start name is looked at first, so its
    // violations precede that of limit, and a number in its place ends decoding with the error for
    // a number, not with one for the text in Limit.
    const std::pair<std::string, std::string> cases[] = {
        {"", "ok"},
        {R"({"Limit":1,"ExclusiveStartTableName":"abc"})", "ok"},
        {R"({"Limit":100})", "ok"},
        {R"({"Limit":0})", limit("0", "Member must have value greater than or equal to 1")},
        {R"({"Limit":0.5})", limit("0", "Member must have value greater than or equal to 1")},
        {R"({"Limit":101})", limit("101", "Member must have value less than or equal to 100")},
        {R"({"ExclusiveStartTableName":"ab"})",
         one + value_at("ab", "exclusiveStartTableName",
                        "Member must have length greater than or equal to 3")},
        {R"({"ExclusiveStartTableName":"a b"})",
         one + value_at("a b", "exclusiveStartTableName",
                        "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+")},
        {R"({"ExclusiveStartTableName":"a ","Limit":0})",
         "ValidationException: 3 validation errors detected: " +
             value_at("a ", "exclusiveStartTableName",
                      "Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+") +
             "; " +
             value_at("a ", "exclusiveStartTableName",
                      "Member must have length greater than or equal to 3") +
             "; " + value_at("0", "limit", "Member must have value greater than or equal to 1")},
        {R"({"ExclusiveStartTableName":7,"Limit":"x"})",
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(dynamo_outcome(body, list_tables), expected) << body;
    }
    // An empty body gives the default-constructed record, so the decoder adds no values of its
    // own.
    EXPECT_EQ(list_tables(DynamoInput::parse("")), ListTables{});
}

// The bodies have no TableName and can still give "ok", so checking the name is left to the caller
// of ttl::setting.
TEST(DynamoTableDecoding, TimeToLiveSetting) {
    const std::string path = "timeToLiveSpecification";
    // A missing specification is one violation at its own path; an empty one is two, enabled
    // before attributeName. A wrong type in Enabled ends decoding, so the empty AttributeName
    // beside it is not mentioned. The name may have 255 characters, and 256 gives the length
    // violation.
    const std::pair<std::string, std::string> cases[] = {
        {R"({})", one + null_at(path)},
        {R"({"TimeToLiveSpecification":{}})",
         two + null_at(path + ".enabled") + "; " + null_at(path + ".attributeName")},
        {R"({"TimeToLiveSpecification":{"Enabled":"on","AttributeName":""}})",
         "SerializationException: Unexpected token received from parser"},
        {fmt::format(R"({{"TimeToLiveSpecification":{{"Enabled":true,"AttributeName":"{}"}}}})",
                     std::string(256, 't')),
         one + value_at(std::string(256, 't'), path + ".attributeName",
                        "Member must have length less than or equal to 255")},
        {R"({"TimeToLiveSpecification":{"Enabled":true,"AttributeName":"expires"}})", "ok"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(dynamo_outcome(body, ttl::setting), expected) << body;
    }
    // Enabled set to false is a setting in its own right and must come through as false with the
    // attribute name beside it. The one-character name also shows that the three-character minimum
    // of table names does not apply.
    EXPECT_EQ(ttl::setting(DynamoInput::parse(
                  R"({"TimeToLiveSpecification":{"Enabled":false,"AttributeName":"x"}})")),
              (ttl::TimeToLiveSetting{false, "x"}));
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::table
