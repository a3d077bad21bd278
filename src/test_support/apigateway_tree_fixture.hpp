// Test fixture: one REST API driven through the service's operations on it, as the dispatcher
// calls them under the API lock, with numbered identifiers and a manual clock. `call` takes a
// path below the API ("resources/{id}/methods/GET") and gives the reply body or throws; `outcome`
// gives the reply as compact JSON or the refusal as "Code: message". Test code only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "routes/apigateway/requests.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::apigateway::fixture {

// The query parameters of a call, in order.
using Query = models::request::Pairs;

// How `outcome` writes the refusal of an unknown route or record.
inline const std::string not_found = "NotFoundException: Invalid resource identifier specified";

class Tree {
  public:
    Tree()
        : clock(std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1000)))),
          service(std::make_shared<ids::SequentialIds>(), clock),
          api(Json{{"id", "api0000001"}, {"name", "demo"}, {"rootResourceId", "root000001"}},
              "root000001") {}

    Json call(std::string_view method, std::string_view path, const Json& body = Json::object(),
              const Query& query = {}) {
        std::vector<std::string> segments = {"restapis", api.record["id"]};
        for (std::size_t start = 0;;) {
            const auto slash = path.find('/', start);
            segments.emplace_back(path.substr(start, slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        return service.on_api(api, routes::apigateway::control_of(models::region::Region(), method,
                                                                  segments, body, query));
    }

    std::string outcome(std::string_view method, std::string_view path,
                        const Json& body = Json::object(), const Query& query = {}) {
        return test_support::outcome_line([&] { return call(method, path, body, query).dump(); });
    }

    // A new child of `parent` with `part`; gives its identifier.
    std::string child(const std::string& parent, const std::string& part) {
        return call("POST", "resources/" + parent, {{"pathPart", part}})["id"];
    }

    // GET on the resource with a MOCK integration: the smallest deployable tree.
    void deployable(const std::string& resource) {
        call("PUT", "resources/" + resource + "/methods/GET", {{"authorizationType", "NONE"}});
        call("PUT", "resources/" + resource + "/methods/GET/integration", {{"type", "MOCK"}});
    }

    // Resource paths by identifier, in identifier order.
    std::map<std::string, std::string> paths() const {
        std::map<std::string, std::string> out;
        for (const auto& [id, resource] : api.resources()) out[id] = resource.record["path"];
        return out;
    }

    const std::string root = "root000001";
    std::shared_ptr<clock::ManualClock> clock;
    ApiGateway service;
    Api api;
};

}  // namespace quoravin::services::apigateway::fixture
