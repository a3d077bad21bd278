/*
 * Decides whether an NFS client may reach a mount target by following names from the saved record
 * into the configuration: the record's subnet, then its security groups, then the client addresses
 * listed for them. A step that finds nothing means refusal and not an error.
 */
#include "services/s3files/admission.hpp"

#include "services/s3files/files.hpp"
#include "services/s3files/input.hpp"

namespace quoravin::services::s3files {

using nlohmann::json;

std::string record_text(const json& record, const char* name) {
    const auto* found = member_of(record, name);
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

bool client_allowed(Files& store, const std::string& id,
                    const models::ip_network::IpNetwork& peer) {
    if (!store.provider()) return false;
    // Stays false through each early return in the callback, so access is granted at one place
    // only, the exact address match.
    bool allowed = false;
    store.look([&](const FilesState& state) {
        const auto* target = state.targets.find(id);
        if (target == nullptr) return;
        const auto& record = **target;
        if (record_text(record, "status") != "available") return;
        const auto subnet = store.provider()->subnets.find(record_text(record, "subnetId"));
        if (subnet == store.provider()->subnets.end()) return;
        const auto* groups = member_of(record, "securityGroups");
        if (groups == nullptr || !groups->is_array()) return;
        const auto& mapping = subnet->second.security_groups;
        for (const auto& group : *groups) {
            if (!group.is_string()) continue;
            const auto clients = mapping.find(group.get<std::string>());
            if (clients == mapping.end()) continue;
            for (const auto& client : clients->second) {
                // A listed text that does not parse as an address is passed over, and the next one
                // is tried.
                const auto address = models::ip_network::address(client);
                if (address && *address == peer) {
                    allowed = true;
                    return;
                }
            }
        }
    });
    return allowed;
}

bool mapped_groups(const json& groups, const models::config::LocalSubnet& subnet) {
    // The empty list is refused here because the loop below would accept it.
    if (!groups.is_array() || groups.empty()) return false;
    for (const auto& group : groups) {
        if (!group.is_string() || !subnet.security_groups.contains(group.get<std::string>()))
            return false;
    }
    return true;
}

}  // namespace quoravin::services::s3files
