/*
 * Encodes export and import jobs, both as full descriptions and as shorter list entries, along
 * with the table-creation parameters an import carries. Small helpers turn absent optionals into
 * null, so a member stays present whether or not it has a value. The descriptions build their
 * object from one braced list and then let failure() add the last two members. Shared parts such
 * as timestamps, key elements and on-demand limits come from the table encoder, which keeps them
 * in the same form as in table descriptions.
 */
#include "routes/dynamodb/encode/exports.hpp"

#include "models/dynamodb/enumerations.hpp"
#include "routes/dynamodb/encode/table.hpp"

namespace quoravin::routes::dynamodb::encode::exports {

using nlohmann::json;
namespace records = models::dynamodb::exports;
namespace import_records = models::dynamodb::imports;

namespace {

// Calls the encoder only when a value is present; otherwise a default json, which is null, is
// returned. Both branches are made json so that the conditional has a single type.
template <class T, class Encode>
json optional(const std::optional<T>& value, Encode encode) {
    return value ? json(encode(*value)) : json();
}

json text(const std::optional<std::string>& value) {
    return value ? json(*value) : json();
}

// The same null rule for times; the table encoder decides how a present instant is written.
json time(const std::optional<models::date_time::Instant>& instant) {
    return instant ? table::timestamp(*instant) : json();
}

// A template because exports and imports have separate status types; it compiles for an
// enumeration that has these three enumerators. The switch has no default, so a compiler can warn
// when an enumerator is added, and a value outside the three falls through to IN_PROGRESS.
template <class Status>
const char* status_name(Status status) {
    switch (status) {
        case Status::IN_PROGRESS: return "IN_PROGRESS";
        case Status::COMPLETED: return "COMPLETED";
        case Status::FAILED: return "FAILED";
    }
    return "IN_PROGRESS";
}

// A two-way choice: a further format added to the enumeration would be written as DYNAMODB_JSON
// until it is handled here. view_name works the same way, with NEW_AND_OLD_IMAGES as its fallback.
const char* format_name(records::ExportFormat format) {
    return format == records::ExportFormat::ION ? "ION" : "DYNAMODB_JSON";
}

const char* view_name(records::ExportViewType view) {
    return view == records::ExportViewType::NEW_IMAGE ? "NEW_IMAGE" : "NEW_AND_OLD_IMAGES";
}

// The type is derived from which scope the variant holds, so it can't disagree with the
// scope-dependent members of export_description.
const char* type_name(const records::ExportScope& scope) {
    return std::holds_alternative<records::FullScope>(scope) ? "FULL_EXPORT" : "INCREMENTAL_EXPORT";
}

// Reached only for a present compression type; an absent one is written as null by optional(), not
// as "NONE".
const char* compression_name(import_records::InputCompressionType type) {
    switch (type) {
        case import_records::InputCompressionType::NONE: return "NONE";
        case import_records::InputCompressionType::GZIP: return "GZIP";
        case import_records::InputCompressionType::ZSTD: return "ZSTD";
    }
    return "NONE";
}

json throughput(const models::dynamodb::throughput::Throughput& units) {
    return json{{"ReadCapacityUnits", units.read_capacity_units},
                {"WriteCapacityUnits", units.write_capacity_units}};
}

// An empty schema gives [], because the result starts as an array. Order is kept.
json keys(const std::vector<models::dynamodb::key::KeySchemaElement>& schema) {
    json out = json::array();
    for (const auto& element : schema) out.push_back(table::key(element));
    return out;
}

// Echoes the request for the new table. Settings that were not given are written as null, so a
// reader can tell them from settings given with a value.
json creation(const models::dynamodb::requests::NewTable& table) {
    json definitions = json::array();
    for (const auto& each : table.attribute_definitions) definitions.push_back(definition(each));
    // Left as null on purpose of the result: push_back turns a null json into an array at the
    // first element, so a table without vector indexes gets null, while one with two gets an array
    // of two. The attribute definitions above start as an array and give [] when empty.
    json vectors;
    for (const auto& each : table.vector_indexes) vectors.push_back(table::vector_configuration(each));
    return json{
        {"AttributeDefinitions", std::move(definitions)},
        {"BillingMode", optional(table.billing_mode,
                                 [](auto mode) { return std::string(models::dynamodb::table::name(mode)); })},
        {"GlobalSecondaryIndexes", optional(table.global_indexes,
                                            [](const auto& list) {
                                                json out = json::array();
                                                // Calls the public index() defined further down,
                                                // which the header declares; the list itself is null
                                                // when absent and [] when present but empty.
                                                for (const auto& each : list) out.push_back(index(each));
                                                return out;
                                            })},
        {"KeySchema", keys(table.key_schema)},
        {"OnDemandThroughput", optional(table.on_demand_throughput, table::on_demand)},
        {"ProvisionedThroughput", optional(table.provisioned_throughput, throughput)},
        {"SSESpecification", optional(table.sse,
                                      [](const auto& sse) {
                                          // An encryption setting given without a key keeps its
                                          // Enabled member and writes the key id as null.
                                          return json{{"Enabled", sse.enabled},
                                                      {"KMSMasterKeyId", text(sse.kms_master_key_id)}};
                                      })},
        {"TableName", table.name},
        {"VectorIndexes", std::move(vectors)},
    };
}

json csv_options(const import_records::CsvOptions& options) {
    // The delimiter is made into a one-character string because nlohmann::json stores a bare char
    // as a number: a comma would come out as 44 instead of ",".
    return json{{"Csv", json{{"Delimiter", optional(options.delimiter, [](char c) { return std::string(1, c); })},
                             {"HeaderList", optional(options.header_list, [](const auto& list) { return json(list); })}}}};
}

}  // namespace

// Adds to an object the caller has already built. Code and message come from the same optional, so
// they are both set or both null; the description functions call this last, though the sorted keys
// make the position irrelevant.
void failure(const std::optional<records::JobFailure>& failure, json& out) {
    out["FailureCode"] = failure ? json(failure->code) : json();
    out["FailureMessage"] = failure ? json(failure->message) : json();
}

json export_description(const ExportDescription& description) {
    // Supplies the billed size, the manifest and the item count, so these three are null together
    // until the job has a completion record.
    const auto& completion = description.completion;
    const auto& destination = description.destination;
    // At most one of these two pointers is non-null. A full export fills ExportTime and leaves
    // IncrementalExportSpecification null; an incremental one does the reverse.
    const auto* full = std::get_if<records::FullScope>(&description.scope);
    const auto* incremental = std::get_if<records::IncrementalScope>(&description.scope);
    // The braced list becomes an object only because each element is a pair that starts with a
    // string; an element of another shape would turn the whole value into an array.
    json out{
        {"BilledSizeBytes", completion ? json(completion->billed_size_bytes) : json()},
        {"ClientToken", text(description.client_token)},
        {"EndTime", time(description.end_time)},
        {"ExportArn", description.export_arn},
        {"ExportFormat", format_name(description.export_format)},
        {"ExportManifest", completion ? json(completion->export_manifest) : json()},
        {"ExportStatus", status_name(description.export_status)},
        {"ExportTime", full ? table::timestamp(full->export_time) : json()},
        {"ExportType", type_name(description.scope)},
        {"IncrementalExportSpecification",
         incremental ? json{{"ExportFromTime", table::timestamp(incremental->from_time)},
                            {"ExportToTime", table::timestamp(incremental->to_time)},
                            {"ExportViewType", view_name(incremental->view_type)}}
                     : json()},
        {"ItemCount", completion ? json(completion->item_count) : json()},
        {"S3Bucket", destination.s3_bucket},
        {"S3BucketOwner", text(destination.s3_bucket_owner)},
        {"S3Prefix", text(destination.s3_prefix)},
        {"S3SseAlgorithm", text(destination.s3_sse_algorithm)},
        {"S3SseKmsKeyId", text(destination.s3_sse_kms_key_id)},
        {"StartTime", table::timestamp(description.start_time)},
        {"TableArn", description.table_arn},
        {"TableId", description.table_id},
    };
    failure(description.failure, out);
    return out;
}

// The counters are written from the start, with no completion record to wait for as in an export.
// TableId may be null here, whereas an export writes it unconditionally.
json import_description(const ImportDescription& description) {
    json out{
        {"ClientToken", text(description.client_token)},
        {"CloudWatchLogGroupArn", description.cloud_watch_log_group_arn},
        {"EndTime", time(description.end_time)},
        {"ErrorCount", description.error_count},
        {"ImportArn", description.import_arn},
        {"ImportStatus", status_name(description.import_status)},
        {"ImportedItemCount", description.imported_item_count},
        {"InputCompressionType", optional(description.input_compression_type, compression_name)},
        {"InputFormat", std::string(models::dynamodb::imports::name(description.input_format))},
        {"InputFormatOptions", optional(description.input_format_options, csv_options)},
        {"ProcessedItemCount", description.processed_item_count},
        {"ProcessedSizeBytes", description.processed_size_bytes},
        {"S3BucketSource", source(description.s3_bucket_source)},
        {"StartTime", table::timestamp(description.start_time)},
        {"TableArn", description.table_arn},
        {"TableCreationParameters", creation(description.table_creation_parameters)},
        {"TableId", text(description.table_id)},
    };
    failure(description.failure, out);
    return out;
}

json export_page(const JobPage<ExportDescription>& page) {
    json summaries = json::array();
    for (const auto& job : page.jobs) {
        // A list entry has just three members; the type is again derived from the scope. A client
        // needs the full description for the rest.
        summaries.push_back(json{{"ExportArn", job.export_arn},
                                 {"ExportStatus", status_name(job.export_status)},
                                 {"ExportType", type_name(job.scope)}});
    }
    return json{{"ExportSummaries", std::move(summaries)}, {"NextToken", text(page.next_token)}};
}

json import_page(const JobPage<ImportDescription>& page) {
    json summaries = json::array();
    for (const auto& job : page.jobs) {
        // Import entries carry more than export entries, including the source and both times, with
        // EndTime null while it is not set.
        summaries.push_back(json{
            {"CloudWatchLogGroupArn", job.cloud_watch_log_group_arn},
            {"EndTime", time(job.end_time)},
            {"ImportArn", job.import_arn},
            {"ImportStatus", status_name(job.import_status)},
            {"InputFormat", std::string(models::dynamodb::imports::name(job.input_format))},
            {"S3BucketSource", source(job.s3_bucket_source)},
            {"StartTime", table::timestamp(job.start_time)},
            {"TableArn", job.table_arn},
        });
    }
    // The list member is named ImportSummaryList, not after the pattern of ExportSummaries, and is
    // [] for an empty page.
    return json{{"ImportSummaryList", std::move(summaries)}, {"NextToken", text(page.next_token)}};
}

// Used by both the full import description and its list entry, so the two show the same source; a
// missing owner or prefix is null.
json source(const import_records::S3Source& source) {
    return json{{"S3Bucket", source.s3_bucket},
                {"S3BucketOwner", text(source.s3_bucket_owner)},
                {"S3KeyPrefix", text(source.s3_key_prefix)}};
}

json definition(const models::dynamodb::key::AttributeDefinition& definition) {
    json out = json::object();
    out["AttributeName"] = definition.name;
    out["AttributeType"] = models::dynamodb::key::name(definition.type);
    return out;
}

// Describes an index as requested, not as it stands, so there is no status or size. The Projection
// object is written even if neither its type nor its attributes were given; both members are then
// null.
json index(const models::dynamodb::index::NewIndex& index) {
    const auto& projection = index.projection;
    return json{
        {"IndexName", index.name},
        {"KeySchema", keys(index.key_schema)},
        {"OnDemandThroughput", optional(index.on_demand_throughput, table::on_demand)},
        {"Projection",
         json{{"NonKeyAttributes", optional(projection.non_key_attributes, [](const auto& list) { return json(list); })},
              {"ProjectionType", optional(projection.type, [](auto type) {
                   return std::string(models::dynamodb::index::name(type));
               })}}},
        {"ProvisionedThroughput", optional(index.provisioned_throughput, throughput)},
    };
}

}  // namespace quoravin::routes::dynamodb::encode::exports
