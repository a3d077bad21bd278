// The EC2 endpoint's replies as the router tests read them: one GET query answered as text, and
// its elements found by name. Test-only; header-only.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "models/query.hpp"
#include "models/region.hpp"
#include "routes/ec2/compute.hpp"
#include "routes/ec2/ec2_endpoint.hpp"

namespace quoravin::test_support::ec2 {

// The status, a blank, and the body without its XML declaration.
inline std::string answer(const routes::ec2::Ec2Endpoint& endpoint, const Region& region,
                          models::query::Pairs query) {
    AwsRequest r;
    r.region = region;
    r.service = ServiceName("ec2");
    r.method = "GET";
    r.path = "/";
    r.query = std::move(query);
    r.request_id = "req-1";
    const auto response = endpoint.respond(std::move(r));
    const std::string body(response.body.view());
    return std::to_string(response.status) + " " + body.substr(body.find("?>") + 2);
}

// The rendered body of whichever compute router owns the action; "unhandled" when neither does.
inline std::string compute_answer(const services::ec2::Ec2& ec2, const Region& region,
                                  models::query::Pairs pairs) {
    const routes::ec2::call::Call call{region, models::query::QueryParams(std::move(pairs))};
    const auto action = *call.get("Action");
    auto body = routes::ec2::compute::route_async(ec2, action, call);
    if (!body) body = routes::ec2::compute::route(ec2, action, call);
    if (!body) return "unhandled";
    std::string out;
    for (const auto& node : *body) out += node.render();
    return out;
}

// The text of the first <name> element of `reply`; empty when there is none.
inline std::string field(const std::string& reply, const std::string& name) {
    const auto start = reply.find("<" + name + ">");
    if (start == std::string::npos) return "";
    const auto from = start + name.size() + 2;
    return reply.substr(from, reply.find("</" + name + ">", from) - from);
}

// How many <name> elements `reply` holds.
inline std::size_t count(const std::string& reply, const std::string& name) {
    std::size_t n = 0;
    for (auto at = reply.find("<" + name + ">"); at != std::string::npos;
         at = reply.find("<" + name + ">", at + 1))
        ++n;
    return n;
}

}  // namespace quoravin::test_support::ec2
