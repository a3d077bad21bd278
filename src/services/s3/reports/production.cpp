// One report object of one configuration and period (ReportWorker::produce_report): the reports
// role's leave to list and read the source and to write the report, the body built in memory, and
// a conditional write that happens only when the report is not there yet with the same checkpoint
// and the configuration is still the one the worker read.
#include "models/s3/arns.hpp"
#include "services/s3/components.hpp"
#include "services/s3/encryption/service_caller.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/reports/configuration_errors.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/filter.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/reports/report_objects.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/state.hpp"
#include "services/s3/reports/versions.hpp"

namespace quoravin::services::s3 {

using nlohmann::json;

namespace {

// Stored as a header of the report object itself, so that a later run can tell from the object's
// metadata alone whether the report was already written.
constexpr std::string_view kCheckpointHeader = "x-quoravin-report-checkpoint";

// Answers null both for a value that is not an object and for a missing member, so lookups can be
// chained without type checks. The pointer leads into `value`, which must outlive it.
const json* report_member(const json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

// The `S3BucketDestination` of an inventory or analytics configuration, or none.
const json* destination_of(std::string_view kind, const json& configuration) {
    const json* place = configuration.is_object() ? &configuration : nullptr;
    // Once a member is missing, `place` is null and the remaining steps do nothing, so a partial
    // configuration ends as null instead of throwing.
    const auto step = [&](std::string_view name) {
        if (place) place = report_member(*place, name);
    };
    // An inventory holds its destination directly, while the other branch reads it from
    // StorageClassAnalysis.DataExport.Destination. Both end at S3BucketDestination.
    if (kind == "inventory") {
        step("Destination");
    } else {
        step("StorageClassAnalysis");
        step("DataExport");
        step("Destination");
    }
    step("S3BucketDestination");
    return place;
}

}  // namespace

// Returns normally both after a write and when the report is already there; every refusal leaves
// as an exception, before anything is stored. The read permissions are checked before the body is
// built, and the write permission once the key is known, because it is asked for that exact
// object.
void reports::ReportWorker::produce_report(const reports::ReportsProvider& provider,
                                           const Bucket& source, const std::string& kind,
                                           const std::string& id, const json& configuration,
                                           std::int64_t period,
                                           const std::string& generation) {
    const std::string source_arn = models::s3::bucket_arn(source.name);
    provider.require("s3:ListBucketVersions", source_arn, std::nullopt);

    // Only an inventory can be narrowed to latest versions here. Analytics and metrics receive the
    // older versions too and sort them out while they count, since the metrics document also
    // reports totals over all versions.
    const bool current_only = [&] {
        if (kind != "inventory") return false;
        const json* versions = report_member(configuration, "IncludedObjectVersions");
        return versions && versions->is_string() &&
               versions->get_ref<const std::string&>() == "Current";
    }();
    // A null JSON value stands for an absent `Filter`, so that matches_filter is called the same
    // way in both cases.
    static const json kNoFilter;
    const json* filter = report_member(configuration, "Filter");
    std::vector<reports::VersionEntry> selected;
    for (auto& entry : reports::objects(source)) {
        if (current_only && !entry.latest) continue;
        if (!reports::matches_filter(filter ? *filter : kNoFilter, entry.key, entry.record->tags)) {
            continue;
        }
        selected.push_back(std::move(entry));
    }
    // The first refused version ends the whole report, so no report is written with some objects
    // silently left out. Delete markers are skipped because they have no content to read, but they
    // stay in `selected` and still appear in an inventory.
    for (const auto& entry : selected) {
        if (entry.record->delete_marker) continue;
        provider.require("s3:GetObjectVersion", source_arn + "/" + entry.key,
                         entry.record->version_id);
    }

    // These defaults are the metrics case: the report goes into the source bucket itself, with no
    // prefix. The other kinds replace the destination below.
    std::string destination = source.name;
    std::string prefix;
    std::string body;
    std::string content_type = "text/csv";
    if (kind == "metrics") {
        // The measuring time makes this body differ from run to run, which is why a finished
        // report is recognised by its checkpoint and not by comparing bodies.
        body = reports::metrics_document(source.name, id, selected, s3().clock().now());
        content_type = "application/json";
    } else {
        const json* place = destination_of(kind, configuration);
        const json* arn = place ? report_member(*place, "Bucket") : nullptr;
        const auto path = arn && arn->is_string()
                              ? models::s3::bucket_arn_path(arn->get_ref<const std::string&>())
                              : std::nullopt;
        // A missing destination, a `Bucket` that is not a string and an ARN that does not parse
        // all arrive here as an empty `path`. From here on `place` is known not to be null.
        if (!path) throw reports::invalid_configuration();
        s3().reports().validate_report_destination(provider, source.region, *place);
        destination = std::string(*path);
        if (const json* text = report_member(*place, "Prefix"); text && text->is_string()) {
            prefix = text->get<std::string>();
        }
        body = kind == "inventory" ? reports::inventory_csv(source.name, selected)
                                   : reports::analytics_csv(source.name, selected);
    }
    const std::string key = reports::report_key(kind, source.name, id, prefix, period);
    provider.require("s3:PutObject", models::s3::object_arn(destination, key), std::nullopt);
    // Computed from the configuration the caller passed in, not from what is stored now; the two
    // are compared further down.
    const std::string checkpoint =
        reports::report_checkpoint(source.name, kind, id, period, configuration, generation);

    // Exactly one of the two conditions is set at the write. It starts as "*", meaning that no
    // object may exist at the key, and changes to the found ETag when there is an object to
    // replace.
    std::optional<std::string> if_match;
    std::optional<std::string> if_none_match = "*";
    try {
        const auto found = s3().objects().metadata(destination, key, std::nullopt);
        const auto stored = found->headers.find(std::string(kCheckpointHeader));
        // The same checkpoint means that this configuration, generation and period are already
        // reported, so nothing is written. Any other object at the key is replaced, but only while
        // it still has the ETag seen here; a concurrent write makes the conditional put fail
        // instead of being overwritten.
        if (stored != found->headers.end() && stored->second == checkpoint) return;
        if_match = found->etag;
        if_none_match.reset();
    } catch (const AwsError&) {
        // No readable report there yet: written only if none appears meanwhile.
    }

    // The bucket is read again because its configuration may have been changed or removed while
    // the versions were listed and the body was built.
    const auto state = reports::state(*s3().bucket(source.name));
    const auto kind_found = state.configs.find(kind);
    // Null when either the kind or the id is no longer stored. Otherwise it points into `state`,
    // which has to stay alive through the comparison.
    const auto now_stored = kind_found == state.configs.end() ? nullptr : [&]() -> const json* {
        const auto found = kind_found->second.find(id);
        return found == kind_found->second.end() ? nullptr : &found->second;
    }();
    // Equal content is not enough: a configuration stored again with the same JSON but under
    // another generation is refused too.
    if (!now_stored || *now_stored != configuration ||
        reports::generation(state, kind, id) != generation) {
        throw AwsError("OperationAborted", "Reporting configuration changed", 409);
    }
    // The checkpoint goes in with the same put as the body, so the two cannot be stored apart from
    // each other.
    Headers headers{{"content-type", content_type}, {std::string(kCheckpointHeader), checkpoint}};
    s3().objects().put_conditional_version(destination, key, body, std::move(headers), {}, if_match,
                                           if_none_match, VersionCondition::any(),
                                           encryption::service_caller());
}

}  // namespace quoravin::services::s3
