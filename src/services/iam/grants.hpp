// GrantSessionValidator as IAM's sessions name it: the face S3 Control implements to vouch for
// the binding of an S3 Access Grants session (services/invocation/grant_sessions.hpp).
#pragma once

#include "services/invocation/grant_sessions.hpp"

namespace quoravin::services::iam::grants {

using invocation::GrantSessionValidator;

}  // namespace quoravin::services::iam::grants
