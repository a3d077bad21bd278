// The rules every control-plane operation of API Gateway shares: its errors, the reading of a
// required text member, the filling of defaults and the paging of lists.
// Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "services/apigateway/requests.hpp"

namespace quoravin::services::apigateway {

// 404 "NotFoundException" "Invalid resource identifier specified": no such route, method on
// it, or record.
AwsError not_found();
// 400 "BadRequestException" with `message`.
AwsError bad_request(std::string message);
// 409 "ConflictException" "Resource already exists".
AwsError conflict();
// 429 "LimitExceededException" with `message`: a quota of the account is reached.
AwsError limit_exceeded(std::string message);

// How an operation's members are read: one of the wrong type (null included) reads as absent
// and unknown ones are ignored, so no read refuses; each operation answers for what it lacks.
inline constexpr models::aws::json_members::Rules member_rules{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent, .null_is_absent = false};

// The text of `object`'s member `name` (empty allowed); 400 "Missing {name}" when it is absent
// or no JSON string.
std::string string(const nlohmann::json& object, std::string_view name);

namespace apis {

// Inserts a copy of each member of `defaults` that `record` has no member of that name for
// (one sent as null or of another type stays).
void defaults(nlohmann::json& record, const nlohmann::json& defaults);

// One page of `items`: {"item": [...]} with "position" (the next one, as text) when more follow.
// Throws the page's refusal, then 400 "Invalid pagination" (limit outside 1..500, position past
// the end).
nlohmann::json page(const nlohmann::json& items, const PageRequest& asked);

}  // namespace apis

}  // namespace quoravin::services::apigateway
