#include "routes/s3/reports/route.hpp"

#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/iam/acting.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/reports/codec.hpp"
#include "routes/s3family/shapes.hpp"
#include "services/s3/components.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/reports/annotations.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/reports/report_worker.hpp"

namespace quoravin::routes::s3::reports {

namespace {

struct Kind {
    std::string_view kind;    // the S3 service's name of the kind
    std::string_view family;  // the member names' stem
};

Kind kind_of(std::string_view operation) {
    if (operation.find("IntelligentTiering") != std::string_view::npos) {
        return {"tiering", "IntelligentTiering"};
    }
    if (operation.find("Inventory") != std::string_view::npos) return {"inventory", "Inventory"};
    if (operation.find("Analytics") != std::string_view::npos) return {"analytics", "Analytics"};
    return {"metrics", "Metrics"};
}

using quoravin::models::aws::json_members::Members;

std::optional<std::string> text_member(const nlohmann::json& input, std::string_view name) {
    return Members(input, s3family::decoded_members).text(name);
}

// The text `name` of the structure `inner` of the structure `outer` of the input; none when a
// step is missing or of another type.
std::optional<std::string> nested_text(const nlohmann::json& input, std::string_view outer,
                                       std::string_view inner, std::string_view name) {
    const auto* first = Members(input, s3family::decoded_members).structure(outer);
    if (first == nullptr) return std::nullopt;
    const auto* second = Members(*first, s3family::decoded_members).structure(inner);
    if (second == nullptr) return std::nullopt;
    return Members(*second, s3family::decoded_members).text(name);
}

nlohmann::json configurations(services::s3::S3Components& s3, std::string_view bucket,
                              const Kind& kind, std::string_view operation,
                              const nlohmann::json& input) {
    const std::string member = std::string(kind.family) + "Configuration";
    const auto id = text_member(input, "Id");
    nlohmann::json output = nlohmann::json::object();
    if (operation.starts_with("Put")) {
        if (!id) throw s3family::invalid_request();
        s3.reports().configure_report(bucket, kind.kind, *id, s3family::member_of(input, member));
    } else if (operation.starts_with("Delete")) {
        s3.reports().delete_report_configuration(bucket, kind.kind, id);
    } else if (operation.starts_with("List")) {
        const auto token = text_member(input, "ContinuationToken");
        auto page = s3.reports().report_configurations(bucket, kind.kind, token);
        output[member + "List"] = std::move(page["items"]);
        output["IsTruncated"] = page["truncated"];
        if (page["next"].is_string()) output["NextContinuationToken"] = page["next"];
        if (token) output["ContinuationToken"] = *token;
    } else {
        output[member] = s3.reports().report_configuration(bucket, kind.kind, id);
    }
    return output;
}

// GetBucketMetadataTableConfiguration's result: the journal table of a "v1" configuration,
// always "ACTIVE".
nlohmann::json table_result(const nlohmann::json& status) {
    const auto& targets = s3family::member_of(status, "targets");
    const auto& first = targets.is_array() && !targets.empty() ? targets[0] : nlohmann::json();
    const auto& tuple = s3family::member_of(first, "tuple");
    return {{"MetadataTableConfigurationResult",
             {{"S3TablesDestinationResult",
               {{"TableArn", s3family::member_of(first, "arn")},
                {"TableBucketArn", s3family::member_of(tuple, "tableBucketARN")},
                {"TableName", s3family::member_of(tuple, "name")},
                {"TableNamespace", s3family::member_of(tuple, "namespace")}}}}},
            {"Status", "ACTIVE"}};
}

// GetBucketMetadataConfiguration's result: the destination of the first table, then one part
// per table, each a copy of its section with the table's name, ARN and status ("FAILED" while
// any projection's error is recorded).
nlohmann::json configuration_result(const nlohmann::json& record, const nlohmann::json& status) {
    const auto& configuration = s3family::member_of(record, "configuration");
    const bool v1 = s3family::member_of(record, "generation") == "v1";
    const auto& targets = s3family::member_of(status, "targets");
    const auto& errors = s3family::member_of(status, "errors");
    const bool failed = errors.is_object() && !errors.empty();
    nlohmann::json result = nlohmann::json::object();
    if (targets.is_array() && !targets.empty()) {
        const auto& tuple = s3family::member_of(targets[0], "tuple");
        result["DestinationResult"] = {
            {"TableBucketArn", s3family::member_of(tuple, "tableBucketARN")},
            {"TableNamespace", s3family::member_of(tuple, "namespace")}};
    }
    for (const auto& target : targets.is_array() ? targets : nlohmann::json::array()) {
        const auto& kind = s3family::member_of(target, "kind");
        const std::string name = kind == "journal"     ? "Journal"
                                 : kind == "inventory" ? "Inventory"
                                                       : "Annotation";
        nlohmann::json part = s3family::member_of(configuration, name + "TableConfiguration");
        if (v1 && name == "Journal") part = {{"RecordExpiration", {{"Expiration", "DISABLED"}}}};
        if (!part.is_object()) part = nlohmann::json::object();
        part["TableName"] = s3family::member_of(s3family::member_of(target, "tuple"), "name");
        part["TableArn"] = s3family::member_of(target, "arn");
        part["TableStatus"] = failed ? "FAILED" : "ACTIVE";
        result[name + "TableConfigurationResult"] = std::move(part);
    }
    return {{"MetadataConfigurationResult", std::move(result)}};
}

nlohmann::json metadata_configurations(services::s3::S3Components& s3, std::string_view bucket,
                                       std::string_view operation, const nlohmann::json& input) {
    nlohmann::json output = nlohmann::json::object();
    const bool v1 = operation.find("MetadataTable") != std::string_view::npos;
    if (operation.starts_with("Create")) {
        const auto member = v1 ? "MetadataTableConfiguration" : "MetadataConfiguration";
        s3.reports().configure_metadata(bucket, v1 ? "v1" : "v2",
                                        s3family::member_of(input, member));
    } else if (operation.starts_with("Update")) {
        const std::string section = operation.find("Journal") != std::string_view::npos
                                        ? "JournalTableConfiguration"
                                    : operation.find("Inventory") != std::string_view::npos
                                        ? "InventoryTableConfiguration"
                                        : "AnnotationTableConfiguration";
        s3.reports().update_metadata(bucket, section, s3family::member_of(input, section));
    } else if (operation.starts_with("Delete")) {
        s3.reports().delete_report_configuration(bucket, "metadata", std::nullopt);
    } else {
        const auto record = s3.reports().report_configuration(bucket, "metadata", std::nullopt);
        const auto status = s3.report_worker().report_status(bucket);
        if (!v1) {
            output["GetBucketMetadataConfigurationResult"] = configuration_result(record, status);
        } else if (s3family::member_of(record, "generation") != "v1") {
            throw AwsError("MethodNotAllowed", "Use the V2 metadata reader for this configuration",
                           405);
        } else {
            output["GetBucketMetadataTableConfigurationResult"] = table_result(status);
        }
    }
    return output;
}

// The annotation operations: the parent version read and checked, then the operation.
nlohmann::json annotation_operations(services::s3::S3Components& s3, std::string_view bucket,
                                     std::string_view key, std::string_view operation,
                                     const nlohmann::json& input) {
    namespace service = services::s3::reports;
    const auto version = text_member(input, "VersionId");
    const std::string name = text_member(input, "AnnotationName").value_or("");
    const std::string object_key(key);
    service::validate_annotation_parent(*s3.objects().metadata(bucket, object_key, version));
    nlohmann::json output = nlohmann::json::object();
    if (operation == "PutObjectAnnotation") {
        const auto payload =
            quoravin::models::base64::decode(text_member(input, "AnnotationPayload").value_or(""))
                .value_or("");
        const auto record = s3.reports().put_annotation(bucket, object_key, version, name, payload,
                                                        text_member(input, "IfMatch"));
        output = {{"AnnotationName", name},
                  {"ETag", record["etag"]},
                  {"Key", object_key},
                  {"ObjectVersionId", record["version"]}};
    } else if (operation == "GetObjectAnnotation") {
        const auto record = s3.reports().annotation(bucket, object_key, version, name);
        const auto& payload = s3family::member_of(record, "payload");
        if (!payload.is_string() ||
            !quoravin::models::base64::decode(payload.get_ref<const std::string&>())) {
            throw s3family::invalid_request();
        }
        std::string modified;
        if (const auto& text = s3family::member_of(record, "modified"); text.is_string()) {
            if (const auto at = quoravin::models::date_time::parse_rfc3339(
                    text.get_ref<const std::string&>())) {
                modified = quoravin::models::date_time::http_date(*at);
            }
        }
        output = {{"AnnotationPayload", payload},
                  {"ETag", s3family::member_of(record, "etag")},
                  {"LastModified", modified},
                  {"ObjectVersionId", s3family::member_of(record, "version")}};
    } else if (operation == "DeleteObjectAnnotation") {
        const auto record = s3.objects().metadata(bucket, object_key, version);
        s3.reports().delete_annotation(bucket, object_key, version, name,
                                       text_member(input, "IfMatch"));
        output = {{"ObjectVersionId", record->version_id.value_or("null")}};
    } else {
        const auto prefix = text_member(input, "AnnotationPrefix");
        const std::size_t count = Members(input, s3family::decoded_members)
                                      .unsigned_integer("MaxAnnotationResults")
                                      .value_or(100);
        const auto page =
            s3.reports().list_annotations(bucket, object_key, version, prefix.value_or(""), count,
                                          text_member(input, "ContinuationToken"));
        auto entries = nlohmann::json::array();
        for (const auto& entry : page["names"]) entries.push_back({{"AnnotationName", entry}});
        output = {{"AnnotationCount", page["names"].size()}, {"Annotations", std::move(entries)},
                  {"Bucket", std::string(bucket)},           {"Key", object_key},
                  {"MaxAnnotationResults", count},           {"ObjectVersionId", page["version"]}};
        if (prefix) output["AnnotationPrefix"] = *prefix;
        if (page["next"].is_string()) output["NextContinuationToken"] = page["next"];
    }
    // A version of an unversioned object reads "null".
    if (output.contains("ObjectVersionId") && output["ObjectVersionId"].is_null()) {
        output["ObjectVersionId"] = "null";
    }
    return output;
}

}  // namespace

std::vector<quoravin::models::endpoint::PermissionTarget> permission_targets(
    const AwsRequest& request) {
    // A request no operation names keeps its refusal for the request's own answer, after the
    // authorization (which refuses it under enforcement, having no action to allow).
    std::string operation;
    try {
        operation = std::string(quoravin::models::s3::operation::of(request).name);
    } catch (const quoravin::models::error::AwsError&) {
        return {};
    }
    if (operation != "CreateBucketMetadataTableConfiguration" &&
        operation != "CreateBucketMetadataConfiguration" &&
        operation != "UpdateBucketMetadataAnnotationTableConfiguration") {
        return {};
    }
    std::string_view path = request.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    const auto slash = path.find('/');
    const auto bucket = path.substr(0, slash);
    const auto key = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    const auto input = decode(request, operation, bucket, key);
    std::vector<quoravin::models::endpoint::PermissionTarget> targets;
    if (operation == "CreateBucketMetadataTableConfiguration") {
        const auto arn = nested_text(input, "MetadataTableConfiguration", "S3TablesDestination",
                                     "TableBucketArn");
        if (!arn) throw s3family::invalid_request();
        for (const auto* action :
             {"s3tables:GetTableBucket", "s3tables:CreateNamespace", "s3tables:CreateTable"}) {
            targets.push_back({action, *arn});
        }
        return targets;
    }
    if (auto role =
            nested_text(input, "MetadataConfiguration", "AnnotationTableConfiguration", "Role")) {
        targets.push_back(
            quoravin::models::iam::acting::pass_role("s3", operation, std::move(*role)));
    }
    return targets;
}

std::optional<AwsResponse> route(services::s3::S3Components& s3, const AwsRequest& request,
                                 std::string_view bucket, std::string_view key) {
    const auto operation = quoravin::models::s3::operation::of(request).name;
    if (!modelled(operation)) return std::nullopt;
    const auto input = decode(request, operation, bucket, key);
    const bool annotations = operation.find("ObjectAnnotation") != std::string_view::npos;
    if (annotations || operation.find("Metadata") != std::string_view::npos) {
        // Without a provider that keeps metadata tables none of these is served.
        std::shared_ptr<const services::s3::reports::ReportsProvider> provider;
        try {
            provider = s3.reports().reports_provider();
        } catch (const AwsError&) {
            throw services::s3::reports::ReportsProvider::metadata_unavailable();
        }
        if (!provider->metadata_tables()) {
            throw services::s3::reports::ReportsProvider::metadata_unavailable();
        }
    }
    if (annotations) {
        return respond(operation, annotation_operations(s3, bucket, key, operation, input));
    }
    if (operation.find("Metadata") != std::string_view::npos) {
        return respond(operation, metadata_configurations(s3, bucket, operation, input));
    }
    return respond(operation, configurations(s3, bucket, kind_of(operation), operation, input));
}

}  // namespace quoravin::routes::s3::reports
