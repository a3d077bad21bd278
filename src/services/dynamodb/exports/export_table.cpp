// Exports of the DynamoDB jobs component: ExportTableToPointInTime, DescribeExport and ListExports.
// The records are fixed at request time; the background task writes the objects.
#include <fmt/format.h>

#include "models/aws/arn.hpp"
#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/exports.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/exports/component.hpp"
#include "services/dynamodb/exports/job.hpp"
#include "services/dynamodb/exports/scope.hpp"
#include "services/dynamodb/journal/journal.hpp"
#include "models/iam/acting.hpp"

namespace quoravin::services::dynamodb {

namespace export_records = models::dynamodb::exports;
namespace export_errors = models::dynamodb::messages::exports;
using export_records::ExportDescription;
using export_records::ExportViewType;
using exports::lines::ExportRecord;
using exports::lines::ItemPointer;

namespace {

// The item of a stored item, sharing its ownership.
ItemPointer shared_item(const models::dynamodb::StoredItemPtr& stored) {
    if (!stored) return nullptr;
    // Points at the item inside the stored one while holding a share of the whole, so the item is
    // not copied and lives at least as long as the record.
    return ItemPointer(stored, &stored->item);
}

// The billed size of one record: its item, or for a change its new image, else its old one.
std::uint64_t billed_bytes(const models::dynamodb::StoredItemPtr& first,
                           const models::dynamodb::StoredItemPtr& second = nullptr) {
    if (first) return first->bytes;
    // A change with neither image counts as 0 bytes.
    return second ? second->bytes : 0;
}

std::int64_t micros(journal::Time at) {
    // Anything finer than a microsecond is dropped: 1,234,567 ns gives 1234.
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

// Whether the caller may put the folder's objects: s3:PutObject on the folder and on every key
// the export writes into it.
bool caller_may_write(const CallerRights& access, const std::string& bucket,
                      const exports::files::ExportFolder& folder,
                      export_records::ExportFormat format, bool no_records,
                      std::string_view data_name) {
    // Ends in a slash so that a key can be appended directly, as in arn:aws:s3:::exp/ followed by
    // the key.
    const std::string bucket_arn = models::aws::arn_of("s3", "", "", bucket + "/");
    constexpr const auto& writing =
        models::iam::acting::site("dynamodb", "ExportTableToPointInTime", "s3:PutObject");
    if (!access(writing, bucket_arn + folder.prefix() + "/*")) return false;
    // These must be the keys the task will write, so the call needs the final data name and
    // whether there are records at all: an empty export has no data file.
    for (const auto& key : folder.keys(!no_records, format, data_name)) {
        if (!access(writing, bucket_arn + key)) return false;
    }
    return true;
}

}  // namespace

// Both scopes end in one list of records and a billed total but draw on different sources: a full
// export walks the table's view at one instant, an incremental one reads the journal of changes.
exports::ExportRecords Jobs::export_records(const Region& region, const TableRef& table,
                                            const TableDescription& description,
                                            const export_records::ExportScope& scope,
                                            journal::Time earliest) const {
    exports::ExportRecords out;
    if (const auto* full = std::get_if<export_records::FullScope>(&scope)) {
        auto [source, items] =
            state_.backups().point_in_time_view(region, table, full->export_time);
        out.records.reserve(items.item_count());
        for (const auto& [partition, held] : items.partitions()) {
            for (const auto& [key, stored] : held.items) {
                out.records.push_back({exports::lines::FullRecord{shared_item(stored)}});
                out.billed_size += billed_bytes(stored);
            }
        }
        return out;
    }
    const auto& incremental = std::get<export_records::IncrementalScope>(scope);
    // Both bounds move back by one nanosecond, so a change stamped exactly from_time lies after
    // the start and one stamped exactly to_time lies after the end. The start is also held to the
    // recovery window, so it never falls before earliest.
    const auto start = (std::max)(incremental.from_time - std::chrono::nanoseconds(1), earliest);
    const auto end = incremental.to_time - std::chrono::nanoseconds(1);
    const bool old_images = incremental.view_type == ExportViewType::NEW_AND_OLD_IMAGES;
    state_.backups().point_in_time_changes(
        region, table, [&](const journal::Journal& journal, journal::Time, journal::Time) {
            for (const auto& change : journal.changes(start, end)) {
                exports::lines::ChangeRecord record;
                // The keys go into every change record: a deletion has no new image, and without
                // old images nothing else would tell which item it was.
                record.keys = change.key.item(description.key_schema);
                record.new_image = shared_item(change.new_item);
                if (old_images) record.old_image = shared_item(change.old_item);
                record.write_time_micros = micros(change.at);
                out.records.push_back({std::move(record)});
                // The old image counts here even when the view leaves it out, so a deletion is
                // billed at the size of the removed item in both views.
                out.billed_size += billed_bytes(change.new_item, change.old_item);
            }
        });
    return out;
}

ExportDescription Jobs::export_table_to_point_in_time(const Region& region,
                                                      const export_records::ExportRequest& request,
                                                      const CallerRights& access) {
    // One reading of the clock serves the scope, the window check, the start time and the export
    // ID, so they cannot disagree.
    const auto now = state_.clock()->now();
    const auto scope = exports::scope::requested(request, now);
    const auto recovery = state_.backups().continuous_backups(region, request.table);
    // Has to come before the uses of recovery.earliest below, which is empty while recovery is
    // off.
    if (!recovery.earliest) throw export_errors::export_without_recovery(request.table.table());
    exports::scope::within(scope, *recovery.earliest, now);

    const auto* arn = request.table.arn();
    // An ARN from another region leaves this null and ends as table not found, just like an
    // unknown name. A plain name is looked up in the request's region.
    SharedTable found;
    if (arn == nullptr || arn->region == region)
        found = state_.catalog()->find(region, request.table.table());
    if (!found) throw models::dynamodb::messages::table_not_found(request.table.table());
    // A copy, so that everything below works from one state of the table.
    const TableDescription table = found->read()->description;

    auto records = export_records(region, request.table, table, scope, *recovery.earliest);
    // Milliseconds are padded to 13 digits so that IDs sort by time as text: 5 ms would give
    // 0000000000005 before the dash.
    const auto export_id =
        fmt::format("{:013}-{}", clock::millis(now), state_.backups().job_suffix());
    exports::files::ExportFolder folder(request.destination.s3_prefix, export_id);

    ExportDescription description;
    description.export_arn = table.arn + "/export/" + export_id;
    description.export_status = export_records::ExportStatus::IN_PROGRESS;
    description.start_time = now;
    description.table_arn = table.arn;
    description.table_id = table.id;
    description.scope = scope;
    description.client_token = request.client_token;
    description.destination = request.destination;
    description.export_format = request.export_format.value_or(export_records::ExportFormat::DYNAMODB_JSON);

    // The data name is drawn here and not in the task, because the access check below asks about
    // that exact key. Reading billed_size after the move is fine, since the move takes only the
    // record list.
    exports::ExportJob job{description,
                           folder,
                           std::move(records.records),
                           exports::files::data_name(state_.ids()->uuid()),
                           records.billed_size,
                           std::nullopt,
                           state_.objects().writer,
                           export_ledger_,
                           state_.clock()};
    // The caller must itself be allowed to write into the folder and each object the task will
    // write there (decided now, while her request is at hand): the service writes with S3's own
    // authority.
    if (access &&
        !caller_may_write(access, request.destination.s3_bucket, folder,
                          job.description.export_format, job.records.empty(), job.data_name)) {
        // The refusal is stored and not thrown, so the caller still gets an export ARN and learns
        // of the failure through describe_export. An empty access skips the check altogether.
        job.refused = export_records::JobFailure{"AccessDenied", "Access Denied"};
    }
    // Set last, so a missing writer replaces an access refusal.
    if (!job.writer) job.refused = export_records::JobFailure{"InternalFailure", "S3 is not available"};
    // The entry must be in the ledger before the task starts, since the task settles the job
    // there. It goes in as IN_PROGRESS even when the job is already refused.
    export_ledger_->add(std::string(region.name()), description.export_arn, description);
    start_export(std::move(job));
    return description;
}

void Jobs::start_export(exports::ExportJob job) const {
    // The lambda is mutable so that the job, with all its records, can be moved out instead of
    // copied; the task can therefore run only once.
    state_.background()->submit_correlated(
        [job = std::move(job)]() mutable { exports::run(std::move(job)); });
}

ExportDescription Jobs::describe_export(const Region& region, const std::string& arn) const {
    auto found = export_ledger_->find(region.name(), arn);
    if (!found) throw export_errors::export_not_found(arn);
    return std::move(*found);
}

export_records::JobPage<ExportDescription> Jobs::list_exports(
    const Region& region, const export_records::ListJobs& request) const {
    return export_ledger_->page(region.name(), request);
}

}  // namespace quoravin::services::dynamodb
