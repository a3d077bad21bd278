// The paths of the Lambda API: the operation that each method and path names below the versions
// "2015-03-31" and "2017-03-31" ("{Name}": any one segment, the input of that name). The endpoint
// routes by them; the audit and IAM name calls by them. Constant tables; safe from any thread.
#pragma once

#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::lambda::paths {

inline constexpr services::observability::registry::paths::Rule rules[] = {
    {"GET", "2015-03-31/functions", "ListFunctions"},
    {"GET", "2015-03-31/event-source-mappings", "ListEventSourceMappings"},
    {"GET", "2015-03-31/functions/{FunctionName}", "GetFunction"},
    {"GET", "2015-03-31/event-source-mappings/{UUID}", "GetEventSourceMapping"},
    {"GET", "2017-03-31/tags/{ARN}", "ListTags"},
    {"GET", "2015-03-31/functions/{FunctionName}/policy", "GetPolicy"},
    {"GET", "2015-03-31/functions/{FunctionName}/aliases", "ListAliases"},
    {"GET", "2015-03-31/functions/{FunctionName}/versions", "ListVersionsByFunction"},
    {"GET", "2015-03-31/functions/{FunctionName}/configuration", "GetFunctionConfiguration"},
    {"GET", "2015-03-31/functions/{FunctionName}/aliases/{Name}", "GetAlias"},
    {"PUT", "2015-03-31/event-source-mappings/{UUID}", "UpdateEventSourceMapping"},
    {"PUT", "2015-03-31/functions/{FunctionName}/code", "UpdateFunctionCode"},
    {"PUT", "2015-03-31/functions/{FunctionName}/configuration", "UpdateFunctionConfiguration"},
    {"POST", "2015-03-31/functions", "CreateFunction"},
    {"POST", "2015-03-31/event-source-mappings", "CreateEventSourceMapping"},
    {"POST", "2017-03-31/tags/{ARN}", "TagResource"},
    {"POST", "2015-03-31/functions/{FunctionName}/policy", "AddPermission"},
    {"POST", "2015-03-31/functions/{FunctionName}/aliases", "CreateAlias"},
    {"POST", "2015-03-31/functions/{FunctionName}/versions", "PublishVersion"},
    {"POST", "2015-03-31/functions/{FunctionName}/invocations", "Invoke"},
    {"DELETE", "2015-03-31/functions/{FunctionName}", "DeleteFunction"},
    {"DELETE", "2015-03-31/event-source-mappings/{UUID}", "DeleteEventSourceMapping"},
    {"DELETE", "2017-03-31/tags/{ARN}", "UntagResource"},
    {"DELETE", "2015-03-31/functions/{FunctionName}/policy/{StatementId}", "RemovePermission"},
    {"DELETE", "2015-03-31/functions/{FunctionName}/aliases/{Name}", "DeleteAlias"},
};

// What the endpoint answers beside the operations: the tags path with another method reads its
// reference (refusing one that names no function) before it is unknown. Every other path is.
inline constexpr services::observability::registry::paths::Rule beside_rules[] = {
    {"*", "2017-03-31/tags/{ARN}", "TagsOfAnotherMethod"},
};

}  // namespace quoravin::routes::lambda::paths
