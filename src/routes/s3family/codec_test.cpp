/*
 * Runs whole requests through `decode`, then tests the conversions beneath it (`field`,
 * `json_shape`, `xml_value`) on small models written inline, where a single shape can be isolated.
 * Most tests are tables of cases, each row traced by its label or text so that a failure names it.
 * The last test replays requests stored in a JSON file whose path comes from the macro
 * QUORAVIN_FAMILY_FIXTURES.
 */
#include "routes/s3family/codec.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "models/error.hpp"
#include "test_support/error_of.hpp"
#include "routes/s3family/models.hpp"
#include "routes/s3family/shapes.hpp"
#include "test_support/family_request.hpp"

namespace quoravin::routes::s3family {
namespace {

using nlohmann::json;

// The header that supplies the "AccountId" member; the first row of `Refusals` shows the same path
// failing without it.
const std::map<std::string, std::string> account = {{"x-amz-account-id", "123456789012"}};

using test_support::family_request;

// Hands back the error that `decode` throws so that a test can inspect it; the trace identifies
// the request if the expectation fails inside `error_of`.
AwsError refusal(const AwsRequest& input) {
    SCOPED_TRACE("decoding " + input.method + " " + input.path);
    return test_support::error_of([&] { decode(input); });
}

TEST(S3FamilyDecode, BoundMembersFromLabelsQueryAndHeaders) {
    struct Case {
        std::string label;
        AwsRequest request;
        std::string_view operation;
        json input;
    };
    // Rows cover the sources a member can come from. In the tag row the path is percent-decoded,
    // so "bucket%2Ft" becomes "bucket/t" inside one label instead of splitting it, and the tag
    // keys keep the order sent, "b" before "a". The presigning row expects neither "X-Amz-Date"
    // nor "x-id" in the input: they are accepted but bind no member.
    const Case cases[] = {
        {"label and account header",
         family_request("s3", "GET", "/v20180820/accesspoint/ap1", account),
         "GetAccessPoint",
         {{"AccountId", "123456789012"}, {"Name", "ap1"}}},
        {"signed integer",
         family_request("s3", "GET", "/v20180820/accesspoint", account, {{"maxResults", "+10"}}),
         "ListAccessPoints",
         {{"AccountId", "123456789012"}, {"MaxResults", 10}}},
        {"presigning parameters and x-id",
         family_request("s3", "GET", "/v20180820/accesspoint/ap1", account,
                        {{"X-Amz-Date", "20261217T000000Z"}, {"x-id", "GetAccessPoint"}}),
         "GetAccessPoint",
         {{"AccountId", "123456789012"}, {"Name", "ap1"}}},
        {"repeated list parameter",
         family_request("s3tables", "DELETE", "/tag/arn%3Aaws%3As3tables%3A%3A1%3Abucket%2Ft", {},
                        {{"tagKeys", "b"}, {"tagKeys", "a"}}),
         "UntagResource",
         {{"resourceArn", "arn:aws:s3tables::1:bucket/t"}, {"tagKeys", {"b", "a"}}}},
        {"boolean header",
         family_request("s3", "PUT", "/v20180820/bucket/b1",
                        {{"x-amz-bucket-object-lock-enabled", "true"}}),
         "CreateBucket",
         {{"Bucket", "b1"}, {"ObjectLockEnabledForBucket", true}}},
        {"label of another template",
         family_request("s3", "GET", "/v20180820/storagelens/c1", account),
         "GetStorageLensConfiguration",
         {{"AccountId", "123456789012"}, {"ConfigId", "c1"}}},
        {"JSON body, unknown key copied",
         family_request("s3tables", "PUT", "/buckets", {}, {}, R"({"name":"tb1","extra":[1]})"),
         "CreateTableBucket",
         {{"name", "tb1"}, {"extra", {1}}}},
        {"table bucket policy by the most specific template",
         family_request("s3tables", "GET", "/buckets/B/policy"),
         "GetTableBucketPolicy",
         {{"tableBucketARN", "B"}}},
    };
    // The binding renames the fields: `input` is the case's request here, and `expected` is its
    // input object.
    for (const auto& [label, input, operation, expected] : cases) {
        SCOPED_TRACE(label);
        auto decoded = decode(input);
        EXPECT_EQ(decoded.operation, operation);
        EXPECT_EQ(decoded.input, expected);
    }
}

TEST(S3FamilyDecode, Refusals) {
    // Many checks share this text, so a row should carry just one defect; otherwise a match would
    // not tell which check refused it.
    const std::string invalid = "Invalid S3 family request";
    struct Case {
        std::string label;
        AwsRequest request;
        std::string message;
    };
    // Several rows look alike but stop at different steps. "maxResults" given twice passes the
    // query check, being a bound name, and is refused when two values meet a member that is not a
    // list. The two presigning dates differ only in case and are refused as a repeat. "<C>" fails
    // to parse, whereas the document type row is well-formed and is refused for its declaration.
    // The last two rows expect the recognition's own messages, unchanged.
    const Case cases[] = {
        {"missing account header", family_request("s3", "GET", "/v20180820/accesspoint/ap1"),
         "Missing parameter AccountId"},
        {"empty JSON body lacks the required name", family_request("s3tables", "PUT", "/buckets"),
         "Missing parameter name"},
        {"integer that is not one",
         family_request("s3", "GET", "/v20180820/accesspoint", account, {{"maxResults", "abc"}}),
         invalid},
        {"integer given twice",
         family_request("s3", "GET", "/v20180820/accesspoint", account,
                        {{"maxResults", "1"}, {"maxResults", "2"}}),
         invalid},
        {"undeclared query parameter",
         family_request("s3", "GET", "/v20180820/accesspoint/ap1", account, {{"other", "1"}}),
         invalid},
        {"second presigning date",
         family_request("s3", "GET", "/v20180820/accesspoint/ap1", account,
                        {{"X-Amz-Date", "20261217T000000Z"}, {"x-amz-date", "20261217T000000Z"}}),
         invalid},
        {"x-id of another operation",
         family_request("s3", "GET", "/v20180820/accesspoint/ap1", account,
                        {{"x-id", "ListAccessPoints"}}),
         invalid},
        {"boolean written True",
         family_request("s3", "PUT", "/v20180820/bucket/b1",
                        {{"x-amz-bucket-object-lock-enabled", "True"}}),
         invalid},
        {"undeclared XML child",
         family_request("s3", "PUT", "/v20180820/bucket/b1", {}, {},
                        "<Anything><LocationConstraint>x</LocationConstraint><Foo/></Anything>"),
         invalid},
        {"repeated XML child",
         family_request("s3", "PUT", "/v20180820/bucket/b1", {}, {},
                        "<C><LocationConstraint>x</LocationConstraint>"
                        "<LocationConstraint>y</LocationConstraint></C>"),
         invalid},
        {"XML not well-formed", family_request("s3", "PUT", "/v20180820/bucket/b1", {}, {}, "<C>"),
         invalid},
        {"document type declaration",
         family_request("s3", "PUT", "/v20180820/bucket/b1", {}, {}, "<!DOCTYPE C []><C/>"),
         invalid},
        {"XML not UTF-8",
         family_request("s3", "PUT", "/v20180820/bucket/b1", {}, {}, "<C>\xff</C>"), invalid},
        {"JSON not parseable", family_request("s3tables", "PUT", "/buckets", {}, {}, "{"), invalid},
        {"JSON not an object", family_request("s3tables", "PUT", "/buckets", {}, {}, "[1]"),
         invalid},
        {"label not UTF-8", family_request("s3", "GET", "/v20180820/accesspoint/%FF", account),
         "Invalid UTF-8 in key"},
        {"no such operation", family_request("s3tables", "PATCH", "/buckets"),
         "Unrecognized S3 family operation"},
    };
    for (const auto& [label, input, message] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(refusal(input).message, message);
    }
}

// The root is named <Whatever> and carries a namespace, yet its child still lands in
// "CreateBucketConfiguration", the operation's payload member. "Bucket" comes from the path and is
// added to the same object after the body is read.
TEST(S3FamilyDecode, CreateBucketReadsAnyRootAsThePayload) {
    auto decoded = decode(family_request(
        "s3", "PUT", "/v20180820/bucket/b1", {}, {},
        R"(<Whatever xmlns="urn:x"><LocationConstraint>eu-west-1</LocationConstraint></Whatever>)"));
    EXPECT_EQ(decoded.input,
              (json{{"Bucket", "b1"},
                    {"CreateBucketConfiguration", {{"LocationConstraint", "eu-west-1"}}}}));
}

TEST(S3FamilyShapes, FieldConversions) {
    // One shape for each scalar type, since `field` converts by the type of the shape a reference
    // names.
    const json model = {{"shapes",
                         {{"B", {{"type", "boolean"}}},
                          {"I", {{"type", "integer"}}},
                          {"L", {{"type", "long"}}},
                          {"D", {{"type", "double"}}},
                          {"T", {{"type", "timestamp"}}}}}};
    struct Case {
        std::string shape;
        std::string text;
        std::optional<json> expected;  // nothing: refused
    };
    // The boundary rows stand one apart: 9223372036854775807 is the largest 64-bit signed value
    // and is read, while 9223372036854775808 is refused instead of wrapping. "inf", "nan" and
    // "0x10" are forms that C's `strtod` accepts, so their refusal pins a plain decimal syntax,
    // and "1e999" is well written but exceeds a double.
    const Case cases[] = {
        {"B", "true", true},
        {"B", "false", false},
        {"B", "True", std::nullopt},
        {"B", "", std::nullopt},
        {"I", "+10", 10},
        {"I", "-0", 0},
        {"I", "007", 7},
        {"I", "+", std::nullopt},
        {"I", "1.5", std::nullopt},
        {"I", "", std::nullopt},
        {"L", "9223372036854775807", INT64_MAX},
        {"L", "9223372036854775808", std::nullopt},
        {"L", "-9223372036854775808", INT64_MIN},
        {"D", "1.5", 1.5},
        {"D", ".5", 0.5},
        {"D", "1e3", 1000.0},
        {"D", "inf", std::nullopt},
        {"D", "1e999", std::nullopt},
        {"D", "0x10", std::nullopt},
        {"D", "nan", std::nullopt},
        // Timestamps keep the text exactly as sent.
        {"T", "2026-12-17T00:00:00.5+01:00", "2026-12-17T00:00:00.5+01:00"},
    };
    for (const auto& [shape, text, expected] : cases) {
        SCOPED_TRACE(shape + " " + text);
        // Tests whether the optional holds a value, not the JSON inside it, so the row expecting
        // false still takes this branch.
        if (expected) {
            EXPECT_EQ(field(model, {{"shape", shape}}, text), *expected);
        } else {
            EXPECT_THROW(field(model, {{"shape", shape}}, text), AwsError);
        }
    }
}

TEST(S3FamilyShapes, JsonKeysTranslateBothWaysAndMayNotCollide) {
    // "In" contains a list of itself, so translation has to work at every level and not just on
    // the outer keys. "Items" has no "locationName" and therefore keeps its own name on the wire.
    const json model = {{"shapes",
                         {{"In",
                           {{"type", "structure"},
                            {"members",
                             {{"Name", {{"shape", "S"}, {"locationName", "name"}}},
                              {"Items", {{"shape", "List"}}}}}}},
                          {"List", {{"type", "list"}, {"member", {{"shape", "In"}}}}},
                          {"S", {{"type", "string"}}}}}};
    const json in = {{"shape", "In"}};
    // From wire to member names: "name" becomes "Name" both outside and inside the list. The extra
    // braces around the inner object make an array holding one object.
    EXPECT_EQ(json_shape(model, in, {{"name", "a"}, {"Items", {{{"name", "b"}}}}}, false),
              (json{{"Name", "a"}, {"Items", {{{"Name", "b"}}}}}));
    // The opposite direction, from member names to wire names, chosen by the last argument.
    EXPECT_EQ(json_shape(model, in, {{"Name", "a"}}, true), (json{{"name", "a"}}));
    // "name" translates to "Name", which the object already holds as a key of its own. Keeping
    // either value would silently lose the other, so the input is refused.
    EXPECT_THROW(json_shape(model, in, {{"name", "a"}, {"Name", "b"}}, false), AwsError);
}

TEST(S3FamilyShapes, XmlMapsListsAndDepth) {
    // "Deep" refers to itself, so the shape sets no limit of its own on nesting.
    const json model = {
        {"shapes",
         {{"M", {{"type", "map"}, {"key", {{"shape", "S"}}}, {"value", {{"shape", "I"}}}}},
          {"Deep", {{"type", "structure"}, {"members", {{"D", {{"shape", "Deep"}}}}}}},
          {"S", {{"type", "string"}}},
          {"I", {{"type", "integer"}}}}}};
    // Reads one document as the named shape. The check is an EXPECT because a Google Test ASSERT
    // returns nothing and cannot be used in a function that returns a value.
    auto read = [&](const std::string& shape, const std::string& text) {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(text.c_str()));
        return xml_value(model, {{"shape", shape}}, document.document_element());
    };
    // The second entry puts its value before its key, so the children of an entry are found by
    // name and not by position.
    EXPECT_EQ(
        read("M", "<m><e><key>b</key><value>2</value></e><e><value>1</value><key>a</key></e></m>"),
        (json{{"a", 1}, {"b", 2}}));
    // A repeated map key is refused, where a plain insertion would keep just one of the two
    // values.
    EXPECT_THROW(
        read("M", "<m><e><key>a</key><value>1</value></e><e><key>a</key><value>2</value></e></m>"),
        AwsError);
    // An entry needs a key that is not empty, and the next line shows that it needs a value as
    // well.
    EXPECT_THROW(read("M", "<m><e><key/><value>1</value></e></m>"), AwsError);
    EXPECT_THROW(read("M", "<m><e><key>a</key></e></m>"), AwsError);
    std::string deep;
    // Each of the 200 nested elements fits the shape, so nothing but the depth can cause the
    // refusal.
    for (int i = 0; i < 200; ++i) deep += "<D>";
    for (int i = 0; i < 200; ++i) deep += "</D>";
    EXPECT_THROW(read("Deep", "<R>" + deep + "</R>"), AwsError);
}

// A file that cannot be opened leaves the text empty, and parsing that throws, so a wrong path
// fails the test instead of passing with no cases.
json fixtures() {
    std::ifstream in(QUORAVIN_FAMILY_FIXTURES);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// Requests as botocore's own serializer writes them (testdata/botocore_requests.py).
TEST(S3FamilyDecode, BotocoreSerializedControlRequests) {
    // Keyed by operation name, which is how each stored request finds its expected input. Text
    // from the wire is expected as typed values: numbers and booleans, not strings.
    const std::map<std::string, json> expected = {
        {"GetAccessPoint", {{"AccountId", "123456789012"}, {"Name", "ap1"}}},
        {"ListAccessPoints",
         {{"AccountId", "123456789012"}, {"Bucket", "bucket1"}, {"MaxResults", 7}}},
        {"PutPublicAccessBlock",
         {{"AccountId", "123456789012"},
          {"PublicAccessBlockConfiguration",
           {{"BlockPublicAcls", true},
            {"IgnorePublicAcls", false},
            {"BlockPublicPolicy", true},
            {"RestrictPublicBuckets", false}}}}},
        {"CreateBucket",
         {{"Bucket", "bucket1"},
          {"ObjectLockEnabledForBucket", true},
          {"CreateBucketConfiguration", {{"LocationConstraint", "us-west-2"}}}}},
    };
    auto calls = fixtures();
    // Without this an empty or shortened fixture file would let the loop pass while checking less
    // than the table lists.
    ASSERT_EQ(calls.size(), expected.size());
    for (const auto& call : calls) {
        std::string operation = call["operation"];
        SCOPED_TRACE(operation);
        quoravin::models::request::Pairs query;
        // Stored as a list of pairs because a query may repeat a name, which a JSON object could
        // not express.
        for (const auto& pair : call["query"]) query.emplace_back(pair[0], pair[1]);
        auto decoded =
            decode(family_request("s3", call["method"], call["path"],
                                  call["headers"].get<std::map<std::string, std::string>>(),
                                  std::move(query), call["body"]));
        EXPECT_EQ(decoded.family, "s3control");
        EXPECT_EQ(decoded.operation, operation);
        // `at` throws for an operation the table does not hold, so an unexpected fixture fails
        // instead of being compared with an empty value.
        EXPECT_EQ(decoded.input, expected.at(operation));
    }
}

}  // namespace
}  // namespace quoravin::routes::s3family
