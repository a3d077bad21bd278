// ZoneOperations: the hosted zones of Route 53 as whole objects: their reads and listings, and
// their creation with the apex sets and name servers, deletion, comment, VPC associations and
// tags. Part of the zones service (`HostedZones`, zones.hpp), whose transactions it runs in;
// safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "services/invocation/registrar_zones.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::services::route53::zones {

class ZoneOperations final : public invocation::RegistrarZones {
  public:
    explicit ZoneOperations(HostedZones& zones) : zones_(zones) {}
    ZoneOperations(const ZoneOperations&) = delete;
    ZoneOperations& operator=(const ZoneOperations&) = delete;

    // --- Reads: copies of the state under the lock, answered once what they saw is durable.
    std::size_t zone_count();
    // The zone with its record sets; NoSuchHostedZone.
    HostedZone zone(const ZoneId& id);
    // NoSuchChange.
    ChangeInfo change(const ChangeId& id);
    // Zones in id order from `marker` (inclusive).
    ZonePage zone_page(const std::optional<ZoneId>& marker, std::size_t size);
    // Zones in (labels, id) order from the start.
    ZonePage zones_by_name(const std::optional<DnsName>& name, const std::optional<ZoneId>& id,
                           std::size_t size) override;

    // --- Changes, one transaction each.
    CreatedZone create_zone(const NewHostedZone& input) override;
    ChangeInfo delete_zone(const ZoneId& id);
    HostedZone update_comment(const ZoneId& id, const std::optional<std::string>& comment);
    ChangeInfo associate_vpc(const ZoneId& id, const Vpc& vpc,
                             const std::optional<std::string>& comment);
    ChangeInfo disassociate_vpc(const ZoneId& id, const Vpc& vpc,
                                const std::optional<std::string>& comment);
    std::vector<Tag> change_tags(const ZoneId& id, const std::vector<Tag>& add,
                                 const std::vector<std::string>& remove);

  private:
    HostedZones& zones_;
};

}  // namespace quoravin::services::route53::zones
