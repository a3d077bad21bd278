// The service principal names, as S3's role authorizer names them (models/s3/service_principals.hpp
// holds them). Constants, safe to share between threads.
#pragma once

#include "models/s3/service_principals.hpp"

namespace quoravin::services::s3::role_authorizer {

using models::s3::kBatchOperationsPrincipal;
using models::s3::kLambdaPrincipal;
using models::s3::kLoggingPrincipal;
using models::s3::kMetadataPrincipal;
using models::s3::kObjectLambdaPrincipal;
using models::s3::kOutpostsPrincipal;
using models::s3::kS3Principal;

}  // namespace quoravin::services::s3::role_authorizer
