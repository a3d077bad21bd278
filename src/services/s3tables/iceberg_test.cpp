/*
 * Checks the Iceberg parsing and validation functions against accepted and refused inputs: S3
 * locations, column types, UUID texts and whole table metadata documents. A thrown `AwsError`
 * becomes one line of text, so a case compares plain strings and an empty one means acceptance.
 * The document tests start from one metadata document that passes, break a single member per case
 * and hand the checker a callback that judges file references. Type validation records ids in the
 * caller's set, so a case that must stand alone brings a fresh one.
 */
#include "services/s3tables/iceberg.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "models/error.hpp"

namespace quoravin::services::s3tables::iceberg {
namespace {

using nlohmann::json;

const std::string warehouse = "s3://tables-0123/5a0c2b7e-0000-4000-8000-000000000001";

// The refusal of `run` as "Code: message (status)", or "" when it passes.
std::string refusal_of(const std::function<void()>& run) {
    // An exception of another type passes through and fails the test, so an unexpected error can't
    // be taken for a refusal. `what()` supplies the "Code: message" part and the status is
    // appended.
    try {
        run();
    } catch (const AwsError& error) {
        return std::string(error.what()) + " (" + std::to_string(error.status) + ")";
    }
    return "";
}

const std::string invalid = "BadRequestException: Invalid S3 Tables request (400)";

TEST(IcebergLocations, TheNineForms) {
    EXPECT_EQ(s3_location("s3://b/k"), std::make_pair(std::string("b"), std::string("k")));
    EXPECT_EQ(s3_location("s3://b/a//k"), std::make_pair(std::string("b"), std::string("a//k")));
    EXPECT_EQ(s3_location("s3:///k"), std::make_pair(std::string(""), std::string("k")));
    for (const char* refused : {"s3://b", "s3://b/", "s3:/b/k", "s3://b/a/../k", "s3://b/a/./k",
                                "s3://b/a\\k", "s3://b/a%20k", "s3://b/..", "s3:/"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(refusal_of([&] { s3_location(refused); }), invalid);
    }
}

TEST(IcebergTypes, TheGrammar) {
    // Precision runs from 1 to 38 and the scale may equal but not exceed it: `decimal(38,38)`
    // passes, `decimal(5,6)` does not. Lengths of `fixed` run from 1 to 4294967295, the largest
    // unsigned 32-bit value. Both take a leading plus, but blanks are accepted inside `decimal( 10
    // , 2 )` and refused in `fixed[ 16]`. An id of 0 is refused, as are a 1 in place of a boolean
    // and two struct fields of one name, while an empty struct is fine.
    const std::pair<json, bool> cases[] = {
        {"long", true},
        {"timestamptz", true},
        {"decimal(38,38)", true},
        {"decimal(10,2)", true},
        {"decimal( 10 , 2 )", true},
        {"decimal(+5,0)", true},
        {"fixed[16]", true},
        {"fixed[+16]", true},
        {"fixed[4294967295]", true},
        {"decimal(39,0)", false},
        {"decimal(0,0)", false},
        {"decimal(5,6)", false},
        {"decimal(10)", false},
        {"decimal(-1,0)", false},
        {"fixed[0]", false},
        {"fixed[ 16]", false},
        {"fixed[4294967296]", false},
        {"Int", false},
        {"timestamp_ns", false},
        {5, false},
        {json{{"type", "list"}, {"element-id", 1}, {"element-required", true}, {"element", "int"}},
         true},
        {json{{"type", "list"}, {"element-id", 0}, {"element-required", true}, {"element", "int"}},
         false},
        {json{{"type", "list"}, {"element-id", 1}, {"element-required", 1}, {"element", "int"}},
         false},
        {json{{"type", "map"},
              {"key-id", 1},
              {"value-id", 2},
              {"value-required", false},
              {"key", "string"},
              {"value", "long"}},
         true},
        {json{{"type", "map"},
              {"key-id", 1},
              {"value-id", 1},
              {"value-required", false},
              {"key", "string"},
              {"value", "long"}},
         false},
        {json{{"type", "struct"}, {"fields", json::array()}}, true},
        {json{{"type", "struct"},
              {"fields",
               {{{"id", 1}, {"name", "a"}, {"required", true}, {"type", "int"}},
                {{"id", 2}, {"name", "a"}, {"required", true}, {"type", "int"}}}}},
         false},
        {json{{"type", "union"}}, false},
    };
    for (const auto& [type, valid] : cases) {
        SCOPED_TRACE(type.dump());
        // Validation adds the ids it meets to the set. Sharing one between cases would make id 1
        // of a later case a duplicate of an earlier one.
        IdSet ids;
        EXPECT_EQ(refusal_of([&] { validate_iceberg_type(type, ids, 0); }), valid ? "" : invalid);
    }
}

TEST(IcebergTypes, IdsAreSharedByTheTreeAndDepthStopsAt64) {
    // A map whose key id repeats an element id of the same tree.
    const json nested = {
        {"type", "struct"},
        {"fields",
         {{{"id", 1},
           {"name", "l"},
           {"required", true},
           {"type",
            {{"type", "list"}, {"element-id", 2}, {"element-required", true}, {"element", "int"}}}},
          {{"id", 3},
           {"name", "m"},
           {"required", true},
           {"type",
            {{"type", "map"},
             {"key-id", 2},
             {"value-id", 4},
             {"value-required", true},
             {"key", "int"},
             {"value", "int"}}}}}}};
    // Element id 2 of field `l` and key id 2 of field `m` lie in different branches, so the clash
    // shows up through the one set passed down the whole tree.
    IdSet ids;
    EXPECT_EQ(refusal_of([&] { validate_iceberg_type(nested, ids, 0); }), invalid);

    // Lists nested so that the innermost primitive sits at depth `depth`.
    const auto lists = [](int depth) {
        // Built from the inside out: the primitive is wrapped `depth` times, with ids counting
        // down from `depth` to 1 at the outermost list. The ids are distinct, so they give no
        // reason to refuse and depth decides. With the root at 0, `lists(64)` puts `int` at depth
        // 64 and `lists(65)` one step past the limit.
        json type = "int";
        for (int level = depth; level > 0; --level) {
            type = {{"type", "list"},
                    {"element-id", level},
                    {"element-required", true},
                    {"element", type}};
        }
        return type;
    };
    IdSet at_64;
    EXPECT_EQ(refusal_of([&] { validate_iceberg_type(lists(64), at_64, 0); }), "");
    IdSet at_65;
    EXPECT_EQ(refusal_of([&] { validate_iceberg_type(lists(65), at_65, 0); }), invalid);
}

TEST(IcebergUuids, TheFourForms) {
    for (const char* form :
         {"5a0c2b7e-1f2d-4c3b-9a8e-7d6c5b4a3f21", "5a0c2b7e1f2d4c3b9a8e7d6c5b4a3f21",
          "{5a0c2b7e-1f2d-4c3b-9a8e-7d6c5b4a3f21}",
          "urn:uuid:5a0c2b7e-1f2d-4c3b-9a8e-7d6c5b4a3f21"}) {
        EXPECT_TRUE(uuid_text(form)) << form;
    }
    // One digit short, letters outside hexadecimal, an opening brace without its partner, and an
    // underscore where a hyphen belongs.
    for (const char* form :
         {"5a0c2b7e-1f2d-4c3b-9a8e-7d6c5b4a3f2", "zz0c2b7e1f2d4c3b9a8e7d6c5b4a3f21",
          "{5a0c2b7e-1f2d-4c3b-9a8e-7d6c5b4a3f21", "5a0c2b7e_1f2d-4c3b-9a8e-7d6c5b4a3f21"}) {
        EXPECT_FALSE(uuid_text(form)) << form;
    }
}

// A document that passes, with one snapshot whose manifest list lies in the warehouse.
json golden_document() {
    // The values depend on each other: `last-column-id` is 3 because the list element inside
    // `tags` has id 3, and the current snapshot, the `main` ref and the single snapshot all name
    // 7. Adding a field with a higher id means raising `last-column-id` too.
    return json::parse(R"({
      "current-schema-id": 0, "current-snapshot-id": 7, "default-sort-order-id": 0,
      "default-spec-id": 0, "format-version": 2, "last-column-id": 3, "last-partition-id": 999,
      "last-sequence-number": 1, "last-updated-ms": 1700000000000,
      "location": ")" + warehouse +
                       R"(",
      "metadata-log": [{"metadata-file": ")" +
                       warehouse + R"(/metadata/a.metadata.json",
                        "timestamp-ms": 1}],
      "partition-specs": [{"fields": [], "spec-id": 0}], "properties": {},
      "refs": {"main": {"snapshot-id": 7, "type": "branch"}},
      "schemas": [{"fields": [
          {"id": 1, "name": "id", "required": true, "type": "long"},
          {"id": 2, "name": "tags", "required": false,
           "type": {"type": "list", "element-id": 3, "element-required": false,
                    "element": "string"}}],
        "identifier-field-ids": [1], "schema-id": 0, "type": "struct"}],
      "snapshot-log": [],
      "snapshots": [{"manifest-list": ")" +
                       warehouse + R"(/metadata/snap-1.avro",
                     "sequence-number": 1, "snapshot-id": 7, "timestamp-ms": 1700000000000}],
      "sort-orders": [{"fields": [], "order-id": 0}],
      "table-uuid": "5a0c2b7e-0000-4000-8000-000000000001"})");
}

std::string document_refusal(const json& document) {
    return refusal_of([&] {
        check_document(document, warehouse, [](const std::string& reference) {
            // The slash added to the warehouse keeps a sibling whose name merely begins with the
            // same text from passing as a file inside it. The 403 here, against the 400 of the
            // other rules, lets the cases tell which check refused.
            if (!reference.starts_with(warehouse + "/"))
                throw AwsError("AccessDeniedException",
                               "Iceberg file references must remain in the table warehouse", 403);
            // Called for its throw alone: a reference inside the warehouse still has to be a
            // well-formed location.
            s3_location(reference);
        });
    });
}

TEST(IcebergDocuments, EachRuleRefusesTheGoldenDocumentWithOneMemberBroken) {
    // Baseline for the table: if the untouched document were refused, a refusal in the cases would
    // prove nothing about the broken member.
    EXPECT_EQ(document_refusal(golden_document()), "");
    const std::string outside =
        "AccessDeniedException: Iceberg file references must remain in the table warehouse (403)";
    // Cases with an empty refusal mark what is allowed: a negative `last-updated-ms`, an
    // identifier field nested in a list (id 3), and a current snapshot of -1 even though a
    // snapshot is present. A `last-column-id` of 2 fails because the nested element id 3 counts
    // towards the highest.
    const struct {
        const char* label;
        std::function<void(json&)> breakage;
        std::string refusal;
    } cases[] = {
        {"format version 1", [](json& d) { d["format-version"] = 1; }, invalid},
        {"table uuid no string", [](json& d) { d["table-uuid"] = 5; }, invalid},
        {"location with a trailing slash", [](json& d) { d["location"] = warehouse + "/"; },
         invalid},
        {"negative sequence number", [](json& d) { d["last-sequence-number"] = -1; }, invalid},
        {"fractional updated time", [](json& d) { d["last-updated-ms"] = 1.5; }, invalid},
        {"negative updated time passes", [](json& d) { d["last-updated-ms"] = -5; }, ""},
        {"table uuid no uuid", [](json& d) { d["table-uuid"] = "table-1"; }, invalid},
        {"no current schema", [](json& d) { d["current-schema-id"] = 4; }, invalid},
        {"repeated schema id", [](json& d) { d["schemas"].push_back(d["schemas"][0]); }, invalid},
        {"repeated field id",
         [](json& d) { d["schemas"][0]["fields"][1]["type"]["element-id"] = 1; }, invalid},
        {"identifier outside the schema",
         [](json& d) { d["schemas"][0]["identifier-field-ids"] = {9}; }, invalid},
        {"nested identifier passes", [](json& d) { d["schemas"][0]["identifier-field-ids"] = {3}; },
         ""},
        {"last column id below the highest", [](json& d) { d["last-column-id"] = 2; }, invalid},
        {"partition specs no array", [](json& d) { d["partition-specs"] = json::object(); },
         invalid},
        {"sort orders missing", [](json& d) { d.erase("sort-orders"); }, invalid},
        {"repeated snapshot id", [](json& d) { d["snapshots"].push_back(d["snapshots"][0]); },
         invalid},
        {"snapshot without time", [](json& d) { d["snapshots"][0].erase("timestamp-ms"); },
         invalid},
        {"manifest list outside",
         [](json& d) { d["snapshots"][0]["manifest-list"] = "s3://other/x/snap.avro"; }, outside},
        {"manifest that is no string", [](json& d) { d["snapshots"][0]["manifests"] = {1}; },
         invalid},
        {"current snapshot unknown", [](json& d) { d["current-snapshot-id"] = 8; }, invalid},
        {"current snapshot -1 passes", [](json& d) { d["current-snapshot-id"] = -1; }, ""},
        {"ref to an unknown snapshot", [](json& d) { d["refs"]["main"]["snapshot-id"] = 8; },
         invalid},
        {"metadata log outside",
         [](json& d) { d["metadata-log"][0]["metadata-file"] = "s3://other/m.json"; }, outside},
        {"no object", [](json& d) { d = json::array(); }, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // `breakage` edits in place, so a case gets its own copy and can't inherit an earlier
        // fault.
        auto document = golden_document();
        c.breakage(document);
        EXPECT_EQ(document_refusal(document), c.refusal);
    }
}

TEST(IcebergDocuments, TextThatDoesNotReadOrNestsTooDeep) {
    EXPECT_EQ(refusal_of([] { parse_document("{\"a\":"); }), invalid);
    // The brackets balance, so this is valid JSON and the refusal can't come from its syntax.
    EXPECT_EQ(refusal_of([] { parse_document(std::string(200, '[') + std::string(200, ']')); }),
              invalid);
    EXPECT_EQ(parse_document(golden_document().dump()), golden_document());
}

}  // namespace
}  // namespace quoravin::services::s3tables::iceberg
