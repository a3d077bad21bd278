// The compiled policy cache as S3 names it: services/policy/compiled_cache.hpp under S3's policy
// namespace. Owned by the S3 service object.
#pragma once

#include "services/policy/compiled_cache.hpp"

namespace quoravin::services::s3::policy {

using services::policy::bucket::Cache;
using services::policy::bucket::Compiled;

}  // namespace quoravin::services::s3::policy
