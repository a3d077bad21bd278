// Until Lambda groups are served no group holds a function target, so nothing reaches this.
#include "services/elbv2/elbv2.hpp"
#include "services/elbv2/forwarding.hpp"

namespace quoravin::services::elbv2 {

AwsResponse Elbv2::invoke_lambda_target(const Region&, const std::string&, const Target&,
                                        const AwsRequest&) const {
    return forwarding::response(502);
}

}  // namespace quoravin::services::elbv2
