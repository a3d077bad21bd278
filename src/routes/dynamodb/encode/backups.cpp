/*
 * Turns backup, restore and point-in-time recovery records into the JSON members of DynamoDB
 * replies. The functions keep no state and build on each other: `page` lists summaries, while
 * `summary` and `description` both start from `details`. An absent optional value is generally
 * written as an explicit null, for which a default-constructed `json()` stands; `restore_summary`
 * leaves its optional member out instead.
 */
#include "routes/dynamodb/encode/backups.hpp"

#include "models/dynamodb/settings.hpp"
#include "routes/dynamodb/encode/table.hpp"

namespace quoravin::routes::dynamodb::encode::backups {

using nlohmann::json;
namespace model = models::dynamodb;

namespace {

const char* status_name(records::BackupStatus status) {
    switch (status) {
        case records::BackupStatus::CREATING: return "CREATING";
        case records::BackupStatus::AVAILABLE: return "AVAILABLE";
        case records::BackupStatus::DELETED: return "DELETED";
    }
    // Reached only by a value that matches no case above. A status added to the enum without a
    // case here would be reported as AVAILABLE.
    return "AVAILABLE";
}

const char* type_name(records::BackupType type) {
    switch (type) {
        case records::BackupType::USER: return "USER";
        case records::BackupType::SYSTEM: return "SYSTEM";
        case records::BackupType::AWS_BACKUP: return "AWS_BACKUP";
    }
    // The same fallback as for the status: a type without a case would be reported as USER.
    return "USER";
}

// The hash key comes first and the range key second; a table without a range key gives an array of
// one.
json backup_key_schema(const model::key::KeySchema& schema) {
    json out = json::array();
    out.push_back(table::key({schema.hash.name, model::key::KeyType::HASH}));
    if (schema.range) out.push_back(table::key({schema.range->name, model::key::KeyType::RANGE}));
    return out;
}

// Absence has two levels. With no limits at all the whole member is null; with a read limit of 100
// and no write limit it is {"MaxReadRequestUnits":100,"MaxWriteRequestUnits":null}.
json limits(const std::optional<model::throughput::OnDemandThroughput>& on_demand) {
    if (!on_demand) return json();
    const auto unit = [](const std::optional<std::int64_t>& value) {
        return value ? json(*value) : json();
    };
    return json{{"MaxReadRequestUnits", unit(on_demand->max_read_request_units)},
                {"MaxWriteRequestUnits", unit(on_demand->max_write_request_units)}};
}

json indexes_of(const model::table::TableDescription& table, model::index::IndexKind kind) {
    json out = json::array();
    for (const auto& each : table.indexes) {
        if (each.kind == kind) out.push_back(index(each));
    }
    // A table with no index of this kind gets null, not an empty array.
    return out.empty() ? json() : out;
}

}  // namespace

json restore_summary(const records::RestoreSummary& summary) {
    // Inside a table description, whose members are never null: a point-in-time restore leaves
    // SourceBackupArn out.
    json out{
        {"SourceTableArn", summary.source_table_arn},
        {"RestoreDateTime", table::timestamp(summary.restore_time)},
        {"RestoreInProgress", summary.in_progress},
    };
    if (summary.source_backup_arn) out["SourceBackupArn"] = *summary.source_backup_arn;
    return out;
}

// Returns a plain object that callers may extend: `summary` adds members to it, `description`
// nests it. The expiry is null for a backup that has none.
json details(const records::BackupDetails& details) {
    return json{
        {"BackupArn", details.arn},
        {"BackupName", details.name},
        {"BackupSizeBytes", details.size_bytes},
        {"BackupStatus", status_name(details.status)},
        {"BackupType", type_name(details.type)},
        {"BackupCreationDateTime", table::timestamp(details.created)},
        {"BackupExpiryDateTime", details.expires ? table::timestamp(*details.expires) : json()},
    };
}

// Puts the table's name, id and ARN beside the backup's own members in one flat object, where
// `description` keeps the two in separate objects.
json summary(const records::BackupDescription& description) {
    auto out = details(description.details);
    out["TableName"] = description.source_table.name;
    out["TableId"] = description.source_table.id;
    out["TableArn"] = description.source_table.arn;
    return out;
}

// An empty page still has "BackupSummaries" as an empty array, unlike the index lists, which
// become null. The last evaluated ARN is null when the page carries none.
json page(const records::BackupPage& page) {
    json summaries = json::array();
    for (const auto& backup : page.backups) summaries.push_back(summary(backup));
    return json{{"BackupSummaries", std::move(summaries)},
                {"LastEvaluatedBackupArn", page.last_evaluated_backup_arn
                                               ? json(*page.last_evaluated_backup_arn)
                                               : json()}};
}

json units(std::uint64_t read, std::uint64_t write) {
    return json{{"ReadCapacityUnits", read}, {"WriteCapacityUnits", write}};
}

// Provisioned throughput is optional for an index and null when absent, whereas `description`
// writes the table's own throughput unconditionally.
json index(const model::index::IndexDescription& index) {
    const auto& provisioned = index.provisioned_throughput;
    return json{
        {"IndexName", index.name},
        {"KeySchema", backup_key_schema(index.key_schema)},
        {"Projection", table::projection(index.projection)},
        {"ProvisionedThroughput",
         provisioned ? units(provisioned->read_capacity_units, provisioned->write_capacity_units)
                     : json()},
        {"OnDemandThroughput", limits(index.on_demand_throughput)},
    };
}

json description(const records::BackupDescription& description) {
    const auto& source = description.source_table;
    // May be absent, or present but disabled; both give a null "StreamDescription", so the view
    // type appears only for a stream that is enabled.
    const auto& stream = source.latest_stream;
    // Starts as null and stays so unless a status was recorded. A status without an attribute name
    // still gives an object, with "AttributeName" null.
    json time_to_live;
    if (description.ttl_status) {
        time_to_live =
            json{{"TimeToLiveStatus", model::settings::name(*description.ttl_status)},
                 {"AttributeName",
                  description.ttl_attribute ? json(*description.ttl_attribute) : json()}};
    }
    // The source table's basic properties and its optional features go into two sibling objects. A
    // feature the table does not have stays in the second one as null, so the set of member names
    // is the same for any backup.
    return json{
        {"BackupDetails", details(description.details)},
        {"SourceTableDetails",
         json{
             {"TableName", source.name},
             {"TableId", source.id},
             {"TableArn", source.arn},
             {"TableSizeBytes", source.size_bytes},
             {"ItemCount", source.item_count},
             {"KeySchema", backup_key_schema(source.key_schema)},
             {"TableCreationDateTime", table::timestamp(source.created)},
             {"ProvisionedThroughput", units(source.provisioned_throughput.read_capacity_units,
                                             source.provisioned_throughput.write_capacity_units)},
             {"OnDemandThroughput", limits(source.on_demand_throughput)},
             {"BillingMode", std::string(model::table::name(source.billing_mode))},
         }},
        {"SourceTableFeatureDetails",
         json{
             {"LocalSecondaryIndexes", indexes_of(source, model::index::IndexKind::Local)},
             {"GlobalSecondaryIndexes", indexes_of(source, model::index::IndexKind::Global)},
             {"StreamDescription",
              stream && stream->enabled
                  ? json{{"StreamEnabled", true},
                         {"StreamViewType", std::string(model::streams::name(stream->view_type))}}
                  : json()},
             {"TimeToLiveDescription", std::move(time_to_live)},
             {"SSEDescription", source.kms_key_arn ? table::sse(*source.kms_key_arn) : json()},
         }},
    };
}

json continuous_backups(const records::ContinuousBackupsDescription& description) {
    // The presence of an earliest time, not the recovery status, decides whether the window is
    // shown. `latest` and `period_days` hold values regardless, so they are replaced by null when
    // there is no earliest time to pair them with. A record with status ENABLED but no earliest
    // time therefore gives "ENABLED" with three nulls.
    const bool on = description.earliest.has_value();
    // The outer status is always "ENABLED"; only the inner point-in-time status follows the
    // record.
    return json{
        {"ContinuousBackupsDescription",
         json{{"ContinuousBackupsStatus", "ENABLED"},
              {"PointInTimeRecoveryDescription",
               json{{"PointInTimeRecoveryStatus",
                     description.status == records::RecoveryStatus::ENABLED ? "ENABLED"
                                                                            : "DISABLED"},
                    {"EarliestRestorableDateTime",
                     on ? table::timestamp(*description.earliest) : json()},
                    {"LatestRestorableDateTime", on ? table::timestamp(description.latest) : json()},
                    {"RecoveryPeriodInDays", on ? json(description.period_days) : json()}}}}},
    };
}

}  // namespace quoravin::routes::dynamodb::encode::backups
