// The control-plane calls of API Gateway as the request layer decodes them
// (routes/apigateway/requests.hpp): the operation its method and path name, the path's labels,
// and the parts of the query and body that the operation takes. Plain values, made once per call
// and read only after; safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/region.hpp"

namespace quoravin::services::apigateway {

// The operations `ApiGateway::control` runs, by the names of the API's model (and the four
// refusals below a resource's parts that are unknown once those parts are found).
// clang-format off
inline constexpr std::array<std::string_view, 52> control_operations{
    "GetRestApis", "CreateRestApi", "DeleteRestApi", "GetRestApi", "UpdateRestApi",
    "GetTags", "TagResource", "UntagResource",
    "GetDomainNames", "CreateDomainName", "GetDomainName", "UpdateDomainName", "DeleteDomainName",
    "GetBasePathMappings", "CreateBasePathMapping", "GetBasePathMapping", "UpdateBasePathMapping",
    "DeleteBasePathMapping",
    "GetResources", "CreateResource", "GetResource", "UpdateResource", "DeleteResource",
    "PutMethod", "GetMethod", "UpdateMethod", "DeleteMethod",
    "PutMethodResponse", "GetMethodResponse", "UpdateMethodResponse", "DeleteMethodResponse",
    "PutIntegration", "GetIntegration", "UpdateIntegration", "DeleteIntegration",
    "PutIntegrationResponse", "GetIntegrationResponse", "UpdateIntegrationResponse",
    "DeleteIntegrationResponse",
    "UnknownBelowResource", "UnknownBelowMethod", "UnknownMethodResponse",
    "UnknownIntegrationResponse",
    "GetDeployments", "CreateDeployment", "GetDeployment", "DeleteDeployment",
    "GetStages", "CreateStage", "GetStage", "UpdateStage", "DeleteStage",
};
// clang-format on

// One entry of an update's "patchOperations", as sent.
struct PatchOperation {
    // "op" and "path": their texts; nothing when absent or no text.
    std::optional<std::string> op;
    std::optional<std::string> path;
    // "value" as sent, of any type (null included); nothing when absent. A map entry stores it
    // as it stands; a member's value must be a text.
    std::optional<nlohmann::json> value;
};

// An update's "patchOperations", an entry that is no object one of no members; nothing when the
// body holds no list of that name.
using PatchOperations = std::optional<std::vector<PatchOperation>>;

// One page of a listing: the query's first "position" (0 when absent) and first "limit" (500
// when absent), each an unsigned decimal ("+" allowed).
struct PageRequest {
    std::uint64_t position = 0;
    std::uint64_t limit = 500;
    // The refusal of the first of them that is no such decimal, position before limit: 400
    // "Invalid position" or "Invalid limit", raised where the listing reads the page.
    std::optional<AwsError> refusal;
};

// TagResource's "tags".
struct TagMap {
    // The members whose values are texts, by key.
    std::map<std::string, std::string> texts;
    // Whether every value was a text.
    bool all_texts = true;
};

// One control-plane call.
struct Control {
    models::region::Region region;
    // The operation the method and path name (one of `control_operations`).
    std::string_view operation;
    // Whether the operation runs on the REST API of the label "restapi_id", found under the API
    // lock.
    bool on_api = false;
    // The path's labels ("restapi_id", "resource_id", "stage_name" ...), each a decoded segment.
    std::vector<std::pair<std::string, std::string>> labels;
    // The members of the body that the operation's model defines, each as sent (null included),
    // by its model name; the others are dropped, as the cloud drops them. The records the
    // service keeps start from them and answer them back as they stand. A JSON object.
    nlohmann::json members = nlohmann::json::object();
    // An update's patch operations.
    PatchOperations patch_operations;
    // TagResource's tags; nothing when the body has no object "tags".
    std::optional<TagMap> tags;
    // UntagResource's "tagKeys": every one of the query's, in order.
    std::vector<std::string> tag_keys;
    // A listing's page.
    PageRequest page;
    // GetStages' "deploymentId": the query's first.
    std::optional<std::string> deployment_id;
    // The verified ARN of the caller; empty for an unsigned one. A new REST API records it as
    // its owner.
    std::string caller;
};

}  // namespace quoravin::services::apigateway
