// RequestContext: what identifies the request being served (request id, event lineage, region),
// carried into background work so that its events correlate with the request. A plain value.
#pragma once

#include <string>
#include <vector>

namespace quoravin::models::observability {

struct RequestContext {
    std::string request_id;
    std::vector<std::string> lineage;
    std::string region;

    bool operator==(const RequestContext&) const = default;
};

}  // namespace quoravin::models::observability
