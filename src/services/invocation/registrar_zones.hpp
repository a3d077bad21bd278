// RegistrarZones: what the domain registrar needs of Route 53's hosted zones: the zones of a
// registered name, listed by name, and the creation of the public zone that takes a new
// registration. Implemented by the zones' operations (services/route53/zone_operations.hpp) and
// handed to the registrar at assembly, Route 53 being built first. Safe for concurrent calls.
#pragma once

#include <cstddef>
#include <optional>

#include "models/route53/records.hpp"

namespace quoravin::services::invocation {

class RegistrarZones {
  public:
    virtual ~RegistrarZones() = default;
    // At most `size` zones in (labels, id) order from `name` (and `id`), and the one after them.
    virtual models::route53::ZonePage zones_by_name(
        const std::optional<models::route53::DnsName>& name,
        const std::optional<models::route53::ZoneId>& id, std::size_t size) = 0;
    // CreateHostedZone: the zone made with its apex sets and name servers, and its change.
    virtual models::route53::CreatedZone create_zone(
        const models::route53::NewHostedZone& input) = 0;
};

}  // namespace quoravin::services::invocation
