// The control-plane paths of API Gateway: the operation that each method and path names
// ("{name}": any one segment, the label of that name; "{more*}": any segments, ignored), by which
// the request layer routes (requests.hpp); every other path is "NotFoundException". Constant
// tables; safe from any thread.
#pragma once

#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::apigateway::control_paths {

using services::observability::registry::paths::Rule;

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
    {"GET", "restapis/{restapi_id}/resources", "GetResources"},
    {"POST", "restapis/{restapi_id}/resources", "CreateResource"},
    {"POST", "restapis/{restapi_id}/resources/{resource_id}", "CreateResource"},
    {"GET", "restapis/{restapi_id}/resources/{resource_id}", "GetResource"},
    {"PATCH", "restapis/{restapi_id}/resources/{resource_id}", "UpdateResource"},
    {"DELETE", "restapis/{restapi_id}/resources/{resource_id}", "DeleteResource"},
    {"*", "restapis/{restapi_id}/resources/{resource_id}/methods", "UnknownBelowResource"},
    {"PUT", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}", "PutMethod"},
    {"GET", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}", "GetMethod"},
    {"PATCH", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}",
     "UpdateMethod"},
    {"DELETE", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}",
     "DeleteMethod"},
    // A response's path past its status code is the response's.
    {"PUT",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/responses/{status_code}/"
     "{more*}",
     "PutMethodResponse"},
    {"GET",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/responses/{status_code}/"
     "{more*}",
     "GetMethodResponse"},
    {"PATCH",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/responses/{status_code}/"
     "{more*}",
     "UpdateMethodResponse"},
    {"DELETE",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/responses/{status_code}/"
     "{more*}",
     "DeleteMethodResponse"},
    {"*",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/responses/{status_code}/"
     "{more*}",
     "UnknownMethodResponse"},
    {"PUT", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration",
     "PutIntegration"},
    {"GET", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration",
     "GetIntegration"},
    {"PATCH", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration",
     "UpdateIntegration"},
    {"DELETE", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration",
     "DeleteIntegration"},
    {"PUT",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration/responses/"
     "{status_code}/{more*}",
     "PutIntegrationResponse"},
    {"GET",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration/responses/"
     "{status_code}/{more*}",
     "GetIntegrationResponse"},
    {"PATCH",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration/responses/"
     "{status_code}/{more*}",
     "UpdateIntegrationResponse"},
    {"DELETE",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration/responses/"
     "{status_code}/{more*}",
     "DeleteIntegrationResponse"},
    {"*",
     "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/integration/responses/"
     "{status_code}/{more*}",
     "UnknownIntegrationResponse"},
    // Any other path below a method, and any other method of one, is unknown once the
    // method is found.
    {"*", "restapis/{restapi_id}/resources/{resource_id}/methods/{http_method}/{more*}",
     "UnknownBelowMethod"},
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

}  // namespace quoravin::routes::apigateway::control_paths
