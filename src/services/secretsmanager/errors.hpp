// The refusals that the Secrets Manager operations share, in one place so that each reads the
// same text. Pure functions.
#pragma once

#include <string>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"

namespace quoravin::services::secretsmanager::errors {

// "InvalidParameterException" (400) with `message`.
inline AwsError invalid_parameter(std::string message) {
    return AwsError("InvalidParameterException", std::move(message), 400);
}
// "InvalidRequestException" (400) with `message`.
inline AwsError invalid_request(std::string message) {
    return AwsError("InvalidRequestException", std::move(message), 400);
}
// "ResourceNotFoundException" (400) "Secret or version was not found".
inline AwsError not_found() {
    return AwsError("ResourceNotFoundException", "Secret or version was not found", 400);
}
// "InvalidRequestException" (400) "Secret is scheduled for deletion".
inline AwsError scheduled_for_deletion() {
    return invalid_request("Secret is scheduled for deletion");
}
// "InvalidRequestException" (400) "Replica secrets are read-only; stop replication first".
inline AwsError replica_read_only() {
    return invalid_request("Replica secrets are read-only; stop replication first");
}
// "LimitExceededException" (400) "A secret can hold at most 20 stages across all versions".
inline AwsError too_many_stages() {
    return AwsError("LimitExceededException",
                    "A secret can hold at most 20 stages across all versions", 400);
}
// "UnsupportedOperation" (400) "Lambda rotation backend is unavailable": a RotateSecret without
// a rotation backend.
inline AwsError rotation_unavailable() {
    return AwsError("UnsupportedOperation", "Lambda rotation backend is unavailable", 400);
}
// "InternalFailure" (500) "Secret catalog is corrupt": a stored document or record that does
// not read.
inline AwsError corrupt() { return AwsError::internal("Secret catalog is corrupt"); }
// "InternalFailure" (500) "Secret catalog is inconsistent".
inline AwsError inconsistent() { return AwsError::internal("Secret catalog is inconsistent"); }
// "InternalFailure" (500) "Secret replica catalog is inconsistent".
inline AwsError replicas_inconsistent() {
    return AwsError::internal("Secret replica catalog is inconsistent");
}

namespace detail {
inline AwsError wrong_member(std::string_view member, models::aws::json_members::Type type) {
    using models::aws::json_members::Type;
    const char* what = type == Type::string    ? " must be a string"
                       : type == Type::boolean ? " must be a boolean"
                                               : " must be an integer";
    return invalid_parameter(std::string(member) + what);
}
}  // namespace detail

// The rules of a single member the request layer reads from a body: present as null or of
// another type is "InvalidParameterException" (400) "<member> must be a string" (a boolean, an
// integer).
inline constexpr models::aws::json_members::Rules member_rules{.null_is_absent = false,
                                                               .wrong = detail::wrong_member};

}  // namespace quoravin::services::secretsmanager::errors
