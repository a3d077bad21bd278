// WorkloadSessions: how Lambda and ECS obtain the temporary credentials of a function's
// execution role or a task's role, and give them back. Implemented by the IAM directory; safe to
// call from any thread. WorkloadCredentialSource is what the assembly hands those services when
// workload credentials are switched on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "models/workload.hpp"

namespace quoravin::services::workload_identity {

class WorkloadSessions {
  public:
    virtual ~WorkloadSessions() = default;

    // The role when it exists and trusts the kind's service. Throws WorkloadCredentialError
    // (missing or untrusted role).
    virtual models::workload::AdmittedRole admit(std::string_view role_arn,
                                                 models::workload::WorkloadKind kind) const = 0;
    // A stored session of the granted role bound to the workload. Throws
    // WorkloadCredentialError; a failure stores nothing.
    virtual models::workload::WorkloadCredentials issue(
        const models::workload::WorkloadGrant& grant) = 0;
    // Ends the session of the access key id at once; an unknown key is not an error. Throws
    // WorkloadCredentialError (other) when the removal cannot be kept.
    virtual void revoke(std::string_view access_key_id) = 0;
};

struct WorkloadCredentialSource {
    std::string endpoint_url;  // where containers reach the emulator
    std::shared_ptr<WorkloadSessions> sessions;
};

}  // namespace quoravin::services::workload_identity
