/*
 * Runs a daily export pass: it picks the due configurations from a snapshot, measures the buckets
 * for each, writes the CSV objects and marks the day in the record. Writing and marking are
 * separate steps, so a pass can stop between them; the receipt stored with an object then lets the
 * next pass mark the day without writing again. The mark goes in last, and just when the
 * configuration is still the one exported. One failing configuration does not stop the others.
 */
#include "services/s3control/lens/export.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <utility>
#include <vector>

#include "models/json_equal.hpp"
#include "models/s3control/arns.hpp"
#include "models/s3control/lens_records.hpp"
#include "services/invocation/batch_objects.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/jobs/authorizer.hpp"
#include "services/s3control/lens/operations.hpp"
#include "services/s3control/lens/validation.hpp"

namespace quoravin::services::s3control::lens {

using json = nlohmann::json;

namespace {

// Configurations and groups share one map. "us-east-1/configuration/c1" contains this marker and
// "us-east-1/group/logs" does not, which tells them apart.
constexpr std::string_view configuration_marker = "/configuration/";

// A configuration to export, as the pass found it.
struct Due {
    std::string key;
    // Keeps the record as the pass saw it, even after the snapshot is gone; mark() compares it
    // with the stored one.
    models::s3control::Record record;
};

const json& destination_of(const json& record) {
    return member(member(member(record, "config"), "DataExport"), "S3BucketDestination");
}

// The enabled configurations with an S3 destination, in key order.
std::vector<Due> exporting(const ControlState& state) {
    std::vector<Due> out;
    state[Member::storage].for_each(
        [&](const std::string& key, const models::s3control::Record& record) {
            if (!record || key.find(configuration_marker) == std::string::npos) return;
            // The type is tested first because get<bool>() throws on a value that is not a
            // boolean.
            const json& enabled = member(member(*record, "config"), "IsEnabled");
            if (enabled.is_boolean() && enabled.get<bool>() && !destination_of(*record).is_null()) {
                out.push_back({key, record});
            }
        });
    return out;
}

// Writes `body` at `key` of `bucket` unless the object there carries `receipt` already, once
// S3 may write it for the configuration.
void deliver(const invocation::BatchObjects& objects, const jobs::BatchAuthorizer& authorizer,
             const std::string& lens_arn, const std::string& bucket, const std::string& key,
             const std::string& body, const std::string& receipt) {
    // Stands before the try: inside it, a refusal would be taken for a missing object and the
    // write would go ahead.
    authorizer.require_lens_export(lens_arn, bucket, key);
    try {
        const auto existing = objects.metadata(bucket, key, std::nullopt);
        const auto found = existing->headers.find(std::string(receipt_header));
        // The same receipt means this configuration and day were written already. An object with
        // another receipt, or with none, is overwritten.
        if (found != existing->headers.end() && found->second == receipt) return;
    } catch (const AwsError&) {
        // No readable object there: write it.
    }
    // Body and receipt go in with one put, so an object cannot be found carrying the receipt of a
    // body that was not written.
    objects.put(bucket, key, body,
                {{"content-type", "text/csv"}, {std::string(receipt_header), receipt}});
}

// Sets `last_export` of the record at `key` to `date` when its configuration is still the one
// exported.
void mark(ControlComponents& control, const Due& due, const std::string& date) {
    control.transact([&](ControlComponents::Transaction& change, const Book&) {
        const json* now = change.state().find(Member::storage, due.key);
        // Compares the configuration alone, so new tags do not hold back the mark. If it was
        // changed or deleted during the export, nothing is marked, and a changed one is exported
        // again by the next pass.
        if (!now || !models::json_equal(member(*now, "config"), member(*due.record, "config"))) {
            return json::object();
        }
        // Built from the record as stored now and not from `due`, so tags put during the export
        // are kept.
        auto marked = models::s3control::StorageLensConfigurationRecord::from_json(*now);
        if (!marked) return json::object();
        marked->last_export = date;
        change.put(Member::storage, due.key, models::s3control::record(marked->to_json()));
        return json::object();
    });
}

void export_one(ControlComponents& control, const ObjectDelivery& delivery, const Due& due,
                const std::string& date) {
    // exporting() let through just keys with the marker. In "us-east-1/configuration/c1" it is
    // found at 9 and is 15 long: the region is "us-east-1" and the id starts at 24.
    const auto marker = due.key.find(configuration_marker);
    const auto region = due.key.substr(0, marker);
    const auto id = due.key.substr(marker + configuration_marker.size());
    const auto& objects = delivery.store();
    // Measured from a fresh snapshot, so groups created since the pass began are counted.
    const auto measurement = storage_lens_measurements(*control.snapshot(), objects.buckets(), id,
                                                       region, control.clock().now());
    // The destination comes from the record the pass picked up, the same one that mark() checks
    // against.
    const json& destination = destination_of(*due.record);
    // Drops the fixed ARN prefix: "arn:aws:s3:::dest" gives "dest". This relies on the ARN having
    // been validated when it was put.
    const auto bucket =
        text(destination, "Arn").substr(models::s3control::bucket_arn_prefix().size());
    const auto lens_arn = text(member(*due.record, "config"), "StorageLensArn");
    const auto authorizer = delivery.provider();
    const auto key = metrics_key(member(destination, "Prefix"), id, date);
    const auto receipt = id + ":" + date;
    deliver(objects, *authorizer, lens_arn, bucket, key, metrics_csv(measurement), receipt);
    if (!measurement.groups.empty()) {
        // Puts the second file beside the first by changing the last 11 characters, "metrics.csv",
        // to "groups.csv"; metrics_key has to keep that ending.
        const auto groups_key =
            key.substr(0, key.size() - std::string_view("metrics.csv").size()) + "groups.csv";
        deliver(objects, *authorizer, lens_arn, bucket, groups_key, groups_csv(measurement),
                receipt + ":groups");
    }
    // Last on purpose: if a delivery throws, the configuration stays due, and the retry skips an
    // object whose receipt is there.
    mark(control, due, date);
}

}  // namespace

std::string export_date(models::date_time::Instant now) {
    // The first 10 characters of the RFC 3339 text are the date: "2026-03-05T10:00:00Z" gives
    // "2026-03-05".
    return models::date_time::rfc3339(now).substr(0, 10);
}

std::string metrics_key(const json& prefix, std::string_view id, std::string_view date) {
    // A view into `prefix`, trimmed without copying. "/reports/" becomes "reports", "///" becomes
    // empty, and slashes inside the prefix stay.
    std::string_view kept = prefix.is_string()
                                ? std::string_view(prefix.get_ref<const std::string&>())
                                : std::string_view();
    while (kept.starts_with('/')) kept.remove_prefix(1);
    while (kept.ends_with('/')) kept.remove_suffix(1);
    std::string out(kept);
    if (!out.empty()) out += '/';
    return out + fmt::format("StorageLens/{}/{}/metrics.csv", id, date);
}

std::string metrics_csv(const Measurement& measurement) {
    // The header names the columns in the order of the format arguments below; change both
    // together.
    std::string out =
        "Bucket,Region,CurrentVersionObjectCount,CurrentVersionStorageBytes,"
        "NonCurrentVersionObjectCount,NonCurrentVersionStorageBytes,DeleteMarkerObjectCount\n";
    for (const auto& bucket : measurement.buckets) {
        out += fmt::format("{},{},{},{},{},{},{}\n", bucket.bucket, bucket.region,
                           bucket.current_objects, bucket.current_bytes, bucket.noncurrent_objects,
                           bucket.noncurrent_bytes, bucket.delete_markers);
    }
    return out;
}

std::string groups_csv(const Measurement& measurement) {
    std::string out = "Group,CurrentVersionObjectCount,CurrentVersionStorageBytes\n";
    for (const auto& group : measurement.groups) {
        out += fmt::format("{},{},{}\n", group.name, group.objects, group.bytes);
    }
    return out;
}

std::size_t publish_lens(ControlComponents& control, const ObjectDelivery& delivery) {
    // Taken once, so a pass that runs over midnight keeps to one day in its keys, receipts and
    // marks.
    const auto date = export_date(control.clock().now());
    std::size_t exported = 0;
    std::optional<AwsError> first;
    // The snapshot is released once the list is built; the records in it live on through their own
    // pointers.
    for (const auto& due : exporting(*control.snapshot())) {
        // A record that was not exported yet has no date here, and null differs from any date.
        if (member(*due.record, "last_export") == date) continue;
        try {
            export_one(control, delivery, due, date);
            ++exported;
        } catch (const AwsError& error) {
            // This configuration stays due; the others are not held back by it. The first
            // error goes to the caller, the later ones are logged here.
            if (first) {
                spdlog::warn("Storage Lens export of {} failed: {}", due.key, error.to_string());
            } else {
                first = error;
            }
        }
    }
    // With an error the count is not answered, though the configurations that succeeded are
    // exported and marked.
    if (first) throw *first;
    return exported;
}

}  // namespace quoravin::services::s3control::lens

namespace quoravin::services::s3control {}  // namespace quoravin::services::s3control
