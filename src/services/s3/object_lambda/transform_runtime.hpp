// TransformRuntime: what the Object Lambda broker asks of the functions that transform objects:
// their execution role, an invocation with one event, and whether a caller is a session of that
// role. Implemented by LocalTransform (services/s3/production_transform/) and by test fakes;
// implementations are shared by the broker and safe to call from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quoravin::services::s3::object_lambda {

class TransformRuntime {
  public:
    virtual ~TransformRuntime() = default;
    // The execution role ARN of `function_arn` when it may transform through
    // `supporting_access_point`. Throws AwsError.
    virtual std::string validate(std::string_view function_arn,
                                 std::string_view supporting_access_point) const = 0;
    // Runs the function once with `event` and returns when it has ended, within `limit`.
    // Throws AwsError for a failed invocation.
    virtual void invoke(std::string_view function_arn, const nlohmann::json& event,
                        std::chrono::milliseconds limit) const = 0;
    // True when `caller_arn` acts as `writer_role` (a session of that role).
    virtual bool writer_matches(std::string_view writer_role,
                                std::string_view caller_arn) const = 0;
};

}  // namespace quoravin::services::s3::object_lambda
