// Bucket policy documents as S3 names them: the stateless reading, checks and public-ness test
// of services/policy/bucket_policy.hpp under S3's policy namespace.
#pragma once

#include "services/policy/bucket_policy.hpp"

namespace quoravin::services::s3::policy {

using services::policy::bucket::is_public;
using services::policy::bucket::malformed;
using services::policy::bucket::statements;
using services::policy::bucket::validate;
using services::policy::bucket::validate_with_prefixes;

}  // namespace quoravin::services::s3::policy
