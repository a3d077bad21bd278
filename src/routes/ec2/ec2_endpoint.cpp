/*
 * Turns one EC2 query request into one XML reply by offering its action to a fixed table of
 * routers until one returns a body. A router declines with an empty result and refuses by
 * throwing, and the catch clauses turn both kinds of exception into error replies. A local step
 * name moves ahead of the work, so that an unexpected failure can be reported by where it
 * happened.
 */
#include "routes/ec2/ec2_endpoint.hpp"

#include <array>
#include <exception>
#include <utility>

#include "models/error.hpp"
#include "routes/ec2/compute.hpp"
#include "routes/ec2/firewall.hpp"
#include "routes/ec2/meta.hpp"
#include "routes/ec2/network.hpp"
#include "routes/ec2/operations.hpp"

namespace quoravin::routes::ec2 {

namespace {

using Router = call::Outcome (*)(const services::ec2::Ec2& ec2, std::string_view action,
                                 const call::Call& call);

struct NamedRouter {
    std::string_view step;  // names the router in an "InternalFailure"
    Router route;
};

// Asked in this order; the first that owns the action answers, whatever its outcome. The
// asynchronous compute router goes before network, and the compute router between firewall
// and meta.
constexpr std::array routers{
    NamedRouter{"EC2 asynchronous compute router", &compute::route_async},
    NamedRouter{"EC2 network router", &network::route},
    NamedRouter{"EC2 firewall router", &firewall::route},
    NamedRouter{"EC2 compute router", &compute::route},
    NamedRouter{"EC2 meta router", &meta::route},
};

}  // namespace

Ec2Endpoint::Ec2Endpoint(std::shared_ptr<const services::ec2::Ec2> ec2, std::string domain)
    : ec2_(std::move(ec2)), domain_(std::move(domain)) {}

AwsResponse Ec2Endpoint::respond(AwsRequest request) const {
    std::string_view step = "EC2 parameter reading";
    try {
        auto params = call::parameters(request);
        auto action = params.get("Action");
        if (!action) throw AwsError::missing_parameter("Action");
        // The action is read before this line because the parameters are moved into the call here.
        const call::Call call{request.region, std::move(params), domain_};
        for (const auto& router : routers) {
            // Set before the router runs, so that a throw inside the network router is answered as
            // "EC2 network router failed".
            step = router.step;
            if (auto body = router.route(*ec2_, *action, call)) {
                step = "EC2 reply encoding";
                return reply_.success(*action, request.request_id, std::move(*body));
            }
        }
        // Reached only when every router declined; thrown inside the try so that it is encoded
        // like any router's own refusal.
        throw AwsError::unsupported_operation(operations::service, *action);
    } catch (const AwsError& error) {
        return reply_.error(error, request.request_id);
    } catch (const std::exception&) {
        // The exception's own text is dropped and the client sees only the step.
        return reply_.error(AwsError::internal(std::string(step) + " failed"), request.request_id);
    }
}

}  // namespace quoravin::routes::ec2
