// The metadata tables of LocalReports: the dependency probe, the tables of a configuration found
// or made in S3 Tables, and one projection (the role's checks, a short session for the table's
// warehouse, the writer, the commit of the location it reports), every S3 Tables call made for
// the metadata service once the role may do it.
#include <array>

#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/s3/arns.hpp"
#include "models/s3tables/arns.hpp"
#include "services/s3/production_reports/iceberg_writer.hpp"
#include "services/s3/production_reports/local_reports.hpp"
#include "services/s3/reports/metadata.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"

namespace quoravin::services::s3::production_reports {

using nlohmann::json;
using reports::metadata_field;

namespace {

constexpr std::string_view kMetadataNamespace = "aws_s3_metadata";
// The targets of a configuration come out in this order. "v1" uses the journal alone.
constexpr std::array<std::string_view, 3> kKinds = {"journal", "inventory", "annotation"};

struct Column {
    std::string_view name;
    std::string_view type;
};
// The position gives the Iceberg field id: "bucket" is 1, "etag" 7, "recorded_at" 14. Iceberg
// finds columns by id, so a column put in the middle would shift the ids after it away from those
// of tables already made.
constexpr std::array<Column, 14> kRowColumns = {{
    {"bucket", "string"},
    {"key", "string"},
    {"version_id", "string"},
    {"is_latest", "boolean"},
    {"delete_marker", "boolean"},
    {"size", "long"},
    {"etag", "string"},
    {"storage_class", "string"},
    {"modified", "string"},
    {"checksum", "string"},
    {"tags", "string"},
    {"event_id", "long"},
    {"event_type", "string"},
    {"recorded_at", "string"},
}};
// Numbered from 1 on its own, so "annotation_name" is 4 here, while 4 is "is_latest" in the row
// columns.
constexpr std::array<Column, 6> kAnnotationColumns = {{
    {"bucket", "string"},
    {"key", "string"},
    {"version_id", "string"},
    {"annotation_name", "string"},
    {"annotation_payload", "string"},
    {"modified", "string"},
}};

AwsError reporting_denied() {
    return AwsError("AccessDenied", "Reporting worker capability denied", 403);
}

bool section_enabled(const json& configuration, std::string_view section) {
    const auto& state =
        metadata_field(metadata_field(configuration, section), "ConfigurationState");
    // Anything but the text "ENABLED" counts as off. The type test comes first because `get_ref`
    // throws on a value that is not a string.
    return state.is_string() && state.get_ref<const std::string&>() == "ENABLED";
}

}  // namespace

std::string metadata_table_name(std::string_view bucket, std::string_view kind) {
    std::string name = "metadata_";
    // "a-b" and "a.b" both become "a_b" here. The digest below is taken from the unchanged bucket
    // name and keeps their tables apart. For "my.logs-eu" and "journal" the name is
    // "metadata_my_logs_eu_", 20 digits and "_journal".
    for (const char c : bucket) name += (c == '-' || c == '.') ? '_' : c;
    name += '_';
    name += quoravin::models::digest::sha256_hex(bucket).substr(0, 20);
    name += '_';
    name += kind;
    return name;
}

json metadata_schema(std::string_view kind) {
    json fields = json::array();
    const auto add = [&](const auto& columns) {
        int id = 0;
        for (const auto& column : columns) {
            fields.push_back(
                {{"id", ++id}, {"name", column.name}, {"required", false}, {"type", column.type}});
        }
    };
    // Any kind other than "annotation" gets the row columns, so journal and inventory share one
    // schema.
    if (kind == "annotation") {
        add(kAnnotationColumns);
    } else {
        add(kRowColumns);
    }
    return {{"fields", std::move(fields)}};
}

void LocalReports::set_table_store(std::shared_ptr<MetadataTables> tables) {
    std::lock_guard lock(tables_mutex_);
    tables_ = std::move(tables);
}

std::shared_ptr<MetadataTables> LocalReports::tables() const {
    std::lock_guard lock(tables_mutex_);
    // Returns a copy of the pointer, so the caller works without the lock and the operations stay
    // alive during its calls.
    return tables_;
}

std::optional<models::authorization::ResourceAuthorization> LocalReports::authorization(
    const std::optional<std::string>& caller, const std::string& resource) const {
    const auto store = tables();
    // Without a store there is no answer to give, which is not the same as a denial.
    if (!store) return std::nullopt;
    return store->authorization(caller, resource);
}

void LocalReports::require_dependencies() const {
    {
        // The lock covers only the flag and is released before the probe, which may take up to its
        // 10 s limit; `tables()` uses the same mutex and would wait that long. Calls that arrive
        // together before the first success may each probe.
        std::lock_guard lock(tables_mutex_);
        if (probed_) return;
    }
    if (!probe_dependencies(config_.python_binary)) {
        throw AwsError("InvalidConfiguration",
                       "PyIceberg and PyArrow provider dependencies are unavailable", 400);
    }
    // Only a success is remembered. After a failure the next configuration probes again, so
    // installing the packages needs no restart.
    std::lock_guard lock(tables_mutex_);
    probed_ = true;
}

// Makes one S3 Tables call as the metadata service: it finds the resource the call is about,
// judges the role's own policies, then the resource's policies, and only then executes. Callers
// hold a `SourceScope`, from which the source ARN of both checks comes.
json LocalReports::execute(MetadataTables& tables, const std::string& region,
                           const TablesCall& call) const {
    const auto& [operation, input] = call;
    const auto resource = tables.resource(region, operation, input);
    // "GetTable" is judged as "s3tables:GetTable".
    const std::string action = "s3tables:" + std::string(operation);
    const auto role = metadata_judge_.read(config_.role_arn);
    const auto context = source_context(std::nullopt);
    try {
        metadata_judge_.require_context(role, action, resource, context);
        // The table bucket's and the table's policies judge the role as they judge a request
        // signed by it.
        auto authorization = tables.authorization(config_.role_arn, resource);
        // The operation's own source ARN replaces a value the store may have put under the same
        // key, so both checks see the same source.
        for (const auto& [key, values] : context)
            authorization.context.insert_or_assign(key, values);
        metadata_judge_.require_resource(role, action, resource, std::move(authorization));
    } catch (const AwsError& error) {
        // Every denial of the two checks becomes the same refusal, which does not tell which
        // policy refused. Other errors pass unchanged.
        if (error.status == 403) throw reporting_denied();
        throw;
    }
    // Outside the try block, so the operation's own errors reach the caller as they are;
    // `prepare_metadata` tells "ConflictException" and "NotFoundException" apart by their codes.
    return tables.execute(region, operation, input);
}

std::vector<json> LocalReports::prepare_metadata(const std::string& region,
                                                 const std::string& bucket,
                                                 const std::string& generation,
                                                 const json& configuration) const {
    const std::string source = models::s3::bucket_arn(bucket);
    // Must live to the end of the method, since every `execute` below reads the source from it.
    SourceScope scope(source);
    // A configuration that names no annotation role passes; one that names a role must name the
    // configured one, because all the work is done as that role.
    if (const auto& role =
            metadata_field(metadata_field(configuration, "AnnotationTableConfiguration"), "Role");
        role.is_string() && role.get_ref<const std::string&>() != config_.role_arn) {
        throw AwsError("NotImplemented",
                       "Annotation role must match the configured local reports capability", 501);
    }
    const auto store = tables();
    if (!store) throw metadata_unavailable();
    std::optional<std::string> table_bucket;
    // A "v1" configuration names its own table bucket, while the others use the one set for the
    // installation.
    if (generation == "v1") {
        if (const auto& arn = metadata_field(metadata_field(configuration, "S3TablesDestination"),
                                             "TableBucketArn");
            arn.is_string()) {
            table_bucket = arn.get<std::string>();
        }
    } else {
        table_bucket = config_.table_bucket_arn;
    }
    if (!table_bucket) {
        throw AwsError("NotImplemented", "V2 metadata requires a configured local table bucket",
                       501);
    }
    // With an empty name the ARN is the common prefix of the region's and account's table buckets,
    // so a bucket of another region or account is denied before any call is made.
    if (!table_bucket->starts_with(
            models::s3tables::bucket_arn(region, iam_->role_account(), ""))) {
        throw reporting_denied();
    }
    // Comes before the first S3 Tables call, so nothing is created for a writer that cannot run.
    require_dependencies();
    // The answer is not used. The call throws when the bucket is missing or the role may not read
    // it, which stops the work before the namespace is made.
    execute(*store, region, {"GetTableBucket", {{"tableBucketARN", *table_bucket}}});
    try {
        execute(*store, region,
                {"CreateNamespace",
                 {{"namespace", json::array({kMetadataNamespace})},
                  {"tableBucketARN", *table_bucket}}});
    } catch (const AwsError& error) {
        // A conflict means the namespace is already there, from an earlier configuration or a
        // parallel one.
        if (error.code != "ConflictException") throw;
    }
    std::vector<json> targets;
    for (const auto kind : kKinds) {
        if (generation == "v1" && kind != "journal") continue;
        if (kind == "inventory" && !section_enabled(configuration, "InventoryTableConfiguration"))
            continue;
        if (kind == "annotation" &&
            !section_enabled(configuration, "AnnotationTableConfiguration")) {
            continue;
        }
        std::string name;
        if (generation == "v1") {
            const auto& given =
                metadata_field(metadata_field(configuration, "S3TablesDestination"), "TableName");
            if (!given.is_string()) throw reporting_denied();
            name = given.get<std::string>();
        } else {
            name = metadata_table_name(bucket, kind);
        }
        // The three members that address the table. They go into the target as "tuple", and
        // `project` uses them again for its own calls.
        const json tuple = {
            {"name", name}, {"namespace", kMetadataNamespace}, {"tableBucketARN", *table_bucket}};
        // Looks first and creates only on "NotFoundException", so preparing the same configuration
        // again finds its tables instead of failing.
        try {
            execute(*store, region, {"GetTable", tuple});
        } catch (const AwsError& error) {
            if (error.code != "NotFoundException") throw;
            json create = tuple;
            // The two properties record what the table is for. The check after creation reads them
            // back, so their names must agree in both places.
            create["format"] = "ICEBERG";
            create["metadata"] = {
                {"iceberg",
                 {{"properties",
                   {{"quoravin.projection-kind", kind}, {"quoravin.projection-source", source}}},
                  {"schema", metadata_schema(kind)}}}};
            try {
                execute(*store, region, {"CreateTable", create});
            } catch (const AwsError& conflict) {
                // Another run may have made the table since the lookup. That is accepted here, and
                // the properties below decide whether the table is the right one.
                if (conflict.code != "ConflictException") throw;
            }
        }
        // Read again whether the table was found, made here or made by another run, so all three
        // cases go through the same check and yield the ARN.
        const auto description = execute(*store, region, {"GetTable", tuple});
        const auto committed = store->committed_metadata(region, tuple);
        const auto& properties = metadata_field(committed, "properties");
        const auto& made_for = metadata_field(properties, "quoravin.projection-source");
        const auto& made_as = metadata_field(properties, "quoravin.projection-kind");
        // A table found under the name may belong to another bucket or kind, or not be a
        // projection at all. Without this check `project` would commit its snapshots over someone
        // else's data. A missing property counts as a mismatch.
        if (!made_for.is_string() || made_for.get_ref<const std::string&>() != source ||
            !made_as.is_string() || made_as.get_ref<const std::string&>() != kind) {
            throw AwsError("MetadataDestinationConflict",
                           "Metadata table belongs to another projection", 409);
        }
        // `project` later gets this object back and reads "arn", "source_arn" and "tuple" from it.
        targets.push_back({{"arn", metadata_field(description, "tableARN")},
                           {"kind", kind},
                           {"source_arn", source},
                           {"tuple", tuple}});
    }
    return targets;
}

std::string LocalReports::project(const std::string& region, const json& target,
                                  const std::vector<json>& rows,
                                  const std::string& checkpoint) const {
    const auto& source = metadata_field(target, "source_arn");
    if (!source.is_string()) throw reporting_denied();
    // SOURCE belongs to a thread and `prepare_metadata` has restored it by now, so the source is
    // set again from the target.
    SourceScope scope(source.get<std::string>());
    const auto store = tables();
    if (!store) throw reporting_denied();
    const auto& tuple = metadata_field(target, "tuple");
    // This one answer supplies the warehouse, the current location and the version token, so the
    // commit at the end refers to the state the writer started from.
    const auto location = execute(*store, region, {"GetTableMetadataLocation", tuple});
    const auto& warehouse = metadata_field(location, "warehouseLocation");
    if (!warehouse.is_string() || !warehouse.get_ref<const std::string&>().starts_with("s3://")) {
        throw reporting_denied();
    }
    // The warehouse lies in the table bucket's backing bucket, whose S3 calls are decided as
    // the table's data actions.
    const auto& table_arn = metadata_field(target, "arn");
    if (!table_arn.is_string()) throw reporting_denied();
    const std::string table = table_arn.get<std::string>();
    // Both data actions are judged before the session is issued, so a refused role never gets
    // credentials for the writer.
    require_metadata("s3tables:GetTableData", table, std::nullopt);
    require_metadata("s3tables:PutTableData", table, std::nullopt);
    // A session policy can only narrow the role. Whatever else the role may do, these credentials
    // reach the data of this one table and no other.
    const json policy = {
        {"Statement",
         json::array({{{"Action", json::array({"s3tables:GetTableData", "s3tables:PutTableData"})},
                       {"Effect", "Allow"},
                       {"Resource", table}}})},
        {"Version", "2012-10-17"}};
    const auto session = iam_->issue_role_session(
        config_.role_arn, role_authorizer::kMetadataPrincipal, "metadata-projection", policy.dump(),
        120, source.get<std::string>());
    const auto& current = metadata_field(location, "metadataLocation");
    // Stays empty when the table has no location yet. The job passes it on as "metadata", and it
    // is compared with the result below.
    const std::string before = current.is_string() ? current.get<std::string>() : std::string();
    const json job = {{"checkpoint", checkpoint},
                      {"key", session.key},
                      {"metadata", before},
                      {"origin", config_.origin},
                      {"region", region},
                      {"rows", rows},
                      {"secret", session.secret},
                      {"token", session.token},
                      {"work_dir", config_.work_dir.string()}};
    // No limit is given, so the default of 60 s applies. A run that fails throws here, before the
    // commit, and the table keeps its present location.
    const auto written =
        run_writer({config_.python_binary, config_.work_dir}, writer_program(), writer_job(job));
    // The same location as before means there is no new snapshot, and the update is left out.
    if (written != before) {
        json update = tuple;
        update["metadataLocation"] = written;
        // The token was read before the writer ran. If another commit changed the table meanwhile,
        // S3 Tables refuses the stale token, and that commit is not overwritten.
        update["versionToken"] = metadata_field(location, "versionToken");
        execute(*store, region, {"UpdateTableMetadataLocation", update});
    }
    return written;
}

}  // namespace quoravin::services::s3::production_reports
