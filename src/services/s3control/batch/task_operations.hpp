// The operations of Batch Operations tasks: one task applies its job's operation to one object
// of the manifest, or hands the object to a Lambda function. The permissions are asked of the
// job's authorizer before anything is done, and every S3 change is made once per invocation id
// (invocation/batch_objects.hpp), so that a task run again after a stop changes nothing
// twice. Stateless; safe from any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"
#include "services/clock/clock.hpp"
#include "services/invocation/batch_objects.hpp"

namespace quoravin::services::s3control::jobs {

// What a task asks of the rest of the system; each member throws its AwsError.
struct TaskServices {
    // The role's permission `action` on `resource`.
    std::function<void(const std::string& role, std::string_view action,
                       const std::string& resource)>
        require;
    // The same for an object, with the task's version id (or none).
    std::function<void(const std::string& role, std::string_view action,
                       const std::string& resource, const std::optional<std::string>& version)>
        require_version;
    // The function's reply to `payload`, invoked for the role.
    std::function<nlohmann::json(const std::string& role, const std::string& function_arn,
                                 const nlohmann::json& payload)>
        invoke_lambda;
    // The bytes of one object version, read as the role ("EntityTooLarge"-like refusals of
    // bodies over 64 MiB included).
    std::function<std::string(const std::string& bucket, const std::string& key,
                              const std::optional<std::string>& version, const std::string& role)>
        read;
    // A `TagSet` value as a tag list, by the tag rules of CreateJob.
    std::function<std::vector<models::s3::Tag>(const nlohmann::json& tag_set)> tags;
    // The bucket name of a bucket ARN; "InvalidRequest" (400) "Expected local S3 bucket ARN".
    std::function<std::string(const std::string& arn)> bucket_arn;
    const invocation::BatchObjects* objects = nullptr;
    const clock::Clock* clock = nullptr;
};

// One task's inputs.
struct Task {
    std::string role;
    std::string bucket;
    std::string key;
    std::optional<std::string> version;
    std::size_t index = 0;
    std::string job_id;
    // The job's `Operation`: one member, the kind, holding its parameters.
    const nlohmann::json* operation = nullptr;

    // The JobId, a colon and the index in decimal.
    std::string invocation_id() const;
    // "arn:<partition>:s3:::" + bucket + "/" + key.
    std::string object_arn() const;
};

// The key as a Lambda task receives it: every byte but ASCII letters, digits and "*", "-", ".",
// "_" as "%XX" (a space "%20", a plus sign "%2B").
std::string lambda_key(std::string_view key);
// The payload of a "LambdaInvoke" task (its text writes the members in byte order).
nlohmann::json lambda_payload(const Task& task, std::string_view schema_version);
// Whether the function's reply accepts the task: its `invocationId` is the task's, and its
// `results` one element whose `taskId` is the index in decimal (a string) and whose
// `resultCode` is "Succeeded".
bool lambda_accepted(const Task& task, const nlohmann::json& reply);

// Runs the task; returns normally when it succeeded, else throws its AwsError:
// "NotImplemented" (501) "This batch operation variant is unavailable" for another kind,
// "LambdaTaskFailed" (400) "Lambda did not return successful batch result", "InvalidRequest"
// (400) "Missing <name>", the authorizer's, the read's and S3's errors.
void run_task(const TaskServices& services, const Task& task);

}  // namespace quoravin::services::s3control::jobs
