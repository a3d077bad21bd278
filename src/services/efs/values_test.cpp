/*
 * Checks the request readers and record views on literal JSON, including the exact code, message
 * and status of their refusals. Two helpers capture results: `refusal_of` gives a thrown error as
 * a comparable value, and `outcome_line` gives one line of text for either a result or an error,
 * so a table needs a single expected column. Some bodies are parsed from text and others built in
 * C++, which matters for numbers, because nlohmann stores the two differently.
 */
#include "services/efs/values.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/refusal.hpp"

namespace quoravin::services::efs {
namespace {

using nlohmann::json;
using test_support::outcome_line;
using test_support::Refusal;
using test_support::refusal_of;

TEST(EfsValues, TextRequiresANonemptyString) {
    const Refusal refused{"BadRequest", "CreationToken is required and must be a nonempty string",
                          400};
    EXPECT_EQ(text(json{{"CreationToken", "t"}}, "CreationToken"), "t");
    // The values fail for different reasons: absent, empty, a number, null, and two that are not
    // objects. The array and the bare string contain the member's name, which must not count as
    // having the member.
    for (const json& value : {json::object(), json{{"CreationToken", ""}},
                              json{{"CreationToken", 7}}, json{{"CreationToken", nullptr}},
                              json::array({"CreationToken"}), json("CreationToken")}) {
        EXPECT_EQ(refusal_of([&] { text(value, "CreationToken"); }), refused) << value.dump();
    }
}

TEST(EfsValues, UintTakesOnlyPlain32BitIntegers) {
    const struct {
        // Kept as JSON text so that the parser picks the number type: 1000 would be an integer,
        // while 1000.0 and 1e3 become floats and are refused although their value is whole.
        // 4294967295 is the last value that fits in 32 bits, and 4294967296 the first that does
        // not.
        const char* body;
        std::string expected;
    } cases[] = {
        {R"({"OwnerUid": 0})", "0"},
        {R"({"OwnerUid": 4294967295})", "4294967295"},
        {R"({"OwnerUid": 4294967296})", "Invalid OwnerUid"},
        {R"({"OwnerUid": -1})", "Invalid OwnerUid"},
        {R"({"OwnerUid": 1000.0})", "Invalid OwnerUid"},
        {R"({"OwnerUid": 1e3})", "Invalid OwnerUid"},
        {R"({"OwnerUid": "1"})", "Invalid OwnerUid"},
        {R"({"OwnerUid": null})", "Invalid OwnerUid"},
        {R"({})", "Invalid OwnerUid"},
        {R"([1])", "Invalid OwnerUid"},
    };
    for (const auto& c : cases) {
        const auto body = json::parse(c.body);
        // The form keeps just the message of a refusal, so the expected column holds either the
        // number or the message; code and status are given once for all rows.
        EXPECT_EQ(outcome_line([&] { return std::to_string(uint(body, "OwnerUid")); },
                               {.form = "{message}", .code = "BadRequest", .status = 400}),
                  c.expected)
            << c.body;
    }
}

TEST(EfsValues, StringArray) {
    const json texts = json::array({"b", "a"});
    // A null pointer, meaning an absent member, gives an empty list; `json(nullptr)` in the loop
    // below is a JSON null that is present, and is refused.
    EXPECT_EQ(string_array(nullptr), std::vector<std::string>{});
    // The order of the request is kept, not sorted: "b" stays ahead of "a".
    EXPECT_EQ(string_array(&texts), (std::vector<std::string>{"b", "a"}));
    const Refusal refused{"BadRequest", "Expected string array", 400};
    for (const json& value : {json(nullptr), json("a"), json::array({"a", 1}), json::object()}) {
        EXPECT_EQ(refusal_of([&] { string_array(&value); }), refused) << value.dump();
    }
}

TEST(EfsValues, Tags) {
    json many = json::array();
    // Makes k0 to k50, one tag more than the limit. They have no "Value", so each also relies on
    // the default of an empty text.
    for (int n = 0; n < 51; ++n) many.push_back({{"Key", "k" + std::to_string(n)}});
    // Sends the list through `tags` and back through `tag_array`, so one expected line shows the
    // defaults, the merging of duplicates and the key order. With b=1, a=2, b=3 the result is a=2,
    // b=3.
    const auto line = [](const json* value) {
        return outcome_line([&] { return tag_array(tags(value)).dump(); });
    };
    const struct {
        const char* body;  // the "Tags" member; empty for an absent one
        std::string expected;
    } cases[] = {
        {"", "[]"},
        {R"([{"Key": "a"}])", R"([{"Key":"a","Value":""}])"},
        {R"([{"Key": "b", "Value": "1"}, {"Key": "a", "Value": "2"}, {"Key": "b", "Value": "3"}])",
         R"([{"Key":"a","Value":"2"},{"Key":"b","Value":"3"}])"},
        {R"([["k", "v"], {"Key": "j", "Value": "w", "Other": 1}])",
         R"([{"Key":"j","Value":"w"},{"Key":"k","Value":"v"}])"},
        {"null", "BadRequest: Invalid Tags"},
        {R"({"Key": "a"})", "BadRequest: Invalid Tags"},
        {R"([{"Value": "v"}])", "BadRequest: Invalid Tags"},
        {R"([{"Key": 1}])", "BadRequest: Invalid Tags"},
        {R"([{"Key": "a", "Value": null}])", "BadRequest: Invalid Tags"},
        {R"([["k"]])", "BadRequest: Invalid Tags"},
        {R"([["k", 1]])", "BadRequest: Invalid Tags"},
        {R"(["k"])", "BadRequest: Invalid Tags"},
        {R"([{"Key": "AWS:x"}])", "ValidationException: Invalid tag key or value"},
        {R"([{"Key": ""}])", "ValidationException: Invalid tag key or value"},
    };
    for (const auto& c : cases) {
        // The row for an absent member has no text to parse, so it passes a null pointer; the
        // "null" row parses to a JSON null and is refused.
        if (std::string_view(c.body).empty()) {
            EXPECT_EQ(line(nullptr), c.expected);
            continue;
        }
        const auto value = json::parse(c.body);
        EXPECT_EQ(line(&value), c.expected) << c.body;
    }
    EXPECT_EQ(line(&many), "ValidationException: At most 50 tags are supported per resource");
    // Dropping the last tag leaves 50, which must pass: the limit is inclusive.
    many.erase(many.size() - 1);
    EXPECT_EQ(tags(&many).size(), 50u);
}

TEST(EfsValues, NodeReadsPosixCreationDescriptions) {
    // Takes JSON rather than a string so that a row can send a number as the permissions.
    const auto line = [](const json& permissions) {
        const json body = {{"OwnerUid", 1}, {"OwnerGid", 2}, {"Permissions", permissions}};
        return outcome_line([&] {
            const auto read = node(body);
            // The mode is printed in decimal: 0755 is 7*64 + 5*8 + 5 = 493, and 0777 is 511.
            return std::to_string(read.uid) + " " + std::to_string(read.gid) + " " +
                   std::to_string(read.mode);
        });
    };
    const std::string octal = "BadRequest: Invalid octal Permissions";
    // Two limits are told apart here. "1000" is 512 and "37777777777" fits in 32 bits, so both
    // read as octal and fail the 0777 bound, while "40000000000" is already refused as octal. The
    // padded "000000000755" shows that the value counts, not the number of digits.
    const struct {
        json permissions;
        std::string expected;
    } cases[] = {
        {"0755", "1 2 493"},
        {"755", "1 2 493"},
        {"+755", "1 2 493"},
        {"000000000755", "1 2 493"},
        {"0777", "1 2 511"},
        {"0", "1 2 0"},
        {"1000", "BadRequest: Permissions cannot exceed 0777"},
        {"37777777777", "BadRequest: Permissions cannot exceed 0777"},
        {"40000000000", octal},
        {"-1", octal},
        {"+", octal},
        {"++7", octal},
        {"8", octal},
        {"0o755", octal},
        {" 755", octal},
        {"", "BadRequest: Permissions is required and must be a nonempty string"},
        {493, "BadRequest: Permissions is required and must be a nonempty string"},
    };
    for (const auto& c : cases) EXPECT_EQ(line(c.permissions), c.expected) << c.permissions;

    // The permissions are valid in this call and the next, so the refusal must come from the one
    // owner that is missing.
    EXPECT_EQ(refusal_of([] {
                  node({{"Permissions", "755"}, {"OwnerGid", 0}});
              }),
              (Refusal{"BadRequest", "Invalid OwnerUid", 400}));
    EXPECT_EQ(refusal_of([] {
                  node({{"Permissions", "755"}, {"OwnerUid", 0}});
              }),
              (Refusal{"BadRequest", "Invalid OwnerGid", 400}));
    // An unsuffixed decimal literal has a signed type in C++, so this largest uid takes the signed
    // branch of `uint`, whereas the parsed bodies above take the unsigned one.
    EXPECT_EQ(node({{"Permissions", "700"}, {"OwnerUid", 4294967295}, {"OwnerGid", 0}}),
              (Node{4294967295u, 0, 0700}));
}

TEST(EfsValues, PublicViewHidesInternalMembersAndShowsTheFirstName) {
    // Holds all five hidden members, and two "Name" tags after an unrelated one, so the search
    // must skip the first tag and stop at the second.
    const json record = {
        {"FileSystemId", "fs-1"},
        {"Region", "us-east-1"},
        {"LifecyclePolicies", json::array()},
        {"BackupPolicy", {{"Status", "DISABLED"}}},
        {"Policy", "{}"},
        {"SecurityGroups", json::array({"sg-1"})},
        {"Tags", json::array({{{"Key", "a"}, {"Value", "b"}},
                              {{"Key", "Name"}, {"Value", "x"}},
                              {{"Key", "Name"}, {"Value", "y"}}})},
    };
    // The tag list itself stays whole in the view, both "Name" entries included; only the member
    // "Name" is derived from it.
    auto expected = json{{"FileSystemId", "fs-1"}, {"Name", "x"}, {"Tags", record["Tags"]}};
    EXPECT_EQ(public_view(record), expected);

    // Without a "Name" tag the view gains no "Name" member at all.
    EXPECT_EQ(public_view({{"Region", "r"}, {"Tags", json::array({{{"Key", "a"}}})}}),
              (json{{"Tags", json::array({{{"Key", "a"}}})}}));
    EXPECT_EQ(public_view({{"Tags", json::array({{{"Key", "Name"}}})}})["Name"], json(nullptr));
    // "Tags" that is not an array is passed through as it is and not searched, even if its text is
    // "Name".
    EXPECT_EQ(public_view({{"Region", "r"}, {"Tags", "Name"}}), (json{{"Tags", "Name"}}));
}

TEST(EfsValues, FileLookupIsPerRegion) {
    std::map<std::string, json> files = {{"us-east-1:fs-1", {{"FileSystemId", "fs-1"}}}};
    const Refusal missing{"FileSystemNotFound", "Resource not found in this region", 404};
    // Writes through the returned reference; the read on the next line finds the new member only
    // if that reference points into the map and not at a copy.
    file_mut(files, "us-east-1", "fs-1")["Name"] = "n";
    EXPECT_EQ(file_of(files, "us-east-1", "fs-1")["Name"], "n");
    // This lookup and the next each get one half of the key wrong, first the region and then the
    // id, and both must give the same refusal.
    EXPECT_EQ(refusal_of([&] { file_mut(files, "eu-west-1", "fs-1"); }), missing);
    EXPECT_EQ(refusal_of([&] { file_of(files, "us-east-1", "fs-2"); }), missing);
    const auto error = not_found("AccessPointNotFound");
    // `not_found` returns its error instead of throwing it, so the fields are compared directly
    // without `refusal_of`.
    EXPECT_EQ((Refusal{error.code, error.message, error.status}),
              (Refusal{"AccessPointNotFound", "Resource not found in this region", 404}));
}

TEST(EfsValues, ValidId) {
    for (const char* id : {"fs-1", "fs-0123456789abcdef0", "fs-ABCz"}) {
        EXPECT_TRUE(valid_id(id)) << id;
    }
    // Covers a prefix with nothing after it, an incomplete or wrong prefix, punctuation, and the
    // two UTF-8 bytes of an accented letter. The separator "/" matters too, because node keys
    // append a path to the id.
    for (const char* id : {"fs-", "fs", "", "fs-a_b", "fs-a.b", "fs-a/b", "xs-1", "fs-\xc3\xa9"}) {
        EXPECT_FALSE(valid_id(id)) << id;
    }
}

}  // namespace
}  // namespace quoravin::services::efs
