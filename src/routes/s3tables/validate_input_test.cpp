/*
 * Tests the model check at two levels: against a small hand-written model that isolates the rules,
 * and against the built-in model with inputs of real operations. The small model is reached
 * through `accepted`, which turns a refusal into false and also checks the error's code, message
 * and status. The built-in model has its own helper, which looks up the operation's input shape
 * first. Both start at depth 0 unless a test sets the depth to probe the nesting limit.
 */
#include "routes/s3tables/validate_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "models/error.hpp"

namespace quoravin::routes::s3tables {
namespace {

using nlohmann::json;

// A model of the shapes each rule reads.
const json& shapes_model() {
    // Some entries are odd on purpose. The 7 in "required" must be skipped, the shape "Undefined"
    // is named but not defined, the 0.5 minimum must be ignored for an integer, "Document"
    // declares no members yet takes any value, and "Nested" refers to itself so that lists can be
    // nested without end.
    static const json model = json::parse(R"({"shapes": {
        "Request": {"type": "structure", "required": ["name", 7],
                    "members": {"name": {"shape": "Name"}, "count": {"shape": "Count"},
                                "names": {"shape": "Names"}, "labels": {"shape": "Labels"},
                                "kind": {"shape": "Kind"}, "flag": {"shape": "Flag"},
                                "choice": {"shape": "Choice"}, "field": {"shape": "Document"},
                                "when": {"shape": "When"}, "loose": {"shape": "Undefined"},
                                "fractional": {"shape": "Fractional"}}},
        "Name": {"type": "string", "min": 3, "max": 5},
        "Count": {"type": "integer", "min": 1, "max": 1000},
        "Fractional": {"type": "long", "min": 0.5},
        "Names": {"type": "list", "member": {"shape": "Name"}, "min": 1, "max": 2},
        "Labels": {"type": "map", "key": {"shape": "Name"}, "value": {"shape": "Count"}},
        "Kind": {"type": "string", "enum": ["STANDARD", "INTELLIGENT_TIERING"]},
        "Flag": {"type": "boolean"},
        "Choice": {"type": "structure", "union": true,
                   "members": {"left": {"shape": "Flag"}, "right": {"shape": "Flag"}}},
        "Document": {"type": "structure", "members": {}, "document": true},
        "When": {"type": "timestamp"},
        "Nested": {"type": "list", "member": {"shape": "Nested"}}
    }})");
    return model;
}

// Returns whether the value passes the named shape. The error is examined here, so the refused
// rows below check the full error as well as the outcome. An exception of another type is not
// caught and fails the test.
bool accepted(const json& value, const char* shape = "Request", int depth = 0) {
    try {
        validate_shape(shapes_model(), json{{"shape", shape}}, value, depth);
        return true;
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "BadRequestException");
        EXPECT_EQ(error.message, "Invalid S3 Tables request");
        EXPECT_EQ(error.status, 400);
        return false;
    }
}

TEST(S3TablesValidateShape, EachRule) {
    // Starts from the smallest valid request, {"name": "abc"}, and adds the given members, so a
    // refusal can only come from what was added.
    const auto with = [](const json& extra) {
        json out = {{"name", "abc"}};
        // `with({})` passes a null, not an empty object, and `update` throws on anything but an
        // object, hence the test.
        if (extra.is_object()) out.update(extra);
        return out;
    };
    // Rows built with `with` vary one member of a valid request, and those written as plain JSON
    // set or leave out "name" itself. The accented text has three characters but six bytes, so it
    // breaks the maximum of 5 only when bytes are counted. The "fractional" rows stand at the edge
    // of int64: 9223372036854775807 passes, 9223372036854775808 does not, and 1e19 fails as a
    // real. A null "name" is present, so it is the string check that refuses it.
    const struct {
        const char* label;
        json value;
        bool accepted;
    } cases[] = {
        {"the required member alone", with({}), true},
        {"a required member missing", json{{"count", 1}}, false},
        {"a required member null is present", json{{"name", nullptr}, {"kind", "STANDARD"}}, false},
        {"not an object", json::array({"abc"}), false},
        {"an undeclared member", with({{"extra", 1}}), false},
        {"string at its bounds", with({{"names", {"abc", "abcde"}}}), true},
        {"string one byte short", json{{"name", "ab"}}, false},
        {"string one byte long", json{{"name", "abcdef"}}, false},
        {"length counts UTF-8 bytes", json{{"name", "\xc3\xa9\xc3\xa9\xc3\xa9"}}, false},
        {"string of another type", json{{"name", 123}}, false},
        {"list within bounds", with({{"names", {"abc"}}}), true},
        {"empty list below min", with({{"names", json::array()}}), false},
        {"list above max", with({{"names", {"abc", "abc", "abc"}}}), false},
        {"a list element refused", with({{"names", {"ab"}}}), false},
        {"list of another type", with({{"names", "abc"}}), false},
        {"map keys and values checked", with({{"labels", {{"abc", 3}}}}), true},
        {"a map key refused", with({{"labels", {{"ab", 3}}}}), false},
        {"a map value refused", with({{"labels", {{"abc", 0}}}}), false},
        {"enum member", with({{"kind", "INTELLIGENT_TIERING"}}), true},
        {"outside the enum", with({{"kind", "GLACIER"}}), false},
        {"integer at max", with({{"count", 1000}}), true},
        {"integer past max", with({{"count", 1001}}), false},
        {"integer below min", with({{"count", 0}}), false},
        {"integer fractional", with({{"count", 1.5}}), false},
        {"integer written as a whole real", with({{"count", 2.0}}), true},
        {"integer as text", with({{"count", "5"}}), false},
        {"INT64_MAX with a fractional min ignored",
         with({{"fractional", std::int64_t{9223372036854775807}}}), true},
        {"past INT64_MAX", with({{"fractional", std::uint64_t{9223372036854775808ull}}}), false},
        {"a real past INT64_MAX", with({{"fractional", 1e19}}), false},
        {"boolean", with({{"flag", false}}), true},
        {"boolean as text", with({{"flag", "true"}}), false},
        {"union with one member", with({{"choice", {{"left", true}}}}), true},
        {"union with two members", with({{"choice", {{"left", true}, {"right", false}}}}), false},
        {"union with none", with({{"choice", json::object()}}), false},
        {"document takes a text", with({{"field", "int"}}), true},
        {"document takes an object", with({{"field", {{"type", "struct"}, {"fields", {1}}}}}),
         true},
        {"timestamp unchecked", with({{"when", {1, 2}}}), true},
        {"a shape the model lacks", with({{"loose", {{"any", "thing"}}}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The shape is the default "Request" at depth 0, so the smaller shapes are reached through
        // its members, as they would be in a call.
        EXPECT_EQ(accepted(c.value), c.accepted);
    }
}

TEST(S3TablesValidateShape, ReferencesAndDepth) {
    // A reference without a shape name is refused.
    for (const json& reference : {json{{"shape", 7}}, json::object(), json()}) {
        // The three references, with a number as name, with no name and null, must all be refused.
        // The value is an empty object that plays no part, since the reference is read first.
        bool refused = false;
        try {
            validate_shape(shapes_model(), reference, json::object(), 0);
        } catch (const AwsError&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << reference.dump();
    }
    // Lists nested to 64 levels below the top pass; one more is refused.
    json nested = json::array();
    // Each pass wraps the list once more, so after 64 passes the innermost list is checked at
    // depth 64, which equals `max_shape_depth` and passes. One more wrap puts it at 65. "Nested"
    // has no size bounds, so depth alone decides.
    for (int level = 0; level < 64; ++level) nested = json::array({nested});
    EXPECT_TRUE(accepted(nested, "Nested"));
    EXPECT_FALSE(accepted(json::array({nested}), "Nested"));
    // Even an empty list is refused when the walk starts past the limit, because the depth is
    // tested before the value.
    EXPECT_FALSE(accepted(json::array(), "Nested", max_shape_depth + 1));
}

TEST(S3TablesValidateShape, TheBuiltInModel) {
    const auto& model = validate_input::MODELS.get();
    // An assertion that stops the test, because the lookups below rely on the model being
    // complete.
    ASSERT_EQ(model["operations"].size(), 49u);
    // `model` is const, so `[]` adds nothing and needs the key to exist: use this only with
    // operations the model lists.
    const auto input = [&](const char* operation) {
        return model["operations"][operation]["input"];
    };
    // Returns the outcome alone. An AwsError counts as a refusal whatever its code, so these cases
    // say that the input fails, not why.
    const auto check = [&](const char* operation, const json& value) {
        try {
            validate_shape(model, input(operation), value, 0);
            return true;
        } catch (const AwsError&) {
            return false;
        }
    };
    const std::string bucket = "arn:aws:s3tables:us-east-1:123456789012:bucket/demo";
    // CreateNamespace takes the namespace as a list of exactly one text: a bare text, an empty
    // list and two names are each refused.
    EXPECT_TRUE(check("CreateNamespace", {{"tableBucketARN", bucket}, {"namespace", {"ns"}}}));
    EXPECT_FALSE(check("CreateNamespace", {{"tableBucketARN", bucket}, {"namespace", "ns"}}));
    EXPECT_FALSE(
        check("CreateNamespace", {{"tableBucketARN", bucket}, {"namespace", json::array()}}));
    EXPECT_FALSE(check("CreateNamespace", {{"tableBucketARN", bucket}, {"namespace", {"a", "b"}}}));
    // GetNamespace is the reverse case: the list that CreateNamespace takes is refused here.
    EXPECT_FALSE(check("GetNamespace", {{"tableBucketARN", bucket}, {"namespace", {"ns"}}}));
    EXPECT_FALSE(check("CreateTableBucket", {{"name", std::string(64, 'a')}}));
    EXPECT_FALSE(check("CreateTableBucket", json::object()));
    // The pair 0 and 1000 shows a value below the minimum refused and a large one accepted. A
    // number written as a text is refused, since the check converts nothing.
    EXPECT_FALSE(check("ListTableBuckets", {{"maxBuckets", 0}}));
    EXPECT_FALSE(check("ListTableBuckets", {{"maxBuckets", "1"}}));
    EXPECT_TRUE(check("ListTableBuckets", {{"maxBuckets", 1000}}));
    // Only the storage class varies in an otherwise valid call, so the enum decides the result.
    const auto storage = [&](const char* kind) {
        return check(
            "PutTableBucketStorageClass",
            {{"tableBucketARN", bucket}, {"storageClassConfiguration", {{"storageClass", kind}}}});
    };
    EXPECT_TRUE(storage("INTELLIGENT_TIERING"));
    EXPECT_FALSE(storage("GLACIER"));
    // A schemaV2 field's type is a document: a text or a nested type object.
    for (const json& type : {json("int"), json{{"type", "list"}, {"element", "string"}}}) {
        SCOPED_TRACE(type.dump());
        // The field is complete except for the type under test, so a failure points to how the
        // document shape is handled.
        json field = {{"id", 1}, {"name", "c"}, {"type", type}, {"required", true}};
        json table = {
            {"tableBucketARN", bucket}, {"namespace", "ns"}, {"name", "t"}, {"format", "ICEBERG"}};
        // `[]` on a null or absent member of a non-const value creates the object, so "metadata"
        // and "iceberg" need not be set up first.
        table["metadata"]["iceberg"]["schemaV2"] = {{"type", "struct"},
                                                    {"fields", json::array({field})}};
        EXPECT_TRUE(check("CreateTable", table));
    }
    // The settings are a union, so exactly one member must be present. The single compaction entry
    // passes though its own object is empty, while no entry and two entries are refused, even
    // though the two are both declared.
    const auto settings = [&](const json& value) {
        return check("PutTableMaintenanceConfiguration",
                     {{"tableBucketARN", bucket},
                      {"namespace", "ns"},
                      {"name", "t"},
                      {"type", "icebergCompaction"},
                      {"value", {{"status", "enabled"}, {"settings", value}}}});
    };
    EXPECT_TRUE(settings({{"icebergCompaction", json::object()}}));
    EXPECT_FALSE(settings(json::object()));
    EXPECT_FALSE(settings(
        {{"icebergCompaction", json::object()}, {"icebergSnapshotManagement", json::object()}}));
}

}  // namespace
}  // namespace quoravin::routes::s3tables
