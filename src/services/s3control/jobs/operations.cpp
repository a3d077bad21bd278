// The job API of S3 Control: CreateJob (its checks, the manifest intake, the record) and the
// seven operations on stored jobs, and the batch helpers it shares with the runner.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "clients/objects/object_store.hpp"
#include "models/aws/paging.hpp"
#include "models/caller.hpp"
#include "models/date_time.hpp"
#include "models/json/members.hpp"
#include "models/json_equal.hpp"
#include "models/s3control/arns.hpp"
#include "models/s3control/job_records.hpp"
#include "services/invocation/batch_objects.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/jobs/component.hpp"
#include "services/s3control/jobs/jobs.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control {

using json = nlohmann::json;

namespace {

// Lengths are compared with `>`, so a token of 64 bytes passes and one of 65 is refused.
constexpr std::size_t kMaxToken = 64;
constexpr std::size_t kMaxJobs = 1000;
// Rows one manifest may hold: manifest_tasks takes 1 to 10000 and refuses 0 as well as 10001.
constexpr std::size_t kMaxManifestRecords = 10000;
// 64 MiB, or 67,108,864 bytes. BatchJobs::read keeps a whole object in one string, and this bounds
// that memory; an object of exactly this size still passes.
constexpr std::uint64_t kMaxBatchObject = 64ULL * 1024 * 1024;
constexpr std::string_view kManifestFormat = "S3BatchOperations_CSV_20180820";

// Answers a reference either way: into `object`, or to one shared null. A reference into `object`
// dies with it, so the caller keeps the object alive or copies the value. A missing member
// compares unequal to any string, which lets callers test presence and value in one step.
const json& value_of(const json& object, std::string_view name) {
    static const json null_value;
    const json* found = models::json::member_of(object, name);
    return found != nullptr ? *found : null_value;
}

// The first job (JobId order) of `region` created with `token`.
const json* job_with_token(const ControlState& state, const std::string& region,
                           const std::string& token) {
    // Points into a record that `state` holds, so the answer is good for as long as the caller
    // keeps that state.
    const json* out = nullptr;
    state[Member::jobs].for_each([&](const std::string&, const Record& record) {
        // The callback has no way to end the walk, so after the first hit the remaining records
        // are passed over here.
        if (out != nullptr || !record || !record->is_object()) return;
        if (value_of(*record, "token") == token && value_of(*record, "region") == region) {
            out = record.get();
        }
    });
    return out;
}

// A replay's answer: the job's id when it was created from a request equal to `input`'s.
std::optional<json> replayed(const json* job, const CreateJob& input) {
    if (job == nullptr) return std::nullopt;
    // A token alone does not make a replay: the stored request has to equal the new one. The same
    // token with a changed request gets the 409, and the client is not handed the id of a job it
    // did not ask for.
    if (!models::json_equal(value_of(*job, "request"), input.request)) {
        throw AwsError("IdempotencyException", "Token reused with different parameters", 409);
    }
    return json{{"JobId", value_of(*job, "JobId")}};
}

// The bucket of a manifest field: a bucket ARN's name, else the field.
std::string manifest_bucket(const std::string& field) {
    // With the prefix "arn:aws:s3:::", the field "arn:aws:s3:::b1" gives "b1"; a plain "b1" comes
    // back as it is.
    if (const auto prefix = models::s3control::bucket_arn_prefix();
        field.size() >= prefix.size() && field.starts_with(prefix)) {
        return field.substr(prefix.size());
    }
    return field;
}

// The job of `region` under `id` in `state`.
jobs::Job job_in(const ControlState& state, const std::string& id, const std::string& region) {
    auto job = jobs::find_job(state, id);
    // A job of another region is refused in the same way as an unknown id, so the answer does not
    // tell that the id exists elsewhere.
    if (!job || value_of(job->value(), "region") != region) throw no_such_job();
    return *std::move(job);
}

}  // namespace

namespace jobs {

// No lock guards `store_`, so it has to be in place before other threads call store(); the
// authorizer, in contrast, may be swapped at run time.
void BatchJobs::install_store(std::shared_ptr<const invocation::BatchObjects> objects) {
    store_ = std::move(objects);
}

const invocation::BatchObjects& BatchJobs::store() const {
    // Until a store is installed, each batch access is answered as a missing bucket.
    if (!store_) throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    return *store_;
}

void BatchJobs::set_authorizer(std::shared_ptr<const BatchAuthorizer> authorizer) {
    const std::lock_guard lock(authorizer_mutex_);
    authorizer_ = std::move(authorizer);
}

// Copies the shared pointer under the lock and lets the caller use it after the lock is gone. When
// set_authorizer swaps the authorizer during a check, the copy keeps the old one alive until that
// check is done.
std::shared_ptr<const BatchAuthorizer> BatchJobs::provider() const {
    std::shared_ptr<const BatchAuthorizer> authorizer;
    {
        const std::lock_guard lock(authorizer_mutex_);
        authorizer = authorizer_;
    }
    // Without an authorizer nothing is granted: the request ends in a 501 before any check could
    // be taken as passed.
    if (!authorizer) throw AwsError("NotImplemented", "Batch provider unavailable", 501);
    return authorizer;
}

void BatchJobs::authorize(std::string_view role, std::string_view action,
                          std::string_view resource) const {
    provider()->require(role, action, resource);
}

// Reads one object into memory on behalf of `role`. The metadata comes first because its size
// decides whether the body is opened at all; the same metadata record is then handed to open().
std::string BatchJobs::read(const std::string& bucket, const std::string& key,
                            const std::optional<std::string>& version,
                            const std::string& role) const {
    const auto& objects = store();
    const auto record = objects.metadata(bucket, key, version);
    if (record->size > kMaxBatchObject) throw variant_unavailable();
    models::caller::Caller caller;
    caller.arn = role;
    // open() stands outside the try, so its own refusals reach the caller unchanged. Failures
    // while the body is streaming all become one internal error instead.
    auto reader = objects.open(bucket, key, version, *record, caller);
    std::string out;
    out.reserve(record->size);
    try {
        char buffer[64 * 1024];
        // A read of 0 bytes ends the loop. A body of 100 KiB arrives in pieces of at most 64 KiB,
        // appended in order.
        while (const std::size_t read = reader->read(buffer, sizeof buffer)) {
            out.append(buffer, read);
        }
    } catch (const AwsError&) {
        throw AwsError::internal("Batch object read failed");
    } catch (const std::exception&) {
        throw AwsError::internal("Batch object read failed");
    }
    return out;
}

}  // namespace jobs

namespace {

// Turns the manifest's CSV into one task per row, in row order. The layout, the location, the
// role's permission and the ETag are settled before the body is read. A bad row throws and drops
// the whole list, so create_job does not store part of a manifest.
std::vector<models::s3control::JobTask> manifest_tasks(const ControlComponents& control,
                                                       const json& manifest,
                                                       const std::string& role) {
    const json& layout = value_of(manifest, "Spec");
    if (value_of(layout, "Format") != kManifestFormat) throw variant_unavailable();
    const json& fields = value_of(layout, "Fields");
    if (!fields.is_array()) throw invalid_request("Manifest fields are required");
    // Names and order of the columns both count: ["Key", "Bucket"] is neither of the two accepted
    // layouts and is refused.
    const bool with_version = fields == json{"Bucket", "Key", "VersionId"};
    if (!with_version && fields != json{"Bucket", "Key"}) throw variant_unavailable();
    const json& location = value_of(manifest, "Location");
    const auto [bucket, key] = jobs::object_arn(text(location, "ObjectArn"));
    std::optional<std::string> version;
    // An ObjectVersionId that is missing or not text leaves `version` empty, and the action
    // without a version is then the one checked.
    if (const json* given = models::json::member_of(location, "ObjectVersionId");
        given && given->is_string()) {
        version = given->get<std::string>();
    }
    // Permission is settled before the metadata lookup, so a role without access gets its refusal
    // and no hint of whether the manifest exists.
    control.jobs().provider()->require_version(role,
                                               version ? "s3:GetObjectVersion" : "s3:GetObject",
                                               models::s3control::object_arn(bucket, key), version);
    const auto& objects = control.jobs().store();
    const auto object = objects.metadata(bucket, key, version);
    // The request names the ETag its sender saw. A manifest replaced since then is refused here,
    // before its body is read.
    if (!jobs::etag_matches(text(location, "ETag"), object->etag)) {
        throw invalid_request("Manifest ETag does not match");
    }
    const auto records = jobs::parse_csv(control.jobs().read(bucket, key, version, role));
    // An empty manifest shares the refusal of one that is too long, so a job has at least one
    // task.
    if (records.empty() || records.size() > kMaxManifestRecords) {
        throw invalid_request("Manifest task limit exceeded");
    }
    const std::size_t columns = fields.size();
    std::set<std::string, std::less<>> found_buckets;
    std::vector<models::s3control::JobTask> tasks;
    tasks.reserve(records.size());
    for (const auto& fields_of : records) {
        // A short row has to stop here, because fields_of[1] and, with versions, fields_of[2] are
        // indexed below without a check.
        if (fields_of.size() != columns) throw invalid_request("Manifest column mismatch");
        auto task_bucket = manifest_bucket(fields_of[0]);
        // Each distinct bucket is looked up once per manifest.
        if (!found_buckets.contains(task_bucket)) {
            // The result is dropped: the lookup is made for the refusal it can throw. The name is
            // remembered after it returns, and as a copy, since push_back moves `task_bucket`
            // away.
            objects.bucket(task_bucket);
            found_buckets.insert(task_bucket);
        }
        // Only the key column is decoded; bucket and version id are taken as written. Emptiness is
        // tested on the decoded text, the one that is stored.
        auto task_key = jobs::percent_decode(fields_of[1]);
        if (task_key.empty()) throw invalid_request("Empty object key");
        tasks.push_back({std::move(task_bucket), std::move(task_key),
                         with_version ? std::optional<std::string>(fields_of[2]) : std::nullopt});
    }
    return tasks;
}

// Checks the report settings before a job exists, so that a destination the role cannot write to
// fails the request and not the finished job.
void check_report(const ControlComponents& control, const json& report, const std::string& role) {
    const json& enabled = value_of(report, "Enabled");
    if (!enabled.is_boolean()) throw invalid_request("Report Enabled is required");
    // A disabled report needs no further members, and whatever else it carries is not looked at.
    if (!enabled.get<bool>()) return;
    const auto& scope = value_of(report, "ReportScope");
    if (value_of(report, "Format") != "Report_CSV_20180820" ||
        (scope != "AllTasks" && scope != "FailedTasksOnly")) {
        throw variant_unavailable();
    }
    const auto bucket = jobs::bucket_arn(text(report, "Bucket"));
    control.jobs().store().bucket(bucket);
    // The expected owner is compared with the service's own account when it is text; absent, it
    // asks for no check.
    if (const json& owner = value_of(report, "ExpectedBucketOwner");
        owner.is_string() && owner != control.account()) {
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    // Permission is asked for the whole bucket, "*", not for one report key.
    control.jobs().authorize(role, "s3:PutObject", models::s3control::object_arn(bucket, "*"));
}

json job_descriptor(const json& record) {
    static constexpr std::array<std::string_view, 7> kept = {
        "JobId",        "Description",     "Priority",       "Status",
        "CreationTime", "TerminationDate", "ProgressSummary"};
    json out = json::object();
    for (const auto name : kept) {
        // Members the record lacks are left out of the answer, not sent as null.
        if (const json* value = models::json::member_of(record, name))
            out[std::string(name)] = *value;
    }
    const json& operation = value_of(record, "Operation");
    // The list shows just the operation's name: {"X": {...}} becomes "X". Without exactly one
    // member there is no single name, and the field is left out.
    if (operation.is_object() && operation.size() == 1) out["Operation"] = operation.begin().key();
    return out;
}

}  // namespace

namespace jobs {

namespace {

// Changes the stored job `job_id` names in `region` in one change: `apply` edits its record and
// answers the reply.
json change_job(ControlComponents& control, const Text& job_id, const std::string& region,
                const std::function<json(const std::string& id, const Job& job,
                                         models::s3control::JobRecord& record)>& apply) {
    const auto& id = *job_id;
    return control.transact([&](ControlComponents::Transaction& change, const Book&) -> json {
        // Looked up in the state of the change itself and not in an earlier snapshot, so an edit
        // committed just before this one is kept.
        const auto job = job_in(change.state(), id, region);
        auto record = models::s3control::JobRecord::from_json(job.value());
        if (!record) throw AwsError::internal("S3 batch job record is invalid");
        // `apply` refuses by throwing: put() is then not reached and the stored record stays as it
        // was. It sees the job as stored next to the copy it edits.
        auto reply = apply(id, job, *record);
        change.put(Member::jobs, id, models::s3control::record(std::move(*record).to_json()));
        return reply;
    });
}

// The stored job `job_id` names in `region`, read from a snapshot.
Job read_job(const ControlComponents& control, const Text& job_id, const std::string& region) {
    const auto& id = *job_id;
    const auto state = control.snapshot();
    // The snapshot is let go on return, so the Job handed out has to keep its record alive by
    // itself.
    return job_in(*state, id, region);
}

}  // namespace

// Runs its checks and the slow manifest read without a transaction, then repeats in one short
// transaction what may have changed meanwhile. A refusal at any step leaves nothing stored.
json create_job(ControlComponents& control, const CreateJob& input, const std::string& region) {
    // 1-2: the token, and a replay of an equal request before anything is read.
    const auto& token = *input.client_request_token;
    if (token.size() > kMaxToken) throw invalid_request("Idempotency token is too long");
    {
        const auto state = control.snapshot();
        // A client that retries is answered here without its manifest being read again, even if
        // that manifest has since been deleted.
        if (auto reply = replayed(job_with_token(*state, region, token), input)) return *reply;
    }
    // 3-5: the role, the operation and the variants not served.
    const auto& role = *input.role_arn;
    const auto& operation_member = input.operation;
    // begin() is used below for the operation's name and body, which is valid and unambiguous just
    // when the object has one member.
    if (!operation_member || !operation_member->is_object() || operation_member->size() != 1) {
        throw invalid_request("Exactly one operation is required");
    }
    jobs::validate_operation(operation_member->begin().key(), operation_member->begin().value());
    if (input.manifest_generator) throw variant_unavailable();
    // 6: the manifest, read off the state lock.
    std::vector<models::s3control::JobTask> tasks = manifest_tasks(control, input.manifest, role);
    // 7: the report.
    check_report(control, input.report, role);
    // 8-9: priority and tags (checked as they were decoded).
    const auto priority = *input.priority;
    const json& tag_list = *input.tags;
    // 10: identity and time, outside the lock.
    const auto id = control.ids().uuid();
    const auto created =
        models::date_time::rfc3339(control.clock().now(), models::date_time::Zone::Numeric);
    const auto job_arn = models::s3control::job_arn(region, control.account(), id);
    const bool suspended = input.confirmation_required;
    // Counted before the vector is moved into `lists`; after the move its size would no longer be
    // the number of rows.
    const auto task_count = tasks.size();
    // Tasks and results travel beside the JSON record as shared constant lists, the results empty
    // at first.
    models::s3control::JobLists lists{
        std::make_shared<const std::vector<models::s3control::JobTask>>(std::move(tasks)),
        std::make_shared<const models::s3control::JobResults>()};
    models::s3control::JobRecord typed;
    typed.id = id;
    typed.job_arn = job_arn;
    typed.arn = job_arn;
    typed.region = region;
    typed.token = token;
    typed.request = input.request;
    typed.operation = *operation_member;
    typed.report = input.report;
    typed.role_arn = role;
    typed.priority = priority;
    typed.tags = tag_list;
    typed.creation_time = created;
    typed.description = input.description;
    // A job that needs confirmation starts suspended; update_job_status can later take it to
    // ready.
    typed.status = suspended ? jobs::kSuspended : jobs::kReady;
    typed.progress.total = task_count;
    // Serialised ahead of the transaction, which is left with the two checks and the insert.
    const json record = std::move(typed).to_json();
    // 11: the replay again, the quota of live jobs, the record.
    return control.transact([&](ControlComponents::Transaction& change, const Book& book) -> json {
        // Two requests with one token can both pass the first look while they read their
        // manifests. The later one finds the job of the earlier here and answers its id, so the
        // token yields one job. Standing before the quota, a replay is answered even when the
        // quota is full.
        if (auto reply = replayed(job_with_token(change.state(), region, token), input)) {
            return *reply;
        }
        // With 999 live jobs this one is added as the thousandth; with 1000 it is refused.
        // Counting inside the change keeps concurrent requests from passing the limit together.
        if (book.live_jobs() >= kMaxJobs) {
            throw AwsError("TooManyRequestsException", "Job quota exceeded", 429);
        }
        change.put_job(id, record, lists);
        return json{{"JobId", id}};
    });
}

json list_jobs(ControlComponents& control, const ListJobs& input, const std::string& region) {
    const auto state = control.snapshot();
    const auto& statuses = input.job_statuses;
    // Holds pointers into the snapshot, so `state` has to stay in scope until the descriptors are
    // built.
    std::vector<const json*> matching;
    state->members[static_cast<std::size_t>(Member::jobs)].for_each(
        [&](const std::string&, const Record& record) {
            if (!record || value_of(*record, "region") != region) return;
            if (statuses) {
                const auto& status = value_of(*record, "Status");
                // One equal status is enough. An empty list matches nothing and so lists no job,
                // while an absent list lets jobs of all statuses through.
                if (std::none_of(statuses->begin(), statuses->end(), [&](const json& wanted) {
                        return models::json_equal(wanted, status);
                    })) {
                    return;
                }
            }
            matching.push_back(record.get());
        });
    // The map's keys are the JobIds, so the walk is in JobId order already.
    const auto [offset, limit] = jobs::page(input.page, matching.size());
    // Cuts the last page: with 250 matches, offset 200 and limit 100, `end` is 250 and 50 jobs are
    // listed.
    const auto end = std::min(matching.size(), offset + limit);
    auto list = json::array();
    for (std::size_t k = offset; k < end; ++k) list.push_back(job_descriptor(*matching[k]));
    // A token is given just when jobs remain. Of 200 matches, offset 0 and limit 100 answer the
    // token for 100; offset 100 then gives null, as 200 < 200 is false, and no empty page follows.
    return json{{"Jobs", std::move(list)},
                {"NextToken", offset + limit < matching.size()
                                  ? json(models::aws::paging::decimal_token(end))
                                  : json(nullptr)}};
}

json describe_job(ControlComponents& control, const DescribeJob& input, const std::string& region) {
    return json{{"Job", public_job(read_job(control, input.job_id, region).value())}};
}

json get_job_tagging(ControlComponents& control, const GetJobTagging& input,
                     const std::string& region) {
    // value_of refers into the temporary Job, which lives to the end of this statement; the reply
    // has copied the tags by then.
    return json{{"Tags", value_of(read_job(control, input.job_id, region).value(), "Tags")}};
}

json put_job_tagging(ControlComponents& control, const PutJobTagging& input,
                     const std::string& region) {
    return change_job(control, input.job_id, region,
                      [&](const std::string&, const Job&, models::s3control::JobRecord& record) {
                          // Replaces the whole list, without merging by key. The job's status is
                          // not looked at, so a terminal job can still be tagged.
                          record.tags = *input.tags;
                          return json::object();
                      });
}

json delete_job_tagging(ControlComponents& control, const DeleteJobTagging& input,
                        const std::string& region) {
    return change_job(control, input.job_id, region,
                      [](const std::string&, const Job&, models::s3control::JobRecord& record) {
                          // The tags become an empty list, not null.
                          record.tags = json::array();
                          return json::object();
                      });
}

json update_job_priority(ControlComponents& control, const UpdateJobPriority& input,
                         const std::string& region) {
    return change_job(
        control, input.job_id, region,
        [&](const std::string& id, const Job& job, models::s3control::JobRecord& record) {
            const auto priority = *input.priority;
            // Thrown from inside the change, so a terminal job keeps its old priority.
            if (terminal(job.status()))
                throw invalid_request("Terminal jobs cannot change priority");
            record.priority = priority;
            return json{{"JobId", id}, {"Priority", priority}};
        });
}

json update_job_status(ControlComponents& control, const UpdateJobStatus& input,
                       const std::string& region) {
    return change_job(
        control, input.job_id, region,
        [&](const std::string& id, const Job& job, models::s3control::JobRecord& record) {
            const auto& requested = *input.requested_job_status;
            const auto current = job.status();
            // Comes before the table of moves, so that cancelling a terminal job is refused too.
            if (terminal(current)) throw invalid_request("Job is terminal");
            // Cancelling is open from here on to whatever is not terminal. Ready is reached from
            // suspended or paused, and paused from ready or active; a move such as active to ready
            // is refused.
            const bool allowed =
                requested == kCancelled ||
                (requested == kReady && (current == kSuspended || current == kPaused)) ||
                (requested == kPaused && (current == kReady || current == kActive));
            if (!allowed) throw invalid_request("Invalid job transition");
            record.status = requested;
            // The reason goes back in the reply; the record takes over the new status alone.
            return json{{"JobId", id},
                        {"Status", requested},
                        {"StatusUpdateReason", input.status_update_reason}};
        });
}

}  // namespace jobs

}  // namespace quoravin::services::s3control
