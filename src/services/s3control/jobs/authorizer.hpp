// BatchAuthorizer: how Batch Operations jobs ask whether their role may act on a resource and
// call Lambda for "LambdaInvoke" tasks, and how Storage Lens exports ask whether S3 may write
// their objects. S3 Control holds one installed at assembly (`BatchJobs::set_authorizer`).
// Implementations are shared by reference counting, keep no mutable state and are called from
// request threads and the worker's thread at once.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::s3control::jobs {

class BatchAuthorizer {
  public:
    virtual ~BatchAuthorizer() = default;
    // May the job's role perform `action` on `resource` (an S3 ARN), for one version of an
    // object when `version` is set. Nothing when allowed; throws the refusal's AwsError.
    virtual void require_version(std::string_view role, std::string_view action,
                                 std::string_view resource,
                                 const std::optional<std::string>& version) const = 0;
    // May S3, on behalf of `source_arn` (a Storage Lens configuration's ARN), put an object at
    // `key` of `bucket`. Throws the refusal's AwsError ("AccessDenied" (403) "Batch worker
    // permission denied", the bucket's "NoSuchBucket").
    virtual void require_lens_export(std::string_view source_arn, std::string_view bucket,
                                     std::string_view key) const = 0;
    // Invokes `function_arn` with `payload` under the job's role, on the calling thread, and
    // answers the function's reply as JSON. Throws "AccessDenied" (403), "LambdaInvocationFailed"
    // (503) "Batch function failed", "InvalidLambdaResponse" (502) or the invocation's error.
    virtual nlohmann::json invoke_lambda(std::string_view role, std::string_view function_arn,
                                         const nlohmann::json& payload) const = 0;
    // `require_version` without a version.
    virtual void require(std::string_view role, std::string_view action,
                         std::string_view resource) const = 0;
};

}  // namespace quoravin::services::s3control::jobs
