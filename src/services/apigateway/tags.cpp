#include "services/apigateway/tags.hpp"

#include <vector>

#include "models/apigateway/arns.hpp"
#include "models/aws/text.hpp"
#include "services/apigateway/apis.hpp"

namespace quoravin::services::apigateway::tags {

using nlohmann::json;

json& target(ApiState& apis, std::string_view region, std::string_view arn) {
    const std::string prefix = models::apigateway::resource_arn(region, "");
    if (!arn.starts_with(prefix)) throw not_found();
    auto rest = arn.substr(prefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const auto parts = models::aws::split(rest, '/');
    if (parts[0] != "restapis" || (parts.size() != 2 && parts.size() != 4)) throw not_found();
    const auto api = apis.find({std::string(region), std::string(parts[1])});
    if (api == apis.end()) throw not_found();
    if (parts.size() == 2) return api->second.record;
    if (parts[2] != "stages") throw not_found();
    const auto stage = api->second.stages.find(std::string(parts[3]));
    if (stage == api->second.stages.end()) throw not_found();
    return stage->second;
}

json route(ApiState& apis, std::string_view region, std::string_view arn, std::string_view method,
           const json& body, const models::request::Pairs& query) {
    auto& record = target(apis, region, arn);
    auto& tags = record["tags"];
    if (!tags.is_object()) tags = json::object();
    if (method == "GET") return {{"tags", tags}};
    if (method == "PUT") {
        const auto given = body.find("tags");
        if (given == body.end() || !given->is_object()) throw not_found();
        for (const auto& [key, value] : given->items()) tags[key] = value;
        return {{"tags", tags}};
    }
    if (method == "DELETE") {
        for (const auto& [name, value] : query) {
            if (name == "tagKeys") tags.erase(value);
        }
        return {{"tags", tags}};
    }
    throw not_found();
}

}  // namespace quoravin::services::apigateway::tags
