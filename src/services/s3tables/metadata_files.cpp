// The reads and writes of Iceberg metadata files in the backing buckets: the first
// document of a table, its write as a new file, and the checked read of a committed one.
#include "services/s3tables/metadata_files.hpp"

#include <limits>
#include <set>

#include "models/json/members.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/table_warehouses.hpp"
#include "services/s3tables/checks.hpp"
#include "services/s3tables/iceberg.hpp"

namespace quoravin::services::s3tables {

using nlohmann::json;

// Builds, stores and checks the Iceberg metadata documents of a table, which live as objects below
// the table's warehouse. A first document is made in memory by `initial_metadata`, with
// `created_schema` turning the caller's schema into Iceberg's form; `write_metadata` then stores a
// document under a fresh name and returns its location. `read_metadata` accepts only locations
// below that same metadata prefix and has the files the document refers to checked by
// `validate_file_reference`. S3 is reached through `warehouses()` at each use, so a null service
// fails at the first read or write, while `initial_metadata` still works without one. Failures
// leave as thrown errors.
const invocation::TableWarehouses& warehouses(
    const std::shared_ptr<const invocation::TableWarehouses>& s3) {
    if (!s3) throw AwsError::internal("S3 Tables has no S3 service");
    return *s3;
}

namespace {

// The field id CreateTable gives the field at 1-based `position`: its "id" when that is an
// integer in the signed 64-bit range, else the position.
std::int64_t created_field_id(const json& field, std::size_t position) {
    const auto* id = member_of(field, "id");
    const auto held = id != nullptr ? models::json::integer_of(*id) : std::nullopt;
    return held ? *held : static_cast<std::int64_t>(position);
}

// The schema object of CreateTable's schema input (fields with their ids, the schema id and
// the identifier ids), and the highest field id through `highest`.
json created_schema(const json& schema, std::int64_t& highest) {
    const auto* fields = members(schema).find("fields");
    if (fields == nullptr || !fields->is_array()) throw bad_request();
    json built = json::array();
    std::set<std::int64_t> ids;
    std::set<std::string> names;
    std::size_t position = 0;
    for (const auto& field : *fields) {
        // `position` is raised before the call, so the first field without an id gets 1.
        const auto id = created_field_id(field, ++position);
        const auto* name = member_of(field, "name");
        if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty())
            throw bad_request();
        // Given and positional ids share one set, so they can collide: a first field with id 2 and
        // a second without one both yield 2, and the schema is refused. `insert(...).second` is
        // false for a value already present.
        if (id < 1 || !ids.insert(id).second || !names.insert(name->get<std::string>()).second)
            throw bad_request();
        const auto* type = member_of(field, "type");
        // Tested before the string check below, so that a nested type answers 501 while a missing
        // type or one of another kind answers 400.
        if (type != nullptr && type->is_object()) {
            throw not_implemented(
                "Complex initial schemas require schema validation by an Iceberg format provider");
        }
        if (type == nullptr || !type->is_string()) throw bad_request();
        iceberg::IdSet unused;
        iceberg::validate_iceberg_type(*type, unused, 0);
        // Only a JSON true makes the field required; an absent member or a text such as "true"
        // gives false.
        const auto* required = member_of(field, "required");
        built.push_back(
            {{"id", id},
             {"name", *name},
             {"required", required != nullptr && required->is_boolean() && required->get<bool>()},
             {"type", *type}});
    }
    // The set is ordered, so its last element is the highest id, not the id of the last field: ids
    // 7, 3 give 7. An empty field list gives 0.
    highest = ids.empty() ? 0 : *ids.rbegin();
    std::int64_t schema_id = 0;
    if (const auto* given = members(schema).find("schemaId")) {
        const auto held = models::json::integer_of(*given);
        // A negative id is refused, but a value that is no integer is passed over and leaves the
        // schema id at 0.
        if (held && *held < 0) throw bad_request();
        if (held) schema_id = *held;
    }
    json identifiers = json::array();
    if (const auto* given = members(schema).find("identifierFieldIds")) {
        if (given->is_array()) {
            for (const auto& element : *given) {
                const auto held = models::json::integer_of(element);
                // `ids` is complete by now and also holds the positional ids, so a schema of two
                // fields without ids accepts [1, 2] and refuses [3].
                if (!held || !ids.contains(*held)) throw bad_request();
            }
        }
        identifiers = *given;
    }
    return {{"fields", std::move(built)},
            {"identifier-field-ids", std::move(identifiers)},
            {"schema-id", schema_id},
            {"type", "struct"}};
}

}  // namespace

json MetadataFiles::initial_metadata(const std::string& id, const std::string& warehouse,
                                     const json& metadata) const {
    const auto* iceberg = member_of(metadata, "iceberg");
    if (iceberg == nullptr || !iceberg->is_object()) throw bad_request();
    const auto* schema = member_of(*iceberg, "schema");
    const auto* schema_v2 = member_of(*iceberg, "schemaV2");
    // Both sides are equal when neither or both members are given, so exactly one of "schema" and
    // "schemaV2" gets past here.
    if ((schema == nullptr) == (schema_v2 == nullptr)) throw bad_request();
    if (member_of(*iceberg, "partitionSpec") || member_of(*iceberg, "writeOrder")) {
        throw not_implemented(
            "Initial partition and sort definitions require a format adapter; create "
            "unpartitioned then commit Iceberg metadata");
    }
    std::int64_t highest = 0;
    auto built = created_schema(schema_v2 != nullptr ? *schema_v2 : *schema, highest);
    // Copied out before `built` is moved into "schemas" below; "current-schema-id" has to name
    // that one schema.
    const auto schema_id = built.at("schema-id");
    const auto* properties = member_of(*iceberg, "properties");
    // The default ids must match the entries they point to: spec 0 and sort order 0 are the
    // single, empty entries of their arrays. "last-column-id" is the highest field id that
    // `created_schema` reported, and the snapshot id -1 goes with the empty "snapshots" list.
    return {{"current-schema-id", schema_id},
            {"current-snapshot-id", -1},
            {"default-sort-order-id", 0},
            {"default-spec-id", 0},
            {"format-version", 2},
            {"last-column-id", highest},
            {"last-partition-id", 999},
            {"last-sequence-number", 0},
            {"last-updated-ms", clock::millis(clock_->now())},
            {"location", warehouse},
            {"metadata-log", json::array()},
            {"partition-specs", json::array({{{"fields", json::array()}, {"spec-id", 0}}})},
            {"properties", properties != nullptr ? *properties : json::object()},
            {"refs", json::object()},
            {"schemas", json::array({std::move(built)})},
            {"snapshot-log", json::array()},
            {"snapshots", json::array()},
            {"sort-orders", json::array({{{"fields", json::array()}, {"order-id", 0}}})},
            {"table-uuid", id}};
}

std::string MetadataFiles::write_metadata(const Table& table, const json& document,
                                          std::optional<std::string>* version) const {
    // The fresh uuid gives each write its own location, and the "/metadata/" part places it where
    // `read_metadata` will accept it.
    const auto location = table.warehouse + "/metadata/" + ids_->uuid() + ".metadata.json";
    const auto [bucket, key] = iceberg::s3_location(location);
    const auto written = warehouses(s3_).put(
        bucket, key, document.dump(), {{"content-type", "application/json"}}, std::string("*"));
    // Assigned even when there is no version id, so an older value in the caller's variable does
    // not survive a successful write. If the put throws, the variable stays as it was.
    if (version) *version = written ? written->version_id : std::nullopt;
    return location;
}

json MetadataFiles::read_metadata(const std::string& location, const Table& table) const {
    // Compared before S3 is asked for anything. The closing slash matters: a key below
    // "<warehouse>/metadata-old/" does not match.
    if (!location.starts_with(table.warehouse + "/metadata/")) {
        throw AwsError("AccessDeniedException",
                       "Metadata must be inside this table's metadata prefix", 403);
    }
    const auto [bucket, key] = iceberg::s3_location(location);
    // The size comes from the object's metadata, so an oversized body is never loaded. An object
    // of exactly the limit passes.
    if (warehouses(s3_).metadata(bucket, key)->size > iceberg::most_metadata_bytes)
        throw AwsError("BadRequestException", "Iceberg metadata exceeds 16 MiB", 413);
    auto document = iceberg::parse_document(warehouses(s3_).body(bucket, key));
    // The callback binds the references to this table; what it throws ends the read, so the
    // document is returned only after the check has finished.
    iceberg::check_document(document, table.warehouse, [&](const std::string& reference) {
        validate_file_reference(reference, table);
    });
    return document;
}

void MetadataFiles::validate_file_reference(const std::string& reference,
                                            const Table& table) const {
    // Wider than the prefix in `read_metadata`: a file may lie anywhere below the warehouse. The
    // slash keeps a warehouse ending in "w1" from admitting a path below "w10".
    if (!reference.starts_with(table.warehouse + "/")) {
        throw AwsError("AccessDeniedException",
                       "Iceberg file references must remain in the table warehouse", 403);
    }
    const auto [bucket, key] = iceberg::s3_location(reference);
    // Called only for the error it throws when the object is missing; the result is dropped and
    // the body is not read.
    warehouses(s3_).metadata(bucket, key);
}

}  // namespace quoravin::services::s3tables
