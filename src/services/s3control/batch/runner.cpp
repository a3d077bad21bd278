// The Batch Operations runner: one pass over the runnable jobs, their tasks run off the state
// lock, every outcome committed at once as that one result with its counters and status, and
// each finished job's report written and the job completed.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "models/csv_field.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/s3control/arns.hpp"
#include "services/invocation/batch_objects.hpp"
#include "services/s3control/batch/task_operations.hpp"
#include "services/s3control/jobs/component.hpp"
#include "services/s3control/jobs/jobs.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/shared.hpp"

namespace quoravin::services::s3control {

using models::error::AwsError;
using nlohmann::json;

namespace {

// The order key of a job: a non-negative integer Priority first (higher first), then JobId.
using Order = std::tuple<bool, std::int64_t, std::string>;

// The tuple sorts ascending, so the leading false puts valid priorities ahead of the rest, and
// negating the number turns "higher first" into "smaller first": priorities 10 and 5 become -10
// and -5, and 10 runs first. A missing, non-integer or negative Priority gets true and 0, so such
// jobs come last, ordered by JobId alone.
Order order_of(const std::string& id, const json& record) {
    const auto priority = record.find("Priority");
    if (priority != record.end() && priority->is_number_integer() &&
        priority->get<std::int64_t>() >= 0) {
        return {false, -priority->get<std::int64_t>(), id};
    }
    return {true, 0, id};
}

// Tests the type before reading the number, so a text or missing counter gives false instead of a
// JSON type exception. record_outcome relies on this check when it adds one to a counter.
bool counter(const json& progress, const char* member) {
    const auto found = progress.find(member);
    return found != progress.end() && found->is_number_integer() && found->get<std::int64_t>() >= 0;
}

// The job's record as the runner needs it: a JobId text equal to its key, an Operation of one
// member and both counters. Logs and throws for a record that breaks them.
void check_record(const std::string& id, const json& record) {
    const auto job_id = record.find("JobId");
    const auto operation = record.find("Operation");
    const auto progress = record.find("ProgressSummary");
    // The order of the tests matters: each iterator is compared with end() before it is
    // dereferenced, and the counters are looked up only once ProgressSummary is known to be an
    // object.
    if (job_id != record.end() && job_id->is_string() && *job_id == id &&
        operation != record.end() && operation->is_object() && operation->size() == 1 &&
        progress != record.end() && progress->is_object() &&
        counter(*progress, "NumberOfTasksSucceeded") && counter(*progress, "NumberOfTasksFailed")) {
        return;
    }
    // process() calls this outside its per-job handlers, so the throw leaves the whole pass and
    // jobs later in the order are not reached.
    spdlog::error("S3 batch job {} has an unreadable record; the pass stops", id);
    throw AwsError::internal("S3 batch job record is invalid");
}

// Returns a reference into `record`, or to one static empty object when the member is missing or
// not an object. The caller must keep `record` alive while it uses the result.
const json& member_or_empty(const json& record, const char* member) {
    static const json kEmpty = json::object();
    const auto found = record.find(member);
    return found != record.end() && found->is_object() ? *found : kEmpty;
}

// "<prefix>/job-<id>/results.csv", every trailing "/" of the prefix removed, or
// "job-<id>/results.csv" for an empty prefix.
std::string report_key(const json& report, const std::string& id) {
    const auto found = report.find("Prefix");
    std::string prefix =
        found != report.end() && found->is_string() ? found->get<std::string>() : std::string();
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    const std::string name = "job-" + id + "/results.csv";
    return prefix.empty() ? name : prefix + "/" + name;
}

// Row i joins task i with result i, so the two lists must stay parallel. The loop is bounded by
// the results, not the tasks, and a job without results gives the header line alone.
std::string report_body(const jobs::JobLists& lists, bool failed_only) {
    std::string body = "Bucket,Key,VersionId,Status,ErrorCode\n";
    for (std::size_t i = 0; i < lists.result_count(); ++i) {
        const auto& task = (*lists.tasks)[i];
        const auto& result = (*lists.results)[i];
        if (failed_only && result.success) continue;
        body += models::csv_field(task.bucket);
        body += ',';
        body += models::csv_field(task.key);
        body += ',';
        // A task without a version leaves an empty VersionId field, so the columns stay aligned.
        body += models::csv_field(task.version.value_or(""));
        body += result.success ? ",Succeeded," : ",Failed,";
        body += models::csv_field(result.code);
        body += '\n';
    }
    return body;
}

}  // namespace

namespace {

// What tasks of this service ask of the authorizer, S3 and the clock.
jobs::TaskServices task_services(const jobs::BatchJobs& batch, const clock::Clock& clock,
                                 const invocation::BatchObjects* objects) {
    // The functions below hold `batch` by reference and the struct keeps a pointer to `clock`, so
    // the result must not outlive either of them.
    jobs::TaskServices services;
    services.require = [&batch](const std::string& role, std::string_view action,
                                const std::string& resource) {
        batch.authorize(role, action, resource);
    };
    services.require_version = [&batch](const std::string& role, std::string_view action,
                                        const std::string& resource,
                                        const std::optional<std::string>& version) {
        batch.provider()->require_version(role, action, resource, version);
    };
    services.invoke_lambda = [&batch](const std::string& role, const std::string& function,
                                      const json& payload) {
        return batch.provider()->invoke_lambda(role, function, payload);
    };
    services.read = [&batch](const std::string& bucket, const std::string& key,
                             const std::optional<std::string>& version, const std::string& role) {
        return batch.read(bucket, key, version, role);
    };
    services.tags = [](const json& tag_set) {
        std::vector<models::s3::Tag> tags;
        for (auto& [key, value] : jobs::tags(tag_set)) {
            tags.push_back({std::move(key), std::move(value)});
        }
        return tags;
    };
    services.bucket_arn = [](const std::string& arn) { return jobs::bucket_arn(arn); };
    // May be null when the store could not be had at the start of the pass; process() sets it
    // again before it runs a task.
    services.objects = objects;
    services.clock = &clock;
    return services;
}

}  // namespace

namespace {

void record_outcome(Shared& control, const std::string& id, std::size_t index,
                    models::s3control::JobResult result) {
    // The task ran without the state lock, so the job is looked up again inside the transaction
    // and the new record is built from that state, not from the snapshot the task started with.
    control.transact([&](Shared::Transaction& change, const Book&) {
        const auto job = jobs::find_job(change.state(), id);
        if (!job) throw no_such_job();
        // Results are appended in task order: the outcome of task 3 fits only while exactly 3
        // results are stored. Any other count means the list moved on meanwhile, and storing would
        // pair the result with the wrong task.
        if (job->lists.result_count() != index) {
            throw AwsError::internal("S3 batch job changed during its task");
        }
        json record = job->value();
        // A reference into `record`, so the record may be moved away only after the counter and
        // the status are set.
        json& progress = record["ProgressSummary"];
        const char* counter_name =
            result.success ? "NumberOfTasksSucceeded" : "NumberOfTasksFailed";
        progress[counter_name] = progress[counter_name].get<std::int64_t>() + 1;
        // Only Ready turns into Active. A job paused while its task ran still gets the outcome but
        // keeps its own status, so the pause is not undone.
        if (job->status() == jobs::kReady) record["Status"] = std::string(jobs::kActive);
        change.put_outcome(id, index, std::move(result),
                           models::s3control::record(std::move(record)));
        return json();
    });
}

// Writes the report first and changes the status last. An exception on the way leaves the status
// and the results as they were, so a later pass tries just the completion again.
void complete_job(const jobs::BatchJobs& batch, Shared& control, const std::string& id,
                  const jobs::Job& job, const invocation::BatchObjects* objects) {
    const json& record = job.value();
    const json& report = member_or_empty(record, "Report");
    if (const auto enabled = report.find("Enabled");
        enabled != report.end() && enabled->is_boolean() && enabled->get<bool>()) {
        const std::string role = text(record, "RoleArn");
        const std::string bucket = jobs::bucket_arn(text(report, "Bucket"));
        const std::string key = report_key(report, id);
        // Asked with the job's own role and the final key, before anything is written to the
        // report bucket.
        batch.authorize(role, "s3:PutObject", models::s3control::object_arn(bucket, key));
        const auto scope = report.find("ReportScope");
        const bool failed_only = scope != report.end() && *scope == "FailedTasksOnly";
        if (!objects) throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
        const std::string receipt = id + ":report";
        // The receipt marks a report already written. If the status change below failed after the
        // copy, the next pass finds the receipt and goes straight to completing the job.
        if (!objects->has_receipt(bucket, receipt)) {
            models::s3::Object source;
            source.headers.emplace("content-type", "text/csv");
            models::caller::Caller caller;
            caller.arn = role;
            objects->copy(bucket, key, report_body(job.lists, failed_only), source, caller, receipt,
                          {});
        }
    }
    const auto now = control.clock().now();
    control.transact([&](Shared::Transaction& change, const Book&) {
        const auto current = jobs::find_job(change.state(), id);
        if (!current) throw no_such_job();
        const std::string status = current->status();
        // The status is read again because it may have changed while the report was written; a job
        // that is no longer Ready or Active is left alone. Ready is accepted since a job without
        // tasks never becomes Active.
        if (status != jobs::kReady && status != jobs::kActive) return json();
        json changed = current->value();
        changed["Status"] = std::string(jobs::kComplete);
        changed["TerminationDate"] =
            models::date_time::rfc3339(now, models::date_time::Zone::Numeric);
        change.put(Member::jobs, id, models::s3control::record(std::move(changed)));
        return json();
    });
}

}  // namespace

// Runs at most `limit` tasks across all jobs and returns how many ran. Completing a job does not
// count against the limit.
std::size_t jobs::BatchJobs::process(std::size_t limit) {
    auto& control = state_;
    // Held for the whole pass, so two passes cannot run the same task side by side.
    std::unique_lock runner(runner_lock_);
    std::vector<Order> order;
    {
        // The block drops this snapshot once the order is built; every later step reads a fresh
        // one.
        const Snapshot state = control.snapshot();
        for (const auto& [id, record] : (*state)[Member::jobs]) {
            if (record) order.push_back(order_of(id, *record));
        }
    }
    std::sort(order.begin(), order.end());

    const invocation::BatchObjects* objects = nullptr;
    // A missing store does not end the pass: jobs whose tasks are done and that want no report can
    // still complete. It is asked for again before a task runs.
    try {
        objects = &store();
    } catch (const AwsError&) {
    }
    jobs::TaskServices services = task_services(*this, control.clock(), objects);
    std::size_t count = 0;
    std::optional<AwsError> first_error;
    const auto finish = [&] {
        // A failed completion is reported only after the other jobs had their turn, and then the
        // exception takes the place of the count.
        if (first_error) throw *first_error;
        return count;
    };
    for (const auto& [unordered, priority, id] : order) {
        const std::string job_id = id;
        while (true) {
            // Read again for each task, so a job paused or removed during the pass stops before
            // its next task, and the result just committed moves next_task() on.
            const auto job = jobs::find_job(*control.snapshot(), job_id);
            if (!job) break;
            const std::string status = job->status();
            if (status != jobs::kReady && status != jobs::kActive) break;
            check_record(job_id, job->value());
            const jobs::JobTask* next = job->lists.next_task();
            // Tested before the limit: with a limit of 100 and 100 tasks, the turn after the last
            // task completes the job in the same pass.
            if (!next) {
                try {
                    complete_job(*this, control, job_id, *job, objects);
                } catch (const AwsError& error) {
                    spdlog::warn("S3 batch job {} stays active: {}", job_id, error.to_string());
                    if (!first_error) first_error = error;
                }
                break;
            }
            if (count >= limit) return finish();

            const std::size_t index = job->lists.result_count();
            models::s3control::JobResult result;
            try {
                jobs::Task task;
                task.role = text(job->value(), "RoleArn");
                task.bucket = next->bucket;
                task.key = next->key;
                task.version = next->version;
                task.index = index;
                task.job_id = job_id;
                task.operation = &job->value().at("Operation");
                // Thrown inside the try, so a task without a bucket or key becomes a failed result
                // and the job goes on.
                if (task.bucket.empty()) throw AwsError("InvalidRequest", "Missing bucket", 400);
                if (task.key.empty()) throw AwsError("InvalidRequest", "Missing key", 400);
                if (!objects) {
                    objects = &store();
                    services.objects = objects;
                }
                jobs::run_task(services, task);
                result.success = true;
            } catch (const AwsError& error) {
                // Only AwsError counts as a task's failure, and its code becomes the report's
                // ErrorCode. Any other exception leaves process() with no outcome stored, so the
                // same task is next again.
                result.success = false;
                result.code = error.code;
            }
            // Outside the try, so a commit that fails ends the pass rather than being taken for a
            // task failure.
            record_outcome(control, job_id, index, std::move(result));
            ++count;
        }
    }
    return finish();
}

}  // namespace quoravin::services::s3control
