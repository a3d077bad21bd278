// One page of an S3 Files list operation and the continuation token of the next, bound to the
// region, the operation and the request's other members. A pure function, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace quoravin::services::s3files {

// {member: the page's items, "nextToken" when more follow}. Throws "ValidationException" for a
// bad "maxResults" or "nextToken".
nlohmann::json page(const nlohmann::json& input, std::string_view member,
                    std::vector<nlohmann::json> items, std::string_view scope,
                    std::string_view operation);

}  // namespace quoravin::services::s3files
