// The service names that the operation registry knows, as requests carry them. The configured
// capture filter ("services" of the observability settings) may name only these.
#pragma once

#include <string_view>
#include <vector>

namespace quoravin::services::observability::registry {

// The inventory's services in ascending order, then the services whose operations follow from
// method and path ("s3", "lambda", "route53", "apigateway", "elasticfilesystem", "api.ecr"), so a
// name may appear twice. Built once; safe from any thread.
const std::vector<std::string_view>& services();

}  // namespace quoravin::services::observability::registry
