// LocalTransform: the broker's TransformRuntime over this installation's Lambda service. It
// accepts functions of the account whose execution role may write Object Lambda responses,
// runs them in containers of their own with a 60-second session of that role limited to
// WriteGetObjectResponse, and recognises that role's sessions as writers. Immutable after
// construction; built with the broker at start and safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "models/error.hpp"
#include "models/lambda/function.hpp"
#include "services/invocation/service_roles.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/object_lambda/transform_runtime.hpp"

namespace quoravin::services::s3::production_transform {

// The session policy of a transform's credentials.
inline constexpr std::string_view session_policy =
    R"({"Statement":[{"Action":"s3-object-lambda:WriteGetObjectResponse","Effect":"Allow","Resource":"*"}],"Version":"2012-10-17"})";

// "AccessDenied" "Object Lambda execution permission denied" (403).
models::error::AwsError execution_denied();

// True when `caller_arn` is a session
// ("arn:<partition>:sts::<account>:assumed-role/<name>/<session>", the session non-empty and
// without "/") of the role `writer_role` of `account`, whose path is ignored.
bool writer_matches(std::string_view account, std::string_view writer_role,
                    std::string_view caller_arn);

// The region and reference of a function ARN of `account`; throws execution_denied() for
// another account, a partial reference or a text that names no function.
std::pair<std::string, models::lambda::FunctionRef> function_reference(
    std::string_view account, std::string_view function_arn);

class LocalTransform final : public object_lambda::TransformRuntime {
  public:
    LocalTransform(std::string origin, invocation::ServiceRolesHandle iam,
                   std::shared_ptr<const invocation::ServiceFunctions> lambda);

    std::string validate(std::string_view function_arn,
                         std::string_view supporting_access_point) const override;
    void invoke(std::string_view function_arn, const nlohmann::json& event,
                std::chrono::milliseconds limit) const override;
    bool writer_matches(std::string_view writer_role, std::string_view caller_arn) const override;

  private:
    std::shared_ptr<const models::lambda::LambdaFunction> function(
        std::string_view function_arn) const;

    std::string origin_;
    invocation::ServiceRolesHandle iam_;
    std::shared_ptr<const invocation::ServiceFunctions> lambda_;
};

}  // namespace quoravin::services::s3::production_transform
