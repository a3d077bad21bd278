/*
 * Writes Step Functions ARNs by giving aws::arn_of the fixed service name and the start of the
 * resource, then appending names; states_arn tests texts against that same service name.
 */
#include "models/states/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::states {

namespace {
constexpr std::string_view service = "states";
}

std::string state_machine_arn(std::string_view region, std::string_view account,
                              std::string_view name) {
    return aws::arn_of(service, region, account, "stateMachine:").append(name);
}

std::string execution_arn(std::string_view region, std::string_view account,
                          std::string_view machine, std::string_view name) {
    auto out = aws::arn_of(service, region, account, "execution:");
    // Machine "orders" and name "run1" end the ARN with "execution:orders:run1".
    out.append(machine).append(":").append(name);
    return out;
}

std::string integration_arn(std::string_view action) {
    // The empty region and account leave their colons in place.
    return aws::arn_of(service, "", "", action);
}

bool states_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::states
