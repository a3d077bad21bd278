#include "routes/gateway/health.hpp"

namespace quoravin::routes::gateway {

AwsResponse health() {
    // One immutable buffer shared by every reply: the route is polled often.
    static const Body body(std::string(R"({"status":"ok"})"));
    return AwsResponse(200, "application/json", body);
}

}  // namespace quoravin::routes::gateway
