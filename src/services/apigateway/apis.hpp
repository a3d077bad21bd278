// The rules every control-plane operation of API Gateway shares: its errors, the reading of a
// required text member, the filling of defaults and the paging of lists ("position", "limit").
// Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "models/request.hpp"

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

// How a request body's members are read: one of the wrong type (null included) reads as absent
// and unknown ones are ignored, so no read refuses; each operation answers for what it lacks.
inline constexpr models::aws::json_members::Rules member_rules{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent, .null_is_absent = false};

// The text of `object`'s member `name` (empty allowed); 400 "Missing {name}" when it is absent
// or no JSON string.
std::string string(const nlohmann::json& object, std::string_view name);

namespace apis {

// The members of `body` that `names` lists, the others dropped as the cloud drops members its
// operation does not define: they are neither kept nor answered back. A body that is no object
// gives an empty object.
nlohmann::json known(const nlohmann::json& body, std::initializer_list<std::string_view> names);

// Inserts a copy of each member of `defaults` that `record` has no member of that name for
// (one sent as null or of another type stays).
void defaults(nlohmann::json& record, const nlohmann::json& defaults);

// One page of `items` by the query's first "position" (default 0) and "limit" (default 500):
// {"item": [...]} with "position" (the next one, as text) when more follow. Throws 400
// "Invalid position", "Invalid limit" (not an unsigned decimal, "+" allowed), then "Invalid
// pagination" (limit outside 1..500, position past the end), in that order.
nlohmann::json page(const nlohmann::json& items, const models::request::Pairs& query);

}  // namespace apis

}  // namespace quoravin::services::apigateway
