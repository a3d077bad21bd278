/*
 * Carries out one export and records how it ended. run picks completed, which renders the records
 * and writes the objects, or failed; each returns a copy of the job's description with the closing
 * fields set, and run hands that copy to the ledger. A failed write leaves completed as an
 * exception, so the objects after it are not attempted.
 */
#include "services/dynamodb/exports/job.hpp"

#include <spdlog/spdlog.h>

#include "models/error.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports {

using models::dynamodb::exports::ExportCompletion;

// Returns a reference into the description, valid only as long as that description lives.
const std::string& export_table_arn(const ExportDescription& description) { return description.table_arn; }

namespace {

ExportDescription completed(const ExportJob& job) {
    const std::string& bucket = job.description.destination.s3_bucket;
    const auto put = [&](files::ExportObject object) { job.writer->put(bucket, object.key, std::move(object.body)); };
    put({job.folder.key("_started"), ""});
    auto data = job.folder.data(job.records, job.description.export_format, job.data_name);
    std::uint64_t item_count = 0;
    for (const auto& file : data) item_count += file.item_count;
    // Has to come before the loop below, which moves the bodies out of data.
    auto manifest = job.folder.files_manifest(data);
    for (auto& file : data) put({file.key, std::move(file.body)});
    for (auto& object : manifest) put(std::move(object));
    // Read once, so the summary manifest and the settled description carry the same end time.
    const auto end = job.clock->now();
    auto summary = job.folder.summary_manifest(job.description, end, item_count, job.billed_size);
    // Copied first, because the next loop moves the objects away.
    const std::string summary_key = summary.front().key;
    for (auto& object : summary) put(std::move(object));

    ExportDescription settled = job.description;
    settled.export_status = ExportStatus::COMPLETED;
    settled.end_time = end;
    settled.completion = ExportCompletion{summary_key, item_count, job.billed_size};
    return settled;
}

ExportDescription failed(const ExportJob& job, JobFailure failure) {
    ExportDescription settled = job.description;
    settled.export_status = ExportStatus::FAILED;
    settled.end_time = job.clock->now();
    settled.failure = std::move(failure);
    return settled;
}

}  // namespace

void run(ExportJob job) {
    ExportDescription settled;
    if (job.refused) {
        settled = failed(job, *job.refused);
    } else {
        try {
            settled = completed(job);
        } catch (const AwsError& error) {
            settled = failed(job, {error.code, error.message});
        } catch (const std::exception& error) {
            // The detail goes to the log only; the job shows a general message.
            spdlog::error("DynamoDB export {} failed: {}", job.description.export_arn, error.what());
            settled = failed(job, {"InternalFailure", "The export could not be written"});
        }
    }
    // Refused, failed and completed jobs all meet here, outside the try, so the entry is replaced
    // once.
    job.ledger->settle(job.description.export_arn, std::move(settled));
}

}  // namespace quoravin::services::dynamodb::exports
