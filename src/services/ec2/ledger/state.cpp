/*
 * Gives each Kind its text by using the enum value as an array index, so the table must follow the
 * enum's order.
 */
#include "services/ec2/ledger/state.hpp"

#include <array>

namespace quoravin::services::ec2::ledger {

std::string_view kind_text(Kind kind) {
    static constexpr std::array<std::string_view, kind_count> texts = {
        "vpc",         "subnet",   "security-group", "network-acl", "internet-gateway",
        "route-table", "instance", "key-pair"};
    return texts[static_cast<std::size_t>(kind)];
}

}  // namespace quoravin::services::ec2::ledger
