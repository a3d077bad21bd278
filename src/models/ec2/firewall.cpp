#include "models/ec2/firewall.hpp"

namespace quoravin::models::ec2::firewall {

bool GroupRule::same_permission(const GroupRule& a, const GroupRule& b) {
    // Peer's equality is the variant's: the same alternative holding equal values.
    return a.egress == b.egress && a.ip_protocol == b.ip_protocol && a.from_port == b.from_port &&
           a.to_port == b.to_port && a.peer == b.peer;
}

}  // namespace quoravin::models::ec2::firewall
