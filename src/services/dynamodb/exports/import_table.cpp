// Imports of the DynamoDB jobs component: ImportTable, DescribeImport and ListImports. The source
// is read and the table created during the request; a background task settles the job.
#include <fmt/format.h>

#include "models/aws/arn.hpp"
#include "models/dynamodb/arns.hpp"
#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/exports.hpp"
#include "models/error.hpp"
#include "models/iam/acting.hpp"
#include "models/logs/arns.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/exports/component.hpp"
#include "services/dynamodb/exports/import_job.hpp"
#include "services/dynamodb/imports/source.hpp"
#include "services/dynamodb/table_rules/table_rules.hpp"

namespace quoravin::services::dynamodb {

namespace import_records = models::dynamodb::imports;
namespace job_errors = models::dynamodb::messages::exports;
using import_records::ImportDescription;

namespace {

// The import's reader as the caller: S3's reader acts with S3's own authority, so each object is
// first put to the caller's s3:GetObject on its own key, a refusal being S3's "AccessDenied".
class CallerReader final : public invocation::ObjectReader {
  public:
    // Keeps references only, so both arguments must outlive the reader; import_table makes it as a
    // temporary for a single read.
    CallerReader(const invocation::ObjectReader& inner, const CallerRights& access)
        : inner_(inner), access_(access) {}

    // The right is checked before the fetch, so a refused object is never requested from the inner
    // reader. An AwsError that leaves the read becomes the job's failure in import_table.
    std::string get(std::string_view bucket, std::string_view key) const override {
        if (!access_(reading, models::aws::arn_of("s3", "", "",
                                                  std::string(bucket) + "/" + std::string(key))))
            throw AwsError("AccessDenied", "Access Denied", 403);
        return inner_.get(bucket, key);
    }
    // No check here, because import_table asks for s3:ListBucket once, before it builds this
    // reader.
    std::vector<std::string> keys(std::string_view bucket, std::string_view prefix) const override {
        return inner_.keys(bucket, prefix);
    }

  private:
    static constexpr const auto& reading =
        models::iam::acting::site("dynamodb", "ImportTable", "s3:GetObject");
    const invocation::ObjectReader& inner_;
    const CallerRights& access_;
};

}  // namespace

// Returns a reference into the description, valid only as long as that description lives.
const std::string& imports::import_table_arn(const ImportDescription& description) {
    return description.table_arn;
}

// Works on a copy and replaces the ledger's entry in one step, so no half-settled description is
// stored. The end time is when this runs, not when the request was answered.
void imports::settle(const ImportDescription& description, const Settled& outcome,
                     ImportLedger& ledger, const clock::Clock& clock) {
    ImportDescription settled = description;
    settled.end_time = clock.now();
    if (const auto* completed = std::get_if<Completed>(&outcome)) {
        settled.import_status = import_records::ImportStatus::COMPLETED;
        settled.processed_size_bytes = completed->processed_size_bytes;
        settled.processed_item_count = completed->processed_item_count;
        settled.imported_item_count = completed->imported_item_count;
        settled.error_count = completed->error_count;
    } else {
        settled.import_status = import_records::ImportStatus::FAILED;
        settled.failure = std::get<models::dynamodb::exports::JobFailure>(outcome);
        // A failed import names no table, whatever the description held before.
        settled.table_id.reset();
    }
    ledger.settle(description.import_arn, std::move(settled));
}

// Problems with the request itself are thrown and leave no job behind. Once the description is
// built, refused access and AwsErrors from the read become a failed job instead, which the caller
// sees through describe_import.
ImportDescription Jobs::import_table(const Region& region,
                                     const import_records::ImportRequest& request,
                                     const CallerRights& access) {
    if (request.input_format == models::dynamodb::imports::ImportFormat::ION) {
        throw job_errors::import_not_supported("InputFormat", "ION");
    }
    if (request.input_compression_type == import_records::InputCompressionType::ZSTD) {
        throw job_errors::import_not_supported("InputCompressionType", "ZSTD");
    }
    const auto& table = request.table_creation_parameters;
    table_rules::creation(table);
    // A taken name is refused here, before the source is read, so no job is recorded for it.
    if (state_.catalog()->find(region, table.name))
        throw models::dynamodb::messages::table_exists(table.name);
    // Read once, so the time in the import id and the start time agree.
    const auto now = state_.clock()->now();
    const auto table_arn = models::dynamodb::table_arn(region.name(), state_.account(), table.name);
    // Padding the milliseconds to 13 digits makes ids sort by creation time as plain text; the
    // suffix follows the time.
    const auto import_id =
        fmt::format("{:013}-{}", clock::millis(now), state_.backups().job_suffix());

    ImportDescription description;
    description.import_arn = table_arn + "/import/" + import_id;
    // The outcome is already known when this call returns, yet the answer says IN_PROGRESS; only
    // the background task changes the ledger's entry.
    description.import_status = import_records::ImportStatus::IN_PROGRESS;
    description.table_arn = table_arn;
    description.s3_bucket_source = request.s3_bucket_source;
    description.cloud_watch_log_group_arn =
        models::logs::log_group_arn(region.name(), state_.account(), "/aws-dynamodb/imports:*");
    description.client_token = request.client_token;
    description.input_format = request.input_format;
    description.input_format_options = request.input_format_options;
    description.input_compression_type = request.input_compression_type;
    description.table_creation_parameters = table;
    description.start_time = now;

    // Starts as a Completed with zero counts, so every path must assign it: either a failure is
    // set and `read` stays empty, or `read` is filled and the creation step decides.
    imports::Settled outcome;
    std::optional<imports::source::SourceRead> read;
    const auto& bucket = request.s3_bucket_source.s3_bucket;
    const auto& prefix = request.s3_bucket_source.s3_key_prefix;
    // The source is read with S3's own authority, so the caller must itself be allowed to list
    // the bucket and read under the prefix, and each object it reads is decided for her: one she
    // may not read fails the import before any table is made.
    namespace acting = models::iam::acting;
    if (access &&
        (!access(acting::site("dynamodb", "ImportTable", "s3:ListBucket"),
                 models::aws::arn_of("s3", "", "", bucket)) ||
         !access(acting::site("dynamodb", "ImportTable", "s3:GetObject"),
                 models::aws::arn_of("s3", "", "", bucket + "/" + prefix.value_or("") + "*")))) {
        outcome = models::dynamodb::exports::JobFailure{"AccessDenied", "Access Denied"};
    } else if (!state_.objects().reader) {
        // A missing reader fails the job, not the request.
        outcome = models::dynamodb::exports::JobFailure{"InternalFailure", "S3 is not available"};
    } else {
        try {
            // The wrapper calls `access` without testing it, so it is used only when there is
            // something to call.
            if (access) {
                read =
                    imports::source::read(CallerReader(*state_.objects().reader, access), request);
            } else {
                read = imports::source::read(*state_.objects().reader, request);
            }
        } catch (const AwsError& error) {
            outcome = models::dynamodb::exports::JobFailure{error.code, error.message};
        }
    }
    if (read) {
        // An error rethrown from here leaves before the ledger entry is added, so that request
        // fails without a job.
        try {
            auto created = create_table_with_items(region, table, read->items);
            description.table_id = created.description.id;
            // Rejected items move from the imported count to the errors: 10 items read, 2 rejected
            // and 3 invalid records give 8 imported and 5 errors.
            outcome = imports::Completed{read->processed_size_bytes, read->processed_item_count,
                                         read->items.size() - created.rejected,
                                         read->invalid_records + created.rejected};
        } catch (const AwsError& error) {
            // Items past the service's byte bound: the import fails and leaves no table.
            if (error.code != "RequestLimitExceeded") throw;
            outcome = models::dynamodb::exports::JobFailure{error.code, error.message};
        }
    }
    // The entry must be in the ledger before the task is queued, because settling replaces it by
    // its ARN and could otherwise run first.
    import_ledger_->add(region.name(), description.import_arn, description);
    // The description is passed as a copy because it is still returned below; the outcome is not
    // needed again and is moved.
    settle_import_later(description, std::move(outcome));
    return description;
}

// The task owns the description and outcome and holds its own copies of the ledger and clock
// handles. It does not capture `this`, so it does not reach back into the Jobs object.
void Jobs::settle_import_later(ImportDescription description, imports::Settled outcome) const {
    state_.background()->submit_correlated(
        [description = std::move(description), outcome = std::move(outcome),
         ledger = import_ledger_,
         clock = state_.clock()] { imports::settle(description, outcome, *ledger, *clock); });
}

// Looks up by region as well as ARN, and an import that is not found becomes an error, not an
// empty answer. Until the background task has run, the description still says IN_PROGRESS.
ImportDescription Jobs::describe_import(const Region& region, const std::string& arn) const {
    auto found = import_ledger_->find(region.name(), arn);
    if (!found) throw job_errors::import_not_found(arn);
    return std::move(*found);
}

// Filtering and paging are left to the ledger, which gets the table ARN of each import through
// import_table_arn.
models::dynamodb::exports::JobPage<ImportDescription> Jobs::list_imports(
    const Region& region, const models::dynamodb::exports::ListJobs& request) const {
    return import_ledger_->page(region.name(), request);
}

}  // namespace quoravin::services::dynamodb
