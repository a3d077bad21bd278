/*
 * Answers a firewall action by asking the security-group half first, and the network-ACL half only
 * if that one declines.
 */
#include "routes/ec2/firewall.hpp"

namespace quoravin::routes::ec2::firewall {

call::Outcome route(const services::ec2::Ec2& ec2, std::string_view action, const call::Call& call) {
    if (auto body = route_groups(ec2, action, call)) return body;
    return route_acls(ec2, action, call);
}

}  // namespace quoravin::routes::ec2::firewall
