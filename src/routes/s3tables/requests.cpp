/*
 * Turns the JSON members of an S3 Tables call into the struct its handler takes, and runs that
 * handler from a constant table searched by exact name. A row joins a decoder and a handler
 * through `run`, and says which resource the input names, `table_or_bucket` unless stated.
 * `execute` and `resource` look up the same row, so the decision and the run agree on the
 * operation. A member of the wrong type does not throw here: it becomes none, or a refusal carried
 * to the service. The static assertion ties the table to `operations::names`, so an operation is
 * added to or removed from both together.
 */
#include "routes/s3tables/requests.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "models/json/members.hpp"
#include "routes/s3tables/operations.hpp"
#include "services/s3tables/checks.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::routes::s3tables {

namespace {

using nlohmann::json;
namespace svc = services::s3tables;

// The readers in this namespace and in `decode` go through this lookup and take a null pointer to
// mean that the member is absent.
const json* member(const json& members, std::string_view name) {
    return models::json::member_of(members, name);
}

// A list of texts; another type, or an item of another type: none.
std::optional<std::vector<std::string>> texts(const json& members, std::string_view name) {
    const auto* value = member(members, name);
    if (value == nullptr || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        // One wrong item discards the whole list: ["a", 1] gives none, not ["a"]. An empty array
        // still gives an empty list, which differs from none.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// For members that locate a bucket or table: a wrong type is kept as a "BadRequestException"
// refusal inside the value, so it is not mistaken for an absent member.
svc::Given located(const json& members, std::string_view name) {
    return decode::given(members, name, svc::bad_request());
}

svc::TableBucketNamed bucket_named(const json& in) { return {located(in, "tableBucketARN")}; }

using decode::table_named;

// Reads every way an input can name its resource, whatever the operation; the row's `Names` value,
// passed beside it in `resource`, tells the service which way applies.
svc::ResourceNamed resource_named(const json& in) {
    return {table_named(in), decode::text(in, "resourceArn")};
}

// Table buckets and tags.

svc::ListTableBuckets list_table_buckets(const json& in) {
    // The initializers here and in the decoders below are positional and must follow the member
    // order of the service's struct. "prefix" and "type" are both texts, so swapping them would
    // still compile and silently exchange their meaning.
    return {decode::text(in, "prefix"), decode::page(in, "maxBuckets"), decode::text(in, "type")};
}

svc::CreateTableBucket create_table_bucket(const json& in) {
    // The two configurations are passed on without a look at their content, while "tags" is
    // checked for its shape by `decode::tags`.
    return {decode::text(in, "name"), decode::document(in, "encryptionConfiguration"),
            decode::document(in, "storageClassConfiguration"), decode::tags(in)};
}

svc::PutTableBucketPolicy put_table_bucket_policy(const json& in) {
    return {bucket_named(in), decode::text(in, "resourcePolicy")};
}

svc::PutTableBucketEncryption put_table_bucket_encryption(const json& in) {
    return {bucket_named(in), decode::document(in, "encryptionConfiguration")};
}

svc::PutTableBucketStorageClass put_table_bucket_storage_class(const json& in) {
    return {bucket_named(in), decode::document(in, "storageClassConfiguration")};
}

svc::TagResource tag_resource(const json& in) {
    return {decode::text(in, "resourceArn"), decode::tags(in)};
}

svc::UntagResource untag_resource(const json& in) {
    // "tagKeys" is a list of keys, unlike the key-to-value map `tag_resource` reads. A malformed
    // list arrives as none, without a refusal of its own.
    return {decode::text(in, "resourceArn"), texts(in, "tagKeys")};
}

svc::ListTagsForResource list_tags_for_resource(const json& in) {
    return {decode::text(in, "resourceArn")};
}

// Namespaces.

svc::CreateNamespace create_namespace(const json& in) {
    // Creation takes "namespace" as a list, ["sales"], where the other decoders take the plain
    // text "sales". Given the plain text, `texts` returns none.
    return {bucket_named(in), texts(in, "namespace")};
}

svc::NamespaceNamed namespace_named(const json& in) {
    // A "namespace" of another type becomes none here, whereas `table_named` turns the same
    // mistake into a refusal.
    return {bucket_named(in), decode::text(in, "namespace")};
}

svc::ListNamespaces list_namespaces(const json& in) {
    return {bucket_named(in), decode::text(in, "prefix"), decode::page(in, "maxNamespaces")};
}

// Tables.

svc::CreateTable create_table(const json& in) {
    // The table does not exist yet, so its bucket, namespace and name are read one by one instead
    // of through `table_named`; there is no "tableArn" to accept.
    return {bucket_named(in),
            decode::text(in, "namespace"),
            decode::text(in, "name"),
            decode::text(in, "format"),
            decode::document(in, "metadata"),
            decode::document(in, "encryptionConfiguration"),
            decode::document(in, "storageClassConfiguration"),
            decode::tags(in)};
}

svc::ListTables list_tables(const json& in) {
    return {bucket_named(in), decode::text(in, "namespace"), decode::text(in, "prefix"),
            decode::page(in, "maxTables")};
}

svc::DeleteTable delete_table(const json& in) {
    // The token travels undecided: absent, given or refused. Comparing it with the table's current
    // version is not done at this layer.
    return {table_named(in), decode::version_token(in)};
}

svc::RenameTable rename_table(const json& in) {
    // Either new name may be none; nothing here demands one or fills it in from the current name.
    return {table_named(in), decode::text(in, "newNamespaceName"), decode::text(in, "newName"),
            decode::version_token(in)};
}

svc::UpdateTableMetadataLocation update_table_metadata_location(const json& in) {
    return {table_named(in), decode::version_token(in), decode::text(in, "metadataLocation")};
}

svc::PutTablePolicy put_table_policy(const json& in) {
    return {table_named(in), decode::text(in, "resourcePolicy")};
}

svc::PutTableRecordExpirationConfiguration put_record_expiration(const json& in) {
    return {table_named(in), decode::document(in, "value")};
}

// Maintenance and replication.

svc::PutTableBucketMaintenanceConfiguration put_bucket_maintenance(const json& in) {
    // "type" and "value" are read independently; that the value suits the type is not checked at
    // this point.
    return {bucket_named(in), decode::text(in, "type"), decode::document(in, "value")};
}

svc::PutTableMaintenanceConfiguration put_table_maintenance(const json& in) {
    return {table_named(in), decode::text(in, "type"), decode::document(in, "value")};
}

svc::PutTableBucketReplication put_bucket_replication(const json& in) {
    // The token belongs to the replication calls that write; the matching reads decode the bucket
    // or table alone.
    return {bucket_named(in), decode::version_token(in), decode::document(in, "configuration")};
}

svc::DeleteTableBucketReplication delete_bucket_replication(const json& in) {
    return {bucket_named(in), decode::version_token(in)};
}

svc::PutTableReplication put_table_replication(const json& in) {
    return {table_named(in), decode::version_token(in), decode::document(in, "configuration")};
}

svc::DeleteTableReplication delete_table_replication(const json& in) {
    return {table_named(in), decode::version_token(in)};
}

// The row's runner: `Decode` of the members, then `Handle` on what it made.
template <auto Decode, auto Handle>
json run(const svc::Call& call, const json& members) {
    // The struct is complete before the handler starts. As both functions are template arguments,
    // each pairing becomes a plain function of the `Runner` signature, which a constant table can
    // hold, and a decoder whose result the handler cannot take fails to compile.
    return Handle(call, Decode(members));
}

using svc::Names;

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"ListTableBuckets", true, run<list_table_buckets, svc::list_table_buckets>, {.resource = Names::everything}},
    {"CreateTableBucket", false, run<create_table_bucket, svc::create_table_bucket>, {.resource = Names::new_bucket}},
    {"GetTableBucket", true, run<bucket_named, svc::get_table_bucket>},
    {"DeleteTableBucket", false, run<bucket_named, svc::delete_table_bucket>},
    {"PutTableBucketPolicy", false, run<put_table_bucket_policy, svc::put_table_bucket_policy>},
    {"GetTableBucketPolicy", true, run<bucket_named, svc::get_table_bucket_policy>},
    {"DeleteTableBucketPolicy", false, run<bucket_named, svc::delete_table_bucket_policy>},
    {"PutTableBucketEncryption", false, run<put_table_bucket_encryption, svc::put_table_bucket_encryption>},
    {"GetTableBucketEncryption", true, run<bucket_named, svc::get_table_bucket_encryption>},
    {"DeleteTableBucketEncryption", false, run<bucket_named, svc::delete_table_bucket_encryption>},
    {"PutTableBucketStorageClass", false, run<put_table_bucket_storage_class, svc::put_table_bucket_storage_class>},
    {"GetTableBucketStorageClass", true, run<bucket_named, svc::get_table_bucket_storage_class>},
    {"PutTableBucketMetricsConfiguration", false, run<bucket_named, svc::put_table_bucket_metrics>},
    {"GetTableBucketMetricsConfiguration", true, run<bucket_named, svc::get_table_bucket_metrics>},
    {"DeleteTableBucketMetricsConfiguration", false, run<bucket_named, svc::delete_table_bucket_metrics>},
    {"TagResource", false, run<tag_resource, svc::tag_resource>, {.resource = Names::tagged}},
    {"UntagResource", false, run<untag_resource, svc::untag_resource>, {.resource = Names::tagged}},
    {"ListTagsForResource", true, run<list_tags_for_resource, svc::list_tags_for_resource>, {.resource = Names::tagged}},
    {"CreateNamespace", false, run<create_namespace, svc::create_namespace>},
    {"GetNamespace", true, run<namespace_named, svc::get_namespace>},
    {"ListNamespaces", true, run<list_namespaces, svc::list_namespaces>},
    {"DeleteNamespace", false, run<namespace_named, svc::delete_namespace>},
    {"CreateTable", false, run<create_table, svc::create_table>, {.resource = Names::new_table}},
    {"ListTables", true, run<list_tables, svc::list_tables>},
    {"GetTable", true, run<table_named, svc::get_table>},
    {"DeleteTable", false, run<delete_table, svc::delete_table>},
    {"RenameTable", false, run<rename_table, svc::rename_table>},
    {"GetTableMetadataLocation", true, run<table_named, svc::get_table_metadata_location>},
    {"UpdateTableMetadataLocation", false, run<update_table_metadata_location, svc::update_table_metadata_location>},
    {"GetTablePolicy", true, run<table_named, svc::get_table_policy>},
    {"PutTablePolicy", false, run<put_table_policy, svc::put_table_policy>},
    {"DeleteTablePolicy", false, run<table_named, svc::delete_table_policy>},
    {"GetTableEncryption", true, run<table_named, svc::get_table_encryption>},
    {"GetTableStorageClass", true, run<table_named, svc::get_table_storage_class>},
    {"PutTableRecordExpirationConfiguration", false, run<put_record_expiration, svc::put_record_expiration>},
    {"GetTableRecordExpirationConfiguration", true, run<table_named, svc::get_record_expiration>},
    {"GetTableRecordExpirationJobStatus", true, run<table_named, svc::get_record_expiration_status>},
    {"GetTableBucketMaintenanceConfiguration", true, run<bucket_named, svc::get_bucket_maintenance>},
    {"PutTableBucketMaintenanceConfiguration", false, run<put_bucket_maintenance, svc::put_bucket_maintenance>},
    {"GetTableMaintenanceConfiguration", true, run<table_named, svc::get_table_maintenance>},
    {"PutTableMaintenanceConfiguration", false, run<put_table_maintenance, svc::put_table_maintenance>},
    {"GetTableMaintenanceJobStatus", true, run<table_named, svc::get_table_jobs>},
    {"GetTableBucketReplication", true, run<bucket_named, svc::get_bucket_replication>},
    {"PutTableBucketReplication", false, run<put_bucket_replication, svc::put_bucket_replication>},
    {"DeleteTableBucketReplication", false, run<delete_bucket_replication, svc::delete_bucket_replication>},
    {"GetTableReplication", true, run<table_named, svc::get_table_replication>},
    {"PutTableReplication", false, run<put_table_replication, svc::put_table_replication>},
    {"DeleteTableReplication", false, run<delete_table_replication, svc::delete_table_replication>},
    {"GetTableReplicationStatus", true, run<table_named, svc::get_table_replication_status>},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

const Operation* operation_named(std::string_view name) { return operations_table.find(name); }

// The span views a table with static storage, so it stays valid for the whole run of the program.
std::span<const Operation> operation_rows() { return operations_table.rows(); }

// A listed name goes straight to its row's runner. An unlisted one is always refused, but the
// refusal depends on what the members name, and for a bucket the store is consulted first.
json execute(svc::TableStore& store, const std::string& region, std::string_view operation,
             const json& members, std::string_view owner) {
    if (const auto* row = operation_named(operation)) {
        return row->handler(svc::Call{store, row->name, region, owner}, members);
    }
    // Only the presence of the member counts, not its type: an unlisted operation with "tableArn"
    // is refused here before any lookup in the store.
    if (operation != "CreateTable" && (member(members, "name") || member(members, "tableArn")))
        throw svc::not_implemented("Unsupported S3 Tables table operation");
    // With just a bucket named, the lookup runs first, so its own refusal, such as for a malformed
    // "tableBucketARN", takes precedence over the 501 thrown inside.
    return store.in_bucket(svc::Call{store, operation, region}, bucket_named(members),
                           [](svc::Change&, const std::string&, const svc::TableBucket&) -> json {
                               // The lambda states its `json` return type because a body that only
                               // throws would otherwise be deduced as returning void.
                               throw svc::not_implemented("Unsupported S3 Tables operation");
                           });
}

std::string resource(svc::TableStore& store, const std::string& region, std::string_view operation,
                     const json& members) {
    // An unlisted name is not refused here: it falls back to the same `table_or_bucket` that rows
    // without terms have, and the 501 is left to `execute`.
    const auto* row = operation_named(operation);
    return svc::resource(store, region,
                         row == nullptr ? Names::table_or_bucket : row->terms.resource,
                         resource_named(members));
}

namespace decode {

// For members where a wrong type may pass as absent: a number under `name` gives none, exactly as
// a missing member does. Use `given` where the two must stay apart.
svc::Text text(const json& members, std::string_view name) {
    const auto* value = member(members, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Keeps three cases apart: absent gives a value holding no text, a text gives that text, and
// another type gives a refusal carrying `wrong`. Nothing is thrown here, so the service chooses
// when the refusal surfaces relative to its other checks.
svc::Given given(const json& members, std::string_view name, const AwsError& wrong) {
    const auto* value = member(members, name);
    if (value == nullptr) return svc::Text();
    if (!value->is_string()) return svc::Given::refused(wrong);
    return svc::Text(value->get<std::string>());
}

svc::Given version_token(const json& members) {
    // A "versionToken" of 7 is thus carried as a conflict, while a missing one is passed on as no
    // token.
    return given(members, "versionToken", svc::conflict());
}

svc::Tags tags(const json& members) {
    const auto* value = member(members, "tags");
    // Absent tags hold an empty optional, while {} reaches the end and holds an empty map, so the
    // service can tell the two apart.
    if (value == nullptr) return std::optional<std::map<std::string, std::string>>();
    if (!value->is_object()) return svc::Tags::refused(svc::bad_request());
    std::map<std::string, std::string> out;
    for (const auto& [key, item] : value->items()) {
        // One value that is not a text refuses the whole map: {"a": "x", "b": 1} does not pass as
        // {"a": "x"}.
        if (!item.is_string()) return svc::Tags::refused(svc::bad_request());
        out.emplace(key, item.get<std::string>());
    }
    return std::optional<std::map<std::string, std::string>>(std::move(out));
}

svc::Document document(const json& members, std::string_view name) {
    const auto* value = member(members, name);
    // Only absence gives none. An explicit null is returned as a document holding null, so a
    // handler must expect it.
    if (value == nullptr) return std::nullopt;
    return *value;
}

svc::TableNamed table_named(const json& members) {
    // "tableArn" of another type reads as none, but the three members beside it carry a refusal.
    // Both ways of naming the table are filled in, and no choice between them is made here.
    return {text(members, "tableArn"), located(members, "tableBucketARN"),
            located(members, "namespace"), located(members, "name")};
}

svc::PageRequest page(const json& members, std::string_view limit) {
    svc::PageRequest out{text(members, "continuationToken"), std::nullopt};
    if (const auto* value = member(members, limit)) {
        // The unsigned test must come first, because the JSON library also reports unsigned
        // numbers as integers. Read directly as signed, 18446744073709551615 would turn into -1;
        // here it is capped at 9223372036854775807. The explicit template argument lets `std::min`
        // compare the unsigned value with a signed maximum.
        if (value->is_number_unsigned()) {
            out.limit = static_cast<std::int64_t>(std::min<std::uint64_t>(
                value->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
        } else if (value->is_number_integer()) {
            // Reached by negative numbers and by limits an in-process caller built from a signed
            // integer. -5 is passed on as -5, so the range is still to be checked by the service;
            // 2.5 matches neither branch and leaves no limit.
            out.limit = value->get<std::int64_t>();
        }
    }
    return out;
}

}  // namespace decode

}  // namespace quoravin::routes::s3tables
