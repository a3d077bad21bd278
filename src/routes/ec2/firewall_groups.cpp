#include "routes/ec2/firewall.hpp"

namespace quoravin::routes::ec2::firewall {

call::Outcome route_groups(const services::ec2::Ec2& /*ec2*/, std::string_view /*action*/,
                         const call::Call& /*call*/) {
    return std::nullopt;
}

}  // namespace quoravin::routes::ec2::firewall
