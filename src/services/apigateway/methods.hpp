// Methods of a resource and their three parts: the method responses, the integration and the
// integration responses. The routes' operations, the checks that guard each record and the
// reply forms. Called under the API lock on records of the live tree; each operation checks
// everything before its first change, so a refusal (AwsError) leaves the method as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/apigateway/records.hpp"
#include "services/apigateway/requests.hpp"

namespace quoravin::services::apigateway::methods {

using models::apigateway::Method;
using models::apigateway::Resource;

// The HTTP methods a route may name after "methods": GET, PUT, ANY, HEAD, POST, PATCH, DELETE
// and OPTIONS, in upper case.
bool accepted_http_method(std::string_view text);

// Three ASCII digits from 100 to 599; else 400 "Invalid status code".
void validate_status_code(std::string_view text);

// PutMethod: a new method for `http_method` from the operation's members (Control::members);
// 409 when the resource has one.
nlohmann::json put_method(Resource& resource, std::string_view http_method,
                          const nlohmann::json& members);

// UpdateMethod: the patch of the method's record, its authorization checked.
nlohmann::json update_method(Method& method, const PatchOperations& patch);

// One method response or, with `integration`, one integration response (which needs an
// integration and a method response of the same status code). `checked_response` makes the
// checks of its path, in order: the status code, then what an integration response needs; the
// others make them first. PUT makes the record from the operation's members (Control::members)
// and answers it, GET and PATCH answer the record, DELETE {}; a response the method does not
// have is 404.
void checked_response(const Method& method, std::string_view status_code, bool integration);
nlohmann::json put_response(Method& method, std::string_view status_code,
                            const nlohmann::json& members, bool integration);
nlohmann::json get_response(Method& method, std::string_view status_code, bool integration);
nlohmann::json update_response(Method& method, std::string_view status_code,
                               const PatchOperations& patch, bool integration);
nlohmann::json delete_response(Method& method, std::string_view status_code, bool integration);

// The method record's "authorizationType" is one of NONE, CUSTOM, AWS_IAM,
// COGNITO_USER_POOLS; else 400 "Missing authorizationType" or "Invalid authorizationType".
void validate_auth(const nlohmann::json& record);

// The bytes of one mapping template at most, the cloud's default quota.
constexpr std::size_t max_template_bytes = 300 * 1024;

// Each text of `record`'s object member `member` (content type to template) is at most
// `max_template_bytes` long; else 429 "LimitExceededException".
void validate_templates(const nlohmann::json& record, std::string_view member);

// The bytes of the mapping templates `method` holds: the content types and texts of its
// integration's "requestTemplates" and of each integration response's "responseTemplates".
std::size_t template_bytes(const Method& method);

// Header names in "responseParameters" begin "method.response.header."; a "selectionPattern"
// compiles as a whole-text regular expression, and an empty one is removed (the record is then
// the default response); no "responseTemplates" text is longer than `max_template_bytes` (429
// "LimitExceededException").
void validate_response(nlohmann::json& record);

// The ARN of the IAM role with exactly this name, or none when the account has no such role.
using RoleArns = std::function<std::optional<std::string>(std::string_view name)>;

// The integration's type with what it requires ("httpMethod", an API Gateway "uri"), and its
// "credentials", when a text, the ARN of an existing role; 400 otherwise. No "requestTemplates"
// text is longer than `max_template_bytes` (429 "LimitExceededException").
void validate_integration(const nlohmann::json& record, const RoleArns& roles);

// The method record with "methodResponses" and "methodIntegration" when it has them.
nlohmann::json render(const Method& method);

// The integration record with "integrationResponses" when it has any; 404 without integration.
nlohmann::json integration_render(const Method& method);

// PutIntegration (from the operation's members, defaults filled; `resource_id` is the namespace
// of the cache),
// UpdateIntegration (404 without one) and DeleteIntegration (which removes the integration
// responses too, and answers {}); GetIntegration is integration_render.
nlohmann::json put_integration(Method& method, std::string_view resource_id,
                               const nlohmann::json& members, const RoleArns& roles);
nlohmann::json update_integration(Method& method, const PatchOperations& patch,
                                  const RoleArns& roles);
nlohmann::json delete_integration(Method& method);

}  // namespace quoravin::services::apigateway::methods
