// The control-plane paths of API Gateway: the operation that each method and path names
// ("{name}": any one segment, the input of that name; "{more*}": any segments, ignored), as
// `ApiGateway::control` routes them; every other path is "NotFoundException". A REST API's resource
// tree (its resources, methods, responses and integrations) is one rule, whose calls resources.cpp
// picks. Constant tables; safe from any thread.
#pragma once

#include "services/observability/registry/path_rules.hpp"

namespace quoravin::services::apigateway::control_paths {

using observability::registry::paths::Rule;

// The operations above a REST API's own parts, and the deletion of an API.
inline constexpr Rule account_rules[] = {
    {"GET", "restapis", "GetRestApis"},
    {"POST", "restapis", "CreateRestApi"},
    {"DELETE", "restapis/{restapi_id}", "DeleteRestApi"},
    {"GET", "tags/{resource_arn}/{more*}", "GetTags"},
    {"PUT", "tags/{resource_arn}/{more*}", "TagResource"},
    {"DELETE", "tags/{resource_arn}/{more*}", "UntagResource"},
    {"GET", "domainnames", "GetDomainNames"},
    {"POST", "domainnames", "CreateDomainName"},
    {"GET", "domainnames/{domain_name}", "GetDomainName"},
    {"PATCH", "domainnames/{domain_name}", "UpdateDomainName"},
    {"DELETE", "domainnames/{domain_name}", "DeleteDomainName"},
    {"GET", "domainnames/{domain_name}/basepathmappings", "GetBasePathMappings"},
    {"POST", "domainnames/{domain_name}/basepathmappings", "CreateBasePathMapping"},
    {"GET", "domainnames/{domain_name}/basepathmappings/{base_path}", "GetBasePathMapping"},
    {"PATCH", "domainnames/{domain_name}/basepathmappings/{base_path}", "UpdateBasePathMapping"},
    {"DELETE", "domainnames/{domain_name}/basepathmappings/{base_path}", "DeleteBasePathMapping"},
};

// The operations on one existing REST API, under its lock once it is found.
inline constexpr Rule api_rules[] = {
    {"GET", "restapis/{restapi_id}", "GetRestApi"},
    {"PATCH", "restapis/{restapi_id}", "UpdateRestApi"},
    {"*", "restapis/{restapi_id}/resources/{more*}", "ResourceTree"},
    {"GET", "restapis/{restapi_id}/deployments", "GetDeployments"},
    {"POST", "restapis/{restapi_id}/deployments", "CreateDeployment"},
    {"GET", "restapis/{restapi_id}/deployments/{deployment_id}", "GetDeployment"},
    {"DELETE", "restapis/{restapi_id}/deployments/{deployment_id}", "DeleteDeployment"},
    {"GET", "restapis/{restapi_id}/stages", "GetStages"},
    {"POST", "restapis/{restapi_id}/stages", "CreateStage"},
    {"GET", "restapis/{restapi_id}/stages/{stage_name}", "GetStage"},
    {"PATCH", "restapis/{restapi_id}/stages/{stage_name}", "UpdateStage"},
    {"DELETE", "restapis/{restapi_id}/stages/{stage_name}", "DeleteStage"},
};

}  // namespace quoravin::services::apigateway::control_paths
