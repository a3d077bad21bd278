/*
 * Runs tables of patch operations, paths and values through `apply`, `location` and `scalar`.
 * Operations are written as request JSON and pass through `patch_of` first, so the tables also
 * cover how malformed entries reach `apply`. Results and refusals are both reduced to one string
 * by `outcome_line`, except for `scalar`, whose results are compared as JSON. The cases build
 * their own records, and none depends on an earlier one.
 */
#include "services/apigateway/patch.hpp"

#include <gtest/gtest.h>

#include "routes/apigateway/requests.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::apigateway::patch {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// What one list of operations makes of `record`: the record after it, or the refusal's message.
std::string outcome(json record, const json& operations,
                    const std::vector<std::string_view>& allowed) {
    // `record` is this function's own copy, which the lambda below changes by reference. The
    // second copy keeps the starting state for the comparison after a refusal.
    const auto before = record;
    const auto line = outcome_line(
        [&] {
            // `patch_of` turns the JSON list into the operations that `apply` takes. An entry that
            // is no object therefore shows up as an operation without a path.
            apply(record, routes::apigateway::patch_of({{"patchOperations", operations}}), allowed);
            return record.dump();
        },
        {.form = "{message}", .code = "BadRequestException", .status = 400});
    // A refusal (a message, not a record) leaves the record exactly as it was.
    if (!line.starts_with('{')) {
        // The records used here are objects, so their dump begins with a brace, which none of the
        // messages does.
        EXPECT_EQ(record, before) << line;
    }
    return line;
}

// A null `value` means that the operation has no "value" member. An operation with an explicit
// null has to be written out as JSON, as the "keyed add of null" row does.
json op(std::string_view name, std::string_view path, json value = nullptr) {
    json out = {{"op", name}, {"path", path}};
    if (!value.is_null()) out["value"] = std::move(value);
    return out;
}

// Covers conversion, map keys, media types, path forms and the order of the checks, with one
// starting record per row.
TEST(ApiGatewayPatch, OperationsOnOneRecord) {
    // "id" is not in the list, and the rows that patch "/id" rely on that. In the "path before op"
    // row both the member and the operation are bad, and the message shows that the member is
    // checked first.
    const std::vector<std::string_view> members = {
        "description",      "apiKeyRequired", "timeoutInMillis",  "requestParameters",
        "requestTemplates", "variables",      "binaryMediaTypes", "name"};
    // The integer rows include both ends of the 64-bit range and the first value past the largest.
    // "12" stays text for an absent `description` but becomes a number where the record holds 3.
    // In the media type rows the second add of "image/png" changes nothing, and the value
    // "ignored" is not stored. The row with two replacements shows that a later failure also
    // undoes the first one.
    const struct {
        const char* label;
        json record;
        // Braces around operations build a JSON array, since the elements are objects and not name
        // and value pairs. `{42}` likewise becomes a list with one number.
        json operations;
        // Either the dumped record, which begins with a brace, or the message of the refusal. The
        // dump writes its keys in sorted order and distinguishes true from "true".
        std::string expected;
    } cases[] = {
        {"text to boolean",
         json::object(),
         {op("replace", "/apiKeyRequired", "true")},
         R"({"apiKeyRequired":true})"},
        {"bad boolean",
         json::object(),
         {op("replace", "/apiKeyRequired", "yes")},
         "Invalid boolean"},
        {"boolean value that is no text",
         json::object(),
         {op("replace", "/apiKeyRequired", true)},
         "Missing value"},
        {"integer",
         json::object(),
         {op("replace", "/timeoutInMillis", "5000")},
         R"({"timeoutInMillis":5000})"},
        {"integer with plus",
         json::object(),
         {op("replace", "/timeoutInMillis", "+5000")},
         R"({"timeoutInMillis":5000})"},
        {"exponent", json::object(), {op("replace", "/timeoutInMillis", "5e3")}, "Invalid number"},
        {"fraction", json::object(), {op("replace", "/timeoutInMillis", "50.0")}, "Invalid number"},
        {"empty number", json::object(), {op("replace", "/timeoutInMillis", "")}, "Invalid number"},
        {"largest",
         json::object(),
         {op("replace", "/timeoutInMillis", "9223372036854775807")},
         R"({"timeoutInMillis":9223372036854775807})"},
        {"smallest",
         json::object(),
         {op("replace", "/timeoutInMillis", "-9223372036854775808")},
         R"({"timeoutInMillis":-9223372036854775808})"},
        {"past the largest",
         json::object(),
         {op("replace", "/timeoutInMillis", "9223372036854775808")},
         "Invalid number"},
        {"text stays text",
         json::object(),
         {op("replace", "/description", "12")},
         R"({"description":"12"})"},
        {"a number keeps its type",
         {{"description", 3}},
         {op("replace", "/description", "12")},
         R"({"description":12})"},
        {"a boolean keeps its type",
         {{"name", false}},
         {op("replace", "/name", "true")},
         R"({"name":true})"},
        {"keyed add of any value",
         json::object(),
         {op("add", "/requestParameters/method.request.header.X-Id", true)},
         R"({"requestParameters":{"method.request.header.X-Id":true}})"},
        {"keyed add of null",
         json::object(),
         {json{{"op", "add"}, {"path", "/requestParameters/a"}, {"value", nullptr}}},
         R"({"requestParameters":{"a":null}})"},
        {"keyed add without value",
         json::object(),
         {op("add", "/requestParameters/a")},
         "Missing patch value"},
        {"keyed remove of the last entry",
         {{"requestParameters", {{"a", true}}}},
         {op("remove", "/requestParameters/a")},
         R"({"requestParameters":{}})"},
        {"key unescaped",
         json::object(),
         {op("add", "/requestTemplates/application~1json", "{}")},
         R"({"requestTemplates":{"application/json":"{}"}})"},
        {"~01 is ~1",
         json::object(),
         {op("add", "/requestTemplates/a~01", "x")},
         R"({"requestTemplates":{"a~1":"x"}})"},
        {"remove from no map",
         json::object(),
         {op("remove", "/variables/x")},
         R"({"variables":{}})"},
        {"map over a text",
         {{"variables", "x"}},
         {op("add", "/variables/a", "1")},
         R"({"variables":{"a":"1"}})"},
        {"media type once",
         json::object(),
         {op("add", "/binaryMediaTypes/image~1png", "ignored"),
          op("add", "/binaryMediaTypes/image~1png")},
         R"({"binaryMediaTypes":["image/png"]})"},
        {"media type removed",
         {{"binaryMediaTypes", {"image/png", "a/b"}}},
         {op("remove", "/binaryMediaTypes/image~1png")},
         R"({"binaryMediaTypes":["a/b"]})"},
        {"media types as text",
         {{"binaryMediaTypes", {"a/b"}}},
         {op("replace", "/binaryMediaTypes", "x")},
         R"({"binaryMediaTypes":"x"})"},
        {"trailing slash is the member",
         json::object(),
         {op("replace", "/description/", "d")},
         R"({"description":"d"})"},
        {"key on a plain member",
         json::object(),
         {op("replace", "/description/x", "d")},
         "Unsupported patch path"},
        {"no leading slash",
         json::object(),
         {op("replace", "description", "d")},
         "Invalid patch path"},
        {"empty path", json::object(), {op("replace", "", "d")}, "Invalid patch path"},
        {"slash alone", json::object(), {op("replace", "/", "d")}, "Unsupported patch path"},
        {"member not allowed",
         json::object(),
         {op("replace", "/id", "x")},
         "Unsupported patch path"},
        {"path before op",
         json::object(),
         {op("frobnicate", "/id", "x")},
         "Unsupported patch path"},
        {"move", json::object(), {op("move", "/description", "x")}, "Unsupported patch operation"},
        {"copy", json::object(), {op("copy", "/description", "x")}, "Unsupported patch operation"},
        {"no op", json::object(), {json{{"path", "/description"}, {"value", "x"}}}, "Missing op"},
        {"no path", json::object(), {json{{"op", "add"}, {"value", "x"}}}, "Missing path"},
        {"operation that is no object", json::object(), {42}, "Missing path"},
        {"remove", {{"description", "d"}}, {op("remove", "/description")}, "{}"},
        {"remove of an absent member", json::object(), {op("remove", "/description")}, "{}"},
        {"second fails, first discarded",
         {{"description", "d"}},
         {op("replace", "/description", "new"), op("replace", "/apiKeyRequired", "yes")},
         "Invalid boolean"},
        {"empty list", {{"description", "d"}}, json::array(), R"({"description":"d"})"},
    };
    for (const auto& c : cases) {
        // Adds the label to a failure, including one raised by the unchanged-record check inside
        // `outcome`.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(outcome(c.record, c.operations, members), c.expected);
    }
}

// A missing list is an error, whereas the empty array in the table above succeeds and changes
// nothing.
TEST(ApiGatewayPatch, ListMissingOrNotAnArray) {
    // An absent member, a null, an object and a text are all read as no list, so `apply` throws
    // before it looks at any operation.
    for (const json& body :
         {json::object(), json{{"patchOperations", nullptr}},
          json{{"patchOperations", json::object()}}, json{{"patchOperations", "x"}}}) {
        json record = {{"name", "a"}};
        // "name" is allowed and present, so the refusal can come from nothing but the list.
        EXPECT_EQ(outcome_line([&] { apply(record, routes::apigateway::patch_of(body), {"name"}); },
                               {.form = "{message}"}),
                  "Missing patchOperations");
        // The record is compared here because this test does not go through `outcome`, which would
        // do it.
        EXPECT_EQ(record, json({{"name", "a"}}));
    }
}

// Calls `location` directly, where no list of allowed members applies, so unusual members can be
// seen as they are split.
TEST(ApiGatewayPatch, LocationsOfPaths) {
    // A trailing slash gives the same empty key as no slash at all. In "/variables/a~0b/c" the
    // second slash ends the member, and the third stays in the key, which is unescaped to "a~b/c".
    // In "//credentials" the member ends at once, which leaves it empty and makes "credentials"
    // the key.
    const struct {
        std::string_view path;
        std::string expected;  // "member|key", or the refusal's message
    } cases[] = {
        {"/credentials", "credentials|"},
        {"/credentials/", "credentials|"},
        {"/requestTemplates/application~1json", "requestTemplates|application/json"},
        {"/variables/a~0b/c", "variables|a~b/c"},
        {"//credentials", "|credentials"},
        {"credentials", "Invalid patch path"},
        {"", "Invalid patch path"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        EXPECT_EQ(outcome_line(
                      [&] {
                          // No path in the table contains "|", so the joined text shows exactly
                          // where the split fell.
                          const auto found = location(each.path);
                          return found.member + "|" + found.key;
                      },
                      {.form = "{message}", .code = "BadRequestException", .status = 400}),
                  each.expected);
    }
}

// An empty list allows nothing. The same replacement of "/description" gets past the member check
// in the table above, where that member is listed.
TEST(ApiGatewayPatch, NoAllowedMemberRefusesEveryPath) {
    // `outcome` also confirms that the empty record is still empty after the refusal.
    EXPECT_EQ(outcome(json::object(), json::array({op("replace", "/description", "d")}), {}),
              "Unsupported patch path");
}

// Shows which of the two sources of a type decides: the value the record holds now or the name of
// the member.
TEST(ApiGatewayPatch, ScalarByCurrentTypeThenByName) {
    // With empty records the name decides, which gives booleans and the integer -1. "size" and
    // "flag" are in neither list of typed names, so their current values decide, and 1.5 is enough
    // to make "7" a number. `timeoutInMillis` holds a text, yet its name still makes "12" a
    // number. "other" has neither a typed name nor a current value, so "true" stays text.
    const struct {
        json record;
        std::string_view member;
        std::string_view value;
        // Kept as JSON so that the boolean true and the text "true" count as different results.
        json expected;
    } cases[] = {
        {json::object(), "tracingEnabled", "false", false},
        {json::object(), "cacheClusterEnabled", "true", true},
        {json::object(), "disableExecuteApiEndpoint", "true", true},
        {json::object(), "minimumCompressionSize", "-1", -1},
        {{{"size", 1.5}}, "size", "7", 7},
        {{{"flag", true}}, "flag", "false", false},
        {{{"timeoutInMillis", "x"}}, "timeoutInMillis", "12", 12},
        {json::object(), "other", "true", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member));
        // JSON comparison treats 7 and 7.0 as equal, so these rows separate numbers from text and
        // booleans but not integers from fractions.
        EXPECT_EQ(scalar(c.record, c.member, c.value), c.expected);
    }
}

}  // namespace
}  // namespace quoravin::services::apigateway::patch
