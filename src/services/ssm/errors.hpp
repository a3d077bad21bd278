// The refusals that several Parameter Store operations share. Plain values, made per call.
#pragma once

#include "models/error.hpp"

namespace quoravin::services::ssm {

// "ParameterNotFound" (400) "Parameter was not found".
inline AwsError not_found() {
    return AwsError::client("ParameterNotFound", "Parameter was not found");
}
// "ParameterVersionNotFound" (400) "Parameter version was not found".
inline AwsError version_not_found() {
    return AwsError::client("ParameterVersionNotFound", "Parameter version was not found");
}
// "InvalidKeyId" (400): a KeyId that names no KMS key.
inline AwsError invalid_key() {
    return AwsError::client("InvalidKeyId", "KeyId does not name a KMS key");
}
// "ValidationException" (400) "Specify 1 to 10 names".
inline AwsError name_count() {
    return AwsError::client("ValidationException", "Specify 1 to 10 names");
}

}  // namespace quoravin::services::ssm
