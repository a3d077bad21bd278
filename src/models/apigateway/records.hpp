// The records of one API Gateway REST API: its resource tree with methods, integrations and
// responses, its deployments (each a frozen tree) and its stages. Records are JSON objects as the
// client sent them plus what the service fills. Plain values; an `Api` is guarded by the
// service's API lock, and the trees it shares with its deployments are never changed in place
// while shared.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quoravin::models::apigateway {

// What a resource answers for one HTTP method.
struct Method {
    // "httpMethod", "authorizationType", "apiKeyRequired" and what the client sent.
    nlohmann::json record = nlohmann::json::object();
    // None until PutIntegration.
    std::optional<nlohmann::json> integration;
    // Status code text ("200") to response record, in byte order.
    std::map<std::string, nlohmann::json> method_responses;
    std::map<std::string, nlohmann::json> integration_responses;
};

// One path part of the tree and its methods.
struct Resource {
    // "id", "path", and for every resource but the root "parentId" and "pathPart".
    nlohmann::json record = nlohmann::json::object();
    // HTTP method text ("GET", "ANY") to method, in byte order.
    std::map<std::string, Method> methods;
};

// Resource identifier to resource, in byte order.
using ResourceMap = std::map<std::string, Resource>;

// The resources of a frozen tree by the first segment of their path template, each list in
// identifier order: a literal first segment by its text, and those that begin with a variable.
// Resources whose path is not a text are in neither. Points into the tree it was made from.
struct ResourceIndex {
    std::unordered_map<std::string, std::vector<const Resource*>> literal_first;
    std::vector<const Resource*> variable_first;
};

// A frozen tree: nothing in it changes after creation.
struct Deployment {
    // "id", "createdDate" and "description" when the request had one.
    nlohmann::json record = nlohmann::json::object();
    std::shared_ptr<const ResourceMap> resources = std::make_shared<const ResourceMap>();
    // Of `resources`, made with the deployment; none: requests walk the whole tree.
    std::shared_ptr<const ResourceIndex> index;
    // What the deployment counts against the account's deployment bytes: its record, and its
    // tree when `counts_tree` (one deployment of each tree of an API counts it).
    std::size_t counted_bytes = 0;
    bool counts_tree = false;
};

// One REST API. Copying it shares the resource tree; the copy that edits the tree first gets
// its own (copy on write), so a deployment costs a pointer, not a copy of the tree.
class Api {
  public:
    // The API with the record and a tree holding the root resource {"id": root_id, "path": "/"}.
    Api(nlohmann::json record, const std::string& root_id);

    // The REST API record ("id", "rootResourceId", "name", "tags" …).
    nlohmann::json record;
    // Deployment identifier to deployment, in byte order.
    std::map<std::string, Deployment> deployments;
    // Stage name to stage record, in byte order.
    std::map<std::string, nlohmann::json> stages;
    // The bytes of mapping templates the live tree holds, as the account's templates count it.
    std::size_t template_bytes = 0;
    // The principal that created the API (empty when unknown): what the API holds counts
    // against its share.
    std::string owner;

    // The live tree, to read.
    const ResourceMap& resources() const { return *resources_; }
    // The live tree as it is now, for a deployment to keep: later edits never reach it.
    std::shared_ptr<const ResourceMap> share() const { return resources_; }
    // The live tree, to change in place: copied first when anything else still holds it. A
    // change must check everything before its first edit, so that a refusal changes nothing.
    ResourceMap& edit_resources();

  private:
    std::shared_ptr<ResourceMap> resources_;
};

// (region, REST API identifier) to API, in byte order of both: the service's API state.
using ApiKey = std::pair<std::string, std::string>;
using ApiState = std::map<ApiKey, Api>;

}  // namespace quoravin::models::apigateway
