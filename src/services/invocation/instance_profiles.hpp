// InstanceProfiles: how EC2 resolves the instance profile named in a launch request. IAM
// implements it; EC2 holds it as a shared handle given at assembly. Implementations are safe to
// call from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "models/ec2/instance.hpp"

namespace quoravin::services::invocation {

class InstanceProfiles {
  public:
    virtual ~InstanceProfiles() = default;

    // The profile named by exactly one of `name` ("IamInstanceProfile.Name") and `arn`
    // ("IamInstanceProfile.Arn"), as given in the request. Throws AwsError
    // "InvalidParameterValue" (400) "Invalid IAM instance profile name or ARN" for both or
    // neither, a bad name or a profile that does not exist. Changes nothing.
    virtual models::ec2::instance::IamInstanceProfile resolve(
        const std::optional<std::string>& name, const std::optional<std::string>& arn) const = 0;
};

using InstanceProfilesHandle = std::shared_ptr<const InstanceProfiles>;

}  // namespace quoravin::services::invocation
