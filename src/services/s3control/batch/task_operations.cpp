/*
 * Work starts in `run_task`, which reads the one member of the operation and hands its parameters
 * to `invoke`, `copy` or `change_metadata`. Those three reach Lambda, the clock and the stored
 * objects through `TaskServices` alone and report failure by throwing. A task is identified by its
 * job id and index, joined by `invocation_id`: that text is the receipt of a copy or metadata
 * change, and it is also sent to the function and must come back in the reply.
 */
#include "services/s3control/batch/task_operations.hpp"

#include "models/caller.hpp"
#include "models/error.hpp"
#include "models/query.hpp"
#include "models/s3control/arns.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::jobs {

using models::error::AwsError;
using nlohmann::json;

namespace {

// The member's string, or `fallback` when it is absent or not a string.
std::string string_or(const json& parameters, const char* member, std::string fallback) {
    const auto found = parameters.find(member);
    return found != parameters.end() && found->is_string() ? found->get<std::string>()
                                                           : std::move(fallback);
}

// The member's value, or an empty object when it is absent.
const json& object_member(const json& parameters, const char* member) {
    // Static, because a reference is returned: a temporary empty object would be gone by the time
    // the caller reads it.
    static const json kEmpty = json::object();
    const auto found = parameters.find(member);
    return found != parameters.end() ? *found : kEmpty;
}

void invoke(const TaskServices& services, const Task& task, const json& parameters) {
    // The function is read before the permission is asked, since it is the resource asked about.
    // No receipt is kept on this path, so a task run again calls the function again, under the
    // same invocation id.
    const std::string function = text(parameters, "FunctionArn");
    services.require(task.role, "lambda:InvokeFunction", function);
    const json payload =
        lambda_payload(task, string_or(parameters, "InvocationSchemaVersion", "1.0"));
    const json reply = services.invoke_lambda(task.role, function, payload);
    if (!lambda_accepted(task, reply)) {
        throw AwsError("LambdaTaskFailed", "Lambda did not return successful batch result", 400);
    }
}

void copy(const TaskServices& services, const Task& task, const json& parameters) {
    services.require_version(task.role, task.version ? "s3:GetObjectVersion" : "s3:GetObject",
                             task.object_arn(), task.version);
    const std::string target = services.bucket_arn(text(parameters, "TargetResource"));
    // With prefix "copies/" and key "a.txt" the copy goes to "copies/a.txt"; without a prefix it
    // keeps the source key.
    const std::string key = string_or(parameters, "TargetKeyPrefix", "") + task.key;
    services.require(task.role, "s3:PutObject", models::s3control::object_arn(target, key));
    const std::string receipt = task.invocation_id();
    // This comes after both permission checks and before the source is touched: a rerun still
    // needs the role's permissions, but a finished copy succeeds even when its source has since
    // been deleted.
    if (services.objects->has_receipt(target, receipt)) return;
    const auto source = services.objects->metadata(task.bucket, task.key, task.version);
    const std::string body = services.read(task.bucket, task.key, task.version, task.role);
    models::caller::Caller caller;
    caller.arn = task.role;
    services.objects->copy(target, key, body, *source, caller, receipt, "ObjectCreated:Copy");
}

void change_metadata(const TaskServices& services, const Task& task, std::string_view kind,
                     const json& parameters) {
    using Kind = invocation::MetadataChange::Kind;
    invocation::MetadataChange change;
    std::string_view action;
    if (kind == "S3PutObjectTagging") {
        action = task.version ? "s3:PutObjectVersionTagging" : "s3:PutObjectTagging";
        change.kind = Kind::put_tags;
    } else if (kind == "S3DeleteObjectTagging") {
        action = task.version ? "s3:DeleteObjectVersionTagging" : "s3:DeleteObjectTagging";
        change.kind = Kind::delete_tags;
    } else if (kind == "S3PutObjectRetention") {
        action = "s3:PutObjectRetention";
        change.kind = Kind::retention;
    } else {
        // The last branch takes whatever is left, which holds only while `run_task` lets just
        // these four kinds through. A kind added there needs a branch here, or it would run as a
        // legal hold.
        action = "s3:PutObjectLegalHold";
        change.kind = Kind::legal_hold;
    }
    services.require_version(task.role, action, task.object_arn(), task.version);
    switch (change.kind) {
        case Kind::put_tags:
            change.tags = services.tags(object_member(parameters, "TagSet"));
            break;
        case Kind::retention: {
            const json& retention = object_member(parameters, "Retention");
            // Both members are required, and `text` throws before `change` is called, so an
            // incomplete retention leaves the object as it was.
            change.retain_until = text(retention, "RetainUntilDate");
            change.mode = text(retention, "Mode");
            break;
        }
        case Kind::legal_hold: {
            const json& hold = object_member(parameters, "LegalHold");
            // A status other than "ON", a missing one included, gives false.
            change.hold = hold.is_object() && string_or(hold, "Status", "") == "ON";
            break;
        }
        case Kind::delete_tags:
            break;
    }
    const auto now = services.clock->now();
    services.objects->change(task.bucket, task.key, task.version, change, task.invocation_id(),
                             now);
}

}  // namespace

std::string Task::invocation_id() const { return job_id + ":" + std::to_string(index); }

std::string Task::object_arn() const { return models::s3control::object_arn(bucket, key); }

std::string lambda_key(std::string_view key) { return models::query::percent_encode(key, "*-._"); }

json lambda_payload(const Task& task, std::string_view schema_version) {
    json entry = json::object();
    entry["s3BucketArn"] = models::s3control::bucket_arn(task.bucket);
    entry["s3Key"] = lambda_key(task.key);
    entry["s3VersionId"] = task.version ? json(*task.version) : json(nullptr);
    entry["taskId"] = std::to_string(task.index);
    json payload = json::object();
    payload["invocationId"] = task.invocation_id();
    payload["invocationSchemaVersion"] = schema_version;
    payload["job"] = json{{"id", task.job_id}};
    payload["tasks"] = json::array({std::move(entry)});
    return payload;
}

bool lambda_accepted(const Task& task, const json& parsed) {
    if (!parsed.is_object()) return false;
    const auto id = parsed.find("invocationId");
    // Types are tested before `get`, which throws on a value that is not a string; a malformed
    // reply has to come out as false here.
    if (id == parsed.end() || !id->is_string() || id->get<std::string>() != task.invocation_id()) {
        return false;
    }
    const auto results = parsed.find("results");
    // The payload names one task, so a reply with none or several results cannot be matched to it.
    if (results == parsed.end() || !results->is_array() || results->size() != 1) return false;
    const json& result = (*results)[0];
    if (!result.is_object()) return false;
    const auto task_id = result.find("taskId");
    const auto code = result.find("resultCode");
    return task_id != result.end() && task_id->is_string() &&
           task_id->get<std::string>() == std::to_string(task.index) && code != result.end() &&
           code->is_string() && code->get<std::string>() == "Succeeded";
}

void run_task(const TaskServices& services, const Task& task) {
    // An operation with no member or with several is refused like an unknown kind, so `begin`
    // below has exactly one member to give.
    if (!task.operation || !task.operation->is_object() || task.operation->size() != 1) {
        throw variant_unavailable();
    }
    const auto member = task.operation->begin();
    const std::string& kind = member.key();
    const json& parameters = member.value();
    if (kind == "LambdaInvoke") return invoke(services, task, parameters);
    if (kind == "S3PutObjectCopy") return copy(services, task, parameters);
    if (kind == "S3PutObjectTagging" || kind == "S3DeleteObjectTagging" ||
        kind == "S3PutObjectRetention" || kind == "S3PutObjectLegalHold") {
        return change_metadata(services, task, kind, parameters);
    }
    throw variant_unavailable();
}

}  // namespace quoravin::services::s3control::jobs
