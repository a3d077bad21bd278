// LocalBatch: the batch authorizer of the installation. Job roles are judged as S3 judges them
// for the S3 Batch Operations principal (their trust policy, their permissions and the bucket
// policy) through S3's BatchObjects, "LambdaInvoke" tasks call the
// Lambda service through its ServiceFunctions on the caller's thread, and Storage Lens exports are
// judged by the destination's bucket policy for the S3 principal. Made at assembly and shared; it
// keeps no mutable state.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/invocation/service_functions.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/jobs/authorizer.hpp"

namespace quoravin::services::s3control::production {

class LocalBatch final : public jobs::BatchAuthorizer {
  public:
    // `account`: the installation's account, the only one whose functions a task may invoke and
    // the `aws:SourceAccount` of exports. Lambda may be null (every "LambdaInvoke" task is then
    // refused "NotImplemented" (501) "Batch provider unavailable").
    LocalBatch(std::string account, std::shared_ptr<const invocation::BatchObjects> s3,
               std::shared_ptr<const invocation::ServiceFunctions> lambda);

    void require_version(std::string_view role, std::string_view action, std::string_view resource,
                         const std::optional<std::string>& version) const override;
    void require_lens_export(std::string_view source_arn, std::string_view bucket,
                             std::string_view key) const override;
    nlohmann::json invoke_lambda(std::string_view role, std::string_view function_arn,
                                 const nlohmann::json& payload) const override;
    void require(std::string_view role, std::string_view action,
                 std::string_view resource) const override;

  private:
    std::string account_;
    std::shared_ptr<const invocation::BatchObjects> s3_;
    std::shared_ptr<const invocation::ServiceFunctions> lambda_;
};

}  // namespace quoravin::services::s3control::production
