// Tags of REST APIs and stages: the tag routes (/tags/{arn}) over the "tags" member of the record
// the ARN names. Called under the API lock with the API state; not safe without it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "models/apigateway/records.hpp"
#include "models/aws/tags.hpp"
#include "services/apigateway/requests.hpp"

namespace quoravin::services::apigateway::tags {

using models::apigateway::ApiState;

// A resource's tags: at most 50, keys of 1 to 128 characters not beginning "aws:", values (texts)
// of at most 256.
inline constexpr models::aws::tags::Limits limits{.measure =
                                                      models::aws::tags::Measure::characters};

// Nothing for no tag map (nullptr or no object); else each member a tag within `limits` and
// check_count of their number. 400 "BadRequestException" otherwise.
void check(const nlohmann::json* tags);
// 400 "BadRequestException" past `limits.most_tags`.
void check_count(std::size_t count);

// The record the resource ARN of "/restapis/{id}" or ".../stages/{name}" in `region` names; 404
// "Invalid resource identifier specified" for any other ARN or a missing record.
nlohmann::json& target(ApiState& apis, std::string_view region, std::string_view arn);

// GetTags, TagResource (its "tags", checked, at most 50 once merged; 404 without them) and
// UntagResource (its tag keys) on the record the ARN names; each answers {"tags": the map after
// it}.
nlohmann::json list(ApiState& apis, std::string_view region, std::string_view arn);
nlohmann::json add(ApiState& apis, std::string_view region, std::string_view arn,
                   const std::optional<TagMap>& given);
nlohmann::json remove(ApiState& apis, std::string_view region, std::string_view arn,
                      const std::vector<std::string>& keys);

}  // namespace quoravin::services::apigateway::tags
