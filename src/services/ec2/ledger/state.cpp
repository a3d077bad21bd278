#include "services/ec2/ledger/state.hpp"

namespace quoravin::services::ec2::ledger {

std::string_view kind_text(Kind kind) {
    switch (kind) {
        case Kind::vpc:
            return "vpc";
        case Kind::subnet:
            return "subnet";
        case Kind::security_group:
            return "security-group";
        case Kind::network_acl:
            return "network-acl";
        case Kind::internet_gateway:
            return "internet-gateway";
        case Kind::route_table:
            return "route-table";
        case Kind::instance:
            return "instance";
        case Kind::key_pair:
            break;
    }
    return "key-pair";
}

}  // namespace quoravin::services::ec2::ledger
