/*
 * Drives the table operations with JSON input and checks the outcome in three places: the reply or
 * error text, the catalog, and the objects stored in S3. The fixture makes a table bucket and one
 * namespace first, and its helpers build inputs, look up table records and write metadata files
 * straight into S3. A commit takes two steps: a helper puts a new metadata document under the
 * table's warehouse, then UpdateTableMetadataLocation is called with its location and the current
 * version token. Refusals are compared as whole strings of code, message and status, except that
 * S3's own errors are matched by code alone. Records fetched earlier serve as the "before" state,
 * so the order of fetching and calling matters throughout.
 */
#include <gtest/gtest.h>

#include <regex>

#include "services/s3/object_versions.hpp"
#include "services/s3tables/iceberg.hpp"
#include "services/s3tables/metadata_files.hpp"
#include "test_support/s3tables_table_store_fixture.hpp"

namespace quoravin::services::s3tables {
namespace {

using nlohmann::json;

// These have the shape that refusal() returns for a failed call. A call that passes gives an empty
// string, which is why accepted rows in the case tables below carry "".
const std::string invalid_input = "BadRequestException: Invalid S3 Tables request (400)";
const std::string missing_table = "NotFoundException: Table resource does not exist (404)";
const std::string token_conflict =
    "ConflictException: Resource exists or version token does not match (409)";

class S3TablesTables : public S3TablesStoreFixture {
  protected:
    // GoogleTest constructs the fixture anew for each test, so the bucket and the namespace "ns"
    // exist before a test body starts. The namespace is passed as a one-element array here, while
    // the table operations take it as a plain string.
    S3TablesTables() {
        bucket = create("demo");
        call("CreateNamespace", {{"tableBucketARN", bucket}, {"namespace", {"ns"}}});
    }
    // The bucket, namespace and name overwrite whatever `extra` holds, and only "format" can be
    // overridden. A case that needs another bucket or namespace must therefore spell out its whole
    // input.
    json table_input(const std::string& name, json extra = json::object()) {
        extra["tableBucketARN"] = bucket;
        extra["namespace"] = "ns";
        extra["name"] = name;
        if (!extra.contains("format")) extra["format"] = "ICEBERG";
        return extra;
    }
    json named(const std::string& name) {
        return {{"tableBucketARN", bucket}, {"namespace", "ns"}, {"name", name}};
    }
    // The nested braces become JSON objects because each inner pair starts with a string; dropping
    // one level would turn an object into an array.
    static json schema_metadata(json fields) {
        return {{"iceberg", {{"schema", {{"fields", std::move(fields)}}}}}};
    }
    // Looks the table up in the catalog as it is now, under the key "namespace/name". A missing
    // bucket or table throws from at() and fails the test. The pointer a test keeps goes on
    // showing the old version and metadata after a later commit, so call this again to see the new
    // state.
    TablePtr table(const std::string& name) {
        return catalog_now().buckets.at(bucket)->tables.at("ns/" + name);
    }
    // The stored text of the object at an "s3://" location.
    std::string object_at(const std::string& location) {
        const auto [name, key] = iceberg::s3_location(location);
        return s3->objects().fetch_version(name, key, std::nullopt).body;
    }
    // Writes to S3 directly, without a table operation, so the file exists while the catalog still
    // points at the earlier one.
    void put_at(const std::string& location, const std::string& body) {
        const auto [name, key] = iceberg::s3_location(location);
        s3->objects().put_object(name, key, body, {}, {});
    }
    // A committed document of `record` with one snapshot whose manifest list exists.
    json committed(const Table& record, std::int64_t sequence) {
        // The manifest list is stored first because a commit looks for it; a document naming an
        // absent one is refused with NoSuchKey. Its body is a mere placeholder, and commits pass
        // with it.
        const auto list = record.warehouse + "/metadata/snap-" + std::to_string(sequence) + ".avro";
        put_at(list, "avro");
        // Builds on the file that `record` points at, which need not be the table's current one.
        // The record must have a metadata location, and that file must still exist.
        auto document = json::parse(object_at(*record.metadata));
        document["last-sequence-number"] = sequence;
        // The extra pair of braces makes this an array holding one snapshot object. Sequence
        // number, snapshot id and the "main" ref all use the same value, so the document agrees
        // with itself.
        document["snapshots"] = {{{"snapshot-id", sequence},
                                  {"timestamp-ms", 1},
                                  {"sequence-number", sequence},
                                  {"manifest-list", list}}};
        document["current-snapshot-id"] = sequence;
        document["refs"] = {{"main", {{"snapshot-id", sequence}, {"type", "branch"}}}};
        return document;
    }
    // Only stores the document and returns its location; the table changes when a test passes that
    // location to UpdateTableMetadataLocation. Reusing a name replaces the earlier file's content.
    std::string commit_file(const Table& record, const json& document, const std::string& name) {
        const auto location = record.warehouse + "/metadata/" + name + ".metadata.json";
        put_at(location, document.dump());
        return location;
    }

    // Calls the metadata reader itself rather than an operation, and formats the error in the same
    // way as the constants at the top. An empty result means the read passed.
    std::string refusal_of_read(const std::string& location, const Table& record) {
        try {
            store->metadata_files().read_metadata(location, record);
        } catch (const AwsError& error) {
            return std::string(error.what()) + " (" + std::to_string(error.status) + ")";
        }
        return "";
    }
    // How many current objects of the backing bucket lie under the table's warehouse.
    std::size_t objects_under(const Table& record) {
        // Needs nothing of the record but its id, so it also works for a table that has already
        // been deleted. The slash after the id matters: a key such as id + "x/elsewhere" belongs
        // to no folder of this table and is not counted.
        const auto backing = s3->bucket(catalog_now().buckets.at(bucket)->warehouse);
        std::size_t count = 0;
        for (const auto& [key, object] : backing->objects)
            count += key.starts_with(record.id + "/");
        return count;
    }

    // The ARN of the "demo" bucket, which is also its key in the catalog's map of buckets.
    std::string bucket;
};

TEST_F(S3TablesTables, CreateWritesTheFirstMetadataDocument) {
    const auto out = call(
        "CreateTable",
        table_input("t1", {{"metadata", schema_metadata({
                                            {{"name", "id"}, {"type", "long"}, {"required", true}},
                                            {{"name", "v"}, {"type", "decimal(10,2)"}},
                                        })}}));
    const auto record = table("t1");
    // The ARN ends in the table's id and not its name, which lets it stay the same through a
    // rename.
    EXPECT_EQ(out.at("tableARN"), bucket + "/table/" + record->id);
    EXPECT_EQ(out.at("versionToken"), record->version);
    const auto backing = catalog_now().buckets.at(bucket)->warehouse;
    EXPECT_EQ(record->warehouse, "s3://" + backing + "/" + record->id);
    ASSERT_TRUE(record->metadata);
    // The file name has a part that differs from run to run, so it is matched by its shape: 36
    // characters of lowercase hex digits and hyphens.
    EXPECT_TRUE(std::regex_match(*record->metadata,
                                 std::regex("s3://" + backing + "/" + record->id +
                                            "/metadata/[0-9a-f-]{36}\\.metadata\\.json")));
    // The raw string needs a delimiter of its own because "decimal(10,2)" followed by a quote
    // would end a plain R"( string. Neither field was given an id, so they get their positions 1
    // and 2, and "last-column-id" is 2; "v" did not say "required" and gets false. The update time
    // is a constant, so this relies on the fixture's clock standing still. Parsing drops the line
    // breaks, and dump() then gives the compact text with sorted keys that the stored file must
    // equal byte for byte.
    const auto golden = json::parse(R"doc({"current-schema-id":0,"current-snapshot-id":-1,
      "default-sort-order-id":0,"default-spec-id":0,"format-version":2,"last-column-id":2,
      "last-partition-id":999,"last-sequence-number":0,"last-updated-ms":1700000000000,
      "location":")doc" + record->warehouse +
                                    R"doc(","metadata-log":[],
      "partition-specs":[{"fields":[],"spec-id":0}],"properties":{},"refs":{},
      "schemas":[{"fields":[{"id":1,"name":"id","required":true,"type":"long"},
                            {"id":2,"name":"v","required":false,"type":"decimal(10,2)"}],
                  "identifier-field-ids":[],"schema-id":0,"type":"struct"}],
      "snapshot-log":[],"snapshots":[],"sort-orders":[{"fields":[],"order-id":0}],
      "table-uuid":")doc" + record->id +
                                    R"doc("})doc");
    // Compact, members in name order.
    EXPECT_EQ(object_at(*record->metadata), golden.dump());
    EXPECT_EQ(call("GetTable", named("t1")).at("metadataLocation"), *record->metadata);
    EXPECT_EQ(store->metadata_files().read_metadata(*record->metadata, *record), golden);

    // Without metadata no file and no location.
    call("CreateTable", table_input("bare"));
    // The two operations report a missing location differently: GetTable leaves the member out,
    // GetTableMetadataLocation returns it as null.
    EXPECT_FALSE(call("GetTable", named("bare")).contains("metadataLocation"));
    EXPECT_TRUE(call("GetTableMetadataLocation", named("bare")).at("metadataLocation").is_null());
}

TEST_F(S3TablesTables, InitialSchemas) {
    const auto iceberg = [](json inner) { return json{{"iceberg", std::move(inner)}}; };
    // Puts the fields beside whatever other schema members a case gives, such as "schemaId", and
    // wraps them as "schemaV2".
    const auto v2 = [&](json fields, json extra = json::object()) {
        extra["fields"] = std::move(fields);
        return iceberg({{"schemaV2", std::move(extra)}});
    };
    const json long_field = {{"name", "a"}, {"type", "long"}};
    const std::string partition_refusal =
        "NotImplementedException: Initial partition and sort definitions require a format "
        "adapter; create unpartitioned then commit Iceberg metadata (501)";
    const std::string nested_refusal =
        "NotImplementedException: Complex initial schemas require schema validation by an "
        "Iceberg format provider (501)";
    // `last_column` is compared only for accepted cases. It is the highest id and not the last
    // one: ids 5 and 2 give 5. A field without a usable id takes its position, counted from 1, so
    // an id of 2.5 on the first field becomes 1. An explicit 2 on the first field clashes with the
    // second field's position 2 and is refused. An empty field list is accepted and gives 0.
    const struct {
        const char* label;
        json metadata;
        std::string refusal;
        std::int64_t last_column = 0;
    } cases[] = {
        {"ids 5 and 2 kept",
         v2({{{"id", 5}, {"name", "a"}, {"type", "int"}},
             {{"id", 2}, {"name", "b"}, {"type", "int"}}},
            {{"schemaId", 3}, {"identifierFieldIds", {5}}}),
         "", 5},
        {"an explicit 2 beside position 2",
         v2({{{"id", 2}, {"name", "a"}, {"type", "int"}}, {{"name", "b"}, {"type", "int"}}}),
         invalid_input},
        {"id 0", v2({{{"id", 0}, {"name", "a"}, {"type", "int"}}}), invalid_input},
        {"id -3", v2({{{"id", -3}, {"name", "a"}, {"type", "int"}}}), invalid_input},
        {"a fractional id falls back to the position",
         v2({{{"id", 2.5}, {"name", "a"}, {"type", "int"}}}), "", 1},
        {"repeated name", v2({long_field, long_field}), invalid_input},
        {"empty name", v2({{{"name", ""}, {"type", "int"}}}), invalid_input},
        {"bad type", v2({{{"name", "a"}, {"type", "Int"}}}), invalid_input},
        {"nested type",
         v2({{{"name", "a"},
              {"type",
               {{"type", "list"},
                {"element-id", 2},
                {"element-required", true},
                {"element", "int"}}}}}),
         nested_refusal},
        {"negative schema id", v2({long_field}, {{"schemaId", -1}}), invalid_input},
        {"identifier of no field", v2({long_field}, {{"identifierFieldIds", {7}}}), invalid_input},
        {"both schemas",
         iceberg(
             {{"schema", {{"fields", {long_field}}}}, {"schemaV2", {{"fields", {long_field}}}}}),
         invalid_input},
        {"neither schema", iceberg(json::object()), invalid_input},
        {"no iceberg", json::object(), invalid_input},
        {"fields no array", iceberg({{"schema", {{"fields", 1}}}}), invalid_input},
        {"partition layout",
         iceberg({{"schema", {{"fields", {long_field}}}}, {"partitionSpec", json::object()}}),
         partition_refusal},
        {"write order",
         iceberg({{"schema", {{"fields", {long_field}}}}, {"writeOrder", json::object()}}),
         partition_refusal},
        {"no fields", iceberg({{"schema", {{"fields", json::array()}}}}), "", 0},
    };
    // Counts refused cases too, so the number in a table's name is the index of its case.
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto name = "t" + std::to_string(made++);
        // Counted before the call so that a refused create can be shown to leave no metadata file
        // behind, as well as no table.
        const auto objects_before =
            s3->bucket(catalog_now().buckets.at(bucket)->warehouse)->objects.size();
        EXPECT_EQ(refusal("CreateTable", table_input(name, {{"metadata", c.metadata}})), c.refusal);
        if (!c.refusal.empty()) {
            EXPECT_FALSE(catalog_now().buckets.at(bucket)->tables.contains("ns/" + name));
            EXPECT_EQ(s3->bucket(catalog_now().buckets.at(bucket)->warehouse)->objects.size(),
                      objects_before);
            // A refused case has no table, and the lookup below would throw.
            continue;
        }
        const auto document = json::parse(object_at(*table(name)->metadata));
        EXPECT_EQ(document.at("last-column-id"), c.last_column);
    }
    // "t0" is the first case, with schema id 3 and identifier field 5; putting another case in
    // front of it would break these checks. The given schema id must also become the current one.
    const auto ids = json::parse(object_at(*table("t0")->metadata)).at("schemas").at(0);
    EXPECT_EQ(ids.at("schema-id"), 3);
    EXPECT_EQ(ids.at("identifier-field-ids"), json({5}));
    EXPECT_EQ(json::parse(object_at(*table("t0")->metadata)).at("current-schema-id"), 3);
}

TEST_F(S3TablesTables, CreateRefusals) {
    call("CreateTable", table_input("t1"));
    // An unchanged revision at the end shows that none of the refused calls committed anything to
    // the catalog.
    const auto before = catalog_now().revision;
    // The two namespace cases write out their input because table_input would put "ns" back. The
    // reserved case also has a bad table name, and its 403 shows that the namespace is judged
    // before the name.
    const struct {
        const char* label;
        json input;
        std::string refusal;
    } cases[] = {
        {"format PARQUET", table_input("t2", {{"format", "PARQUET"}}), invalid_input},
        {"missing namespace",
         {{"tableBucketARN", bucket}, {"namespace", "gone"}, {"name", "t2"}, {"format", "ICEBERG"}},
         missing_table},
        {"reserved namespace",
         {{"tableBucketARN", bucket},
          {"namespace", "aws_s3_metadata"},
          {"name", "BAD NAME"},
          {"format", "ICEBERG"}},
         "AccessDeniedException: Resource belongs to another account or region (403)"},
        {"same name", table_input("t1"), token_conflict},
        {"bad name", table_input("T1"), invalid_input},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(refusal("CreateTable", c.input), c.refusal);
    }
    EXPECT_EQ(catalog_now().revision, before);
}

TEST_F(S3TablesTables, TheThousandAndFirstTableOfABucket) {
    // Fills the bucket exactly to its limit with t0 to t999. They have no metadata, so no files
    // are written for them.
    for (int n = 0; n < 1000; ++n) call("CreateTable", table_input("t" + std::to_string(n)));
    EXPECT_EQ(refusal("CreateTable", table_input("extra")),
              "ServiceQuotaExceededException: Local quota is 1000 tables per bucket (402)");
    EXPECT_EQ(catalog_now().buckets.at(bucket)->tables.size(), 1000u);
    // The same create passes in a second bucket, so the limit counts tables per bucket and not
    // across the store. That bucket needs its own "ns" first.
    const auto other = create("other");
    call("CreateNamespace", {{"tableBucketARN", other}, {"namespace", {"ns"}}});
    EXPECT_EQ(refusal("CreateTable", {{"tableBucketARN", other},
                                      {"namespace", "ns"},
                                      {"name", "extra"},
                                      {"format", "ICEBERG"}}),
              "");
}

TEST_F(S3TablesTables, CommitsOfMetadataLocations) {
    call("CreateTable",
         table_input("t1", {{"metadata", schema_metadata({{{"name", "id"}, {"type", "long"}}})}}));
    call("CreateTable",
         table_input("t2", {{"metadata", schema_metadata({{{"name", "id"}, {"type", "long"}}})}}));
    // Kept from before the commits on purpose: its version is the stale token later on, and
    // committed() goes on building from the table's first file.
    const auto record = table("t1");
    const auto first = *record->metadata;
    const auto second = commit_file(*record, committed(*record, 1), "second");
    auto input = named("t1");
    input["versionToken"] = record->version;
    input["metadataLocation"] = second;
    const auto out = call("UpdateTableMetadataLocation", input);
    EXPECT_EQ(out.at("metadataLocation"), second);
    EXPECT_EQ(out.at("tableARN"), record->arn);
    EXPECT_EQ(out.at("namespace"), json({"ns"}));
    EXPECT_NE(out.at("versionToken"), record->version);
    // The location that was replaced moves to the retained list, while the new one is held in
    // `metadata`.
    EXPECT_EQ(table("t1")->retained_metadata, std::vector<std::string>{first});

    // The stale token; another table's prefix; a manifest list outside; a lower sequence.
    EXPECT_EQ(refusal("UpdateTableMetadataLocation", input), token_conflict);
    // From here on the token is the current one, so the following refusals come from the document
    // and not from the token. A refused commit leaves the token valid, which lets them share it.
    input["versionToken"] = out.at("versionToken");
    input["metadataLocation"] = *table("t2")->metadata;
    EXPECT_EQ(refusal("UpdateTableMetadataLocation", input),
              "AccessDeniedException: Metadata must be inside this table's metadata prefix (403)");
    // Sequence 2 is above the committed 1, so the foreign manifest list is the only thing left to
    // refuse.
    auto outside = committed(*record, 2);
    outside["snapshots"][0]["manifest-list"] = table("t2")->warehouse + "/metadata/snap.avro";
    input["metadataLocation"] = commit_file(*record, outside, "outside");
    EXPECT_EQ(refusal("UpdateTableMetadataLocation", input),
              "AccessDeniedException: Iceberg file references must remain in the table "
              "warehouse (403)");
    auto missing = committed(*record, 2);
    missing["snapshots"][0]["manifest-list"] = record->warehouse + "/metadata/none.avro";
    input["metadataLocation"] = commit_file(*record, missing, "missing");
    // Nine characters are the length of "NoSuchKey"; the rest of the message is S3's and is not
    // pinned down here.
    EXPECT_EQ(refusal("UpdateTableMetadataLocation", input).substr(0, 9), "NoSuchKey");
    // The table stands at sequence 1 after the commit of "second", so a document with 0 would take
    // it backwards.
    input["metadataLocation"] = commit_file(*record, committed(*record, 0), "lower");
    EXPECT_EQ(refusal("UpdateTableMetadataLocation", input), invalid_input);
    // A table's "table-uuid" is its id, so a document with a different one describes another table
    // even though its location and sequence would do.
    auto other_uuid = committed(*record, 3);
    other_uuid["table-uuid"] = "5a0c2b7e-1f2d-4c3b-9a8e-7d6c5b4a3f21";
    input["metadataLocation"] = commit_file(*record, other_uuid, "other");
    EXPECT_EQ(refusal("UpdateTableMetadataLocation", input), invalid_input);
    // After five refused commits the table still points at the one that passed.
    EXPECT_EQ(table("t1")->metadata, second);

    // More commits keep the newest hundred earlier locations.
    const auto again = commit_file(*record, committed(*record, 1), "again");
    // Every commit changes the token, so each round must pass on the one just returned. The last
    // round is n = 119, which is odd, so the table ends at `second`.
    for (int n = 0; n < 120; ++n) {
        input["metadataLocation"] = n % 2 == 0 ? again : second;
        input["versionToken"] = call("UpdateTableMetadataLocation", input).at("versionToken");
    }
    // One location was retained before the loop and 120 commits add one each, 121 in all, of which
    // 100 remain. Repeated locations count separately, since the loop uses only two.
    EXPECT_EQ(table("t1")->retained_metadata.size(), 100u);
    // Loads the store again, to show that both the location and the trimmed list were saved.
    reopen();
    EXPECT_EQ(table("t1")->metadata, second);
    EXPECT_EQ(table("t1")->retained_metadata.size(), 100u);
}

TEST_F(S3TablesTables, TheLoadGoesOnPastAMissingCurrentFile) {
    const auto metadata = schema_metadata({{{"name", "id"}, {"type", "long"}}});
    call("CreateTable", table_input("t1", {{"metadata", metadata}}));
    call("CreateTable", table_input("t2", {{"metadata", metadata}}));
    const auto record = table("t1");
    const auto [name, key] = iceberg::s3_location(*record->metadata);
    // Removes the file behind the catalog's back; the table record still names it.
    s3->objects().delete_object(name, key, std::nullopt);
    EXPECT_NO_THROW(reopen());
    // The location is answered from the catalog, so a missing file does not stop it.
    EXPECT_EQ(call("GetTableMetadataLocation", named("t1")).at("metadataLocation"),
              *record->metadata);
    // A commit must read the current file too: it meets S3's error.
    auto input = named("t1");
    input["versionToken"] = record->version;
    // The first table's own document is gone, so the one of "t2" is borrowed and given the
    // location and id of "t1". That makes the new file fit, leaving the missing current file as
    // the cause of NoSuchKey.
    auto next = json::parse(object_at(*table("t2")->metadata));
    next["location"] = record->warehouse;
    next["table-uuid"] = record->id;
    input["metadataLocation"] = commit_file(*record, next, "next");
    EXPECT_EQ(refusal("UpdateTableMetadataLocation", input).substr(0, 9), "NoSuchKey");
    EXPECT_EQ(table("t1")->metadata, record->metadata);
}

TEST_F(S3TablesTables, MetadataFilesUpToSixteenMebibytes) {
    call("CreateTable",
         table_input("t1", {{"metadata", schema_metadata({{{"name", "id"}, {"type", "long"}}})}}));
    const auto record = table("t1");
    auto text = object_at(*record->metadata);
    // Whitespace after a JSON document is still valid JSON, so the padding brings the file to the
    // exact limit without changing its meaning.
    text.append(iceberg::most_metadata_bytes - text.size(), ' ');
    // Called only to get a location under the table's metadata prefix; the "null" it stores is
    // replaced at once.
    const auto exact = commit_file(*record, json(), "exact");
    put_at(exact, text);
    EXPECT_NO_THROW(store->metadata_files().read_metadata(exact, *record));
    // One byte over the limit is enough for the refusal.
    put_at(exact, text + " ");
    EXPECT_EQ(refusal_of_read(exact, *record),
              "BadRequestException: Iceberg metadata exceeds 16 MiB (413)");
}

TEST_F(S3TablesTables, ListRenameDeleteAndSettings) {
    // "n", "ns" and "ns2" each begin with the one before, so a listing that compared namespaces by
    // prefix would return too much.
    call("CreateNamespace", {{"tableBucketARN", bucket}, {"namespace", {"ns2"}}});
    call("CreateNamespace", {{"tableBucketARN", bucket}, {"namespace", {"n"}}});
    call("CreateTable",
         table_input("t1", {{"metadata", schema_metadata({{{"name", "id"}, {"type", "long"}}})}}));
    call("CreateTable",
         table_input("t2", {{"metadata", schema_metadata({{{"name", "id"}, {"type", "long"}}})}}));
    call("CreateTable", table_input("x"));
    call("CreateTable",
         {{"tableBucketARN", bucket}, {"namespace", "n"}, {"name", "t9"}, {"format", "ICEBERG"}});

    // Returns "namespace/name" for each listed table, in the order of the reply, so a table from
    // the wrong namespace shows up.
    const auto listed = [&](const std::string& space, const std::string& prefix) {
        json input = {{"tableBucketARN", bucket}, {"namespace", space}, {"prefix", prefix}};
        std::vector<std::string> names;
        const auto reply = call("ListTables", input);
        for (const auto& item : reply.at("tables"))
            names.push_back(item.at("namespace").at(0).get<std::string>() + "/" +
                            item.at("name").get<std::string>());
        return names;
    };
    EXPECT_EQ(listed("n", ""), std::vector<std::string>{"n/t9"});
    EXPECT_EQ(listed("ns", "t"), (std::vector<std::string>{"ns/t1", "ns/t2"}));
    // Four tables exist across the namespaces, so a page of one must come with a token for the
    // rest.
    const auto first_page = call("ListTables", {{"tableBucketARN", bucket}, {"maxTables", 1}});
    EXPECT_EQ(first_page.at("tables").size(), 1u);
    EXPECT_TRUE(first_page.contains("continuationToken"));

    // Rename: the wrong token, onto a taken name, to another namespace.
    auto rename = named("t1");
    rename["versionToken"] = "wrong";
    rename["newName"] = "t3";
    EXPECT_EQ(refusal("RenameTable", rename), token_conflict);
    // A wrong token and a taken name give the same error text. Without the token, which is
    // optional, the next refusal can come only from the name.
    rename.erase("versionToken");
    rename["newName"] = "t2";
    EXPECT_EQ(refusal("RenameTable", rename), token_conflict);
    // Renaming a table to its own name is no conflict, and it still issues a new version token.
    const auto version = table("t1")->version;
    rename["newName"] = "t1";
    call("RenameTable", rename);
    EXPECT_NE(table("t1")->version, version);
    rename["newNamespaceName"] = "ns2";
    rename["newName"] = "moved";
    // Fetched after the rename onto itself and just before the move. The move changes the catalog
    // key but neither the ARN nor the metadata location, so the files stay where they are under
    // the table's id.
    const auto kept = table("t1");
    call("RenameTable", rename);
    const auto moved = catalog_now().buckets.at(bucket)->tables.at("ns2/moved");
    EXPECT_EQ(moved->arn, kept->arn);
    EXPECT_EQ(moved->metadata, kept->metadata);
    EXPECT_FALSE(catalog_now().buckets.at(bucket)->tables.contains("ns/t1"));

    // Policy, encryption, storage class, record expiration.
    EXPECT_EQ(refusal("GetTablePolicy", named("t2")), missing_table);
    EXPECT_EQ(call("DeleteTablePolicy", named("t2")), json::object());
    const std::string text =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*","Action":"s3tables:GetTable","Resource":"*"}]})";
    auto put = named("t2");
    put["resourcePolicy"] = text;
    call("PutTablePolicy", put);
    // The policy comes back as the very text that was put, not as a reformatted document.
    EXPECT_EQ(call("GetTablePolicy", named("t2")).at("resourcePolicy"), text);
    EXPECT_EQ(call("GetTableEncryption", named("t2")).at("encryptionConfiguration"),
              json({{"sseAlgorithm", "AES256"}}));
    EXPECT_EQ(call("GetTableStorageClass", named("t2")).at("storageClassConfiguration"),
              json({{"storageClass", "STANDARD"}}));
    // A disabled setting is stored along with its days, and the later attempt to enable it is
    // refused without replacing what was stored.
    auto expiration = named("t2");
    expiration["value"] = {{"status", "disabled"}, {"settings", {{"days", 3}}}};
    call("PutTableRecordExpirationConfiguration", expiration);
    expiration["value"] = {{"status", "enabled"}};
    EXPECT_EQ(refusal("PutTableRecordExpirationConfiguration", expiration),
              "NotImplementedException: Record expiration requires a Parquet row rewrite "
              "provider; no configuration was committed (501)");
    EXPECT_EQ(call("GetTableRecordExpirationConfiguration", named("t2")).at("configuration"),
              json({{"status", "disabled"}, {"settings", {{"days", 3}}}}));
    EXPECT_EQ(call("GetTableRecordExpirationJobStatus", named("t2")),
              json({{"status", "Disabled"}}));

    // Delete: the wrong token, then the purge of the table's files only.
    const auto doomed = table("t2");
    const auto survivor = moved;
    put_at(doomed->warehouse + "/data/part-1.parquet", "x");
    // This key starts with the table's id but not with the id and a slash, so a purge by bare id
    // would wrongly take it.
    put_at(doomed->warehouse + "x/elsewhere", "x");
    auto remove = named("t2");
    remove["versionToken"] = "stale";
    EXPECT_EQ(refusal("DeleteTable", remove), token_conflict);
    remove.erase("versionToken");
    EXPECT_EQ(call("DeleteTable", remove), json::object());
    EXPECT_EQ(refusal("GetTable", named("t2")), missing_table);
    EXPECT_EQ(objects_under(*doomed), 0u);
    EXPECT_TRUE(s3->bucket(catalog_now().buckets.at(bucket)->warehouse)
                    ->objects.contains(doomed->id + "x/elsewhere"));
    // The moved table keeps its one metadata file, so the purge did not reach beyond the deleted
    // table.
    EXPECT_EQ(objects_under(*survivor), 1u);

    reopen();
    // After the reload the unchanged ARN leads to the table under its new name.
    EXPECT_EQ(call("GetTable", {{"tableArn", survivor->arn}}).at("name"), "moved");
}

// An in-process caller's member of another type than the operation reads (the endpoint checks
// the model first) is refused where the operation reads it, for the fault it meets first.
TEST_F(S3TablesTables, AMemberOfAnotherTypeIsRefusedWhereItIsRead) {
    call("CreateTable", table_input("t"));
    const auto arn = table("t")->arn;
    // The expected errors also fix the order of the checks. An unknown ARN with a numeric token
    // gives "not found", so the table is looked up before the token is compared. A null token
    // counts as given and matches nothing, and the rename is refused for it although "newName" is
    // absent too. A taken name is reported ahead of malformed tags.
    const struct {
        const char* operation;
        json input;
        std::string refusal;
    } cases[] = {
        // A token that is no text matches none, once the table is found.
        {"DeleteTable", {{"tableArn", arn}, {"versionToken", 7}}, token_conflict},
        {"DeleteTable", {{"tableArn", arn + "x"}, {"versionToken", 7}}, missing_table},
        {"RenameTable", {{"tableArn", arn}, {"versionToken", nullptr}}, token_conflict},
        // Beside a "tableArn" the parts count whatever their type.
        {"GetTable", {{"tableArn", arn}, {"name", 7}}, invalid_input},
        {"GetTable", {{"tableBucketARN", bucket}, {"namespace", "ns"}, {"name", 7}}, invalid_input},
        // The tags of a new table are read after its name and its bucket.
        {"CreateTable", table_input("u", {{"tags", json::array()}}), invalid_input},
        {"CreateTable", table_input("t", {{"tags", json::array()}}), token_conflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.input.dump());
        EXPECT_EQ(refusal(c.operation, c.input), c.refusal);
    }
    // The refused delete and rename left the table in place under its old name.
    EXPECT_EQ(call("GetTable", {{"tableArn", arn}}).at("name"), "t");
}

}  // namespace
}  // namespace quoravin::services::s3tables
