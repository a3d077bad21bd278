// RecordSets: the record sets of Route 53's hosted zones: their pages and the change batches
// that edit them. Part of the zones service (`HostedZones`, zones.hpp), whose transactions it
// runs in; safe from any thread.
#pragma once

#include <cstddef>

#include "services/route53/zones.hpp"

namespace quoravin::services::route53::zones {

class RecordSets {
  public:
    explicit RecordSets(HostedZones& zones) : zones_(zones) {}
    RecordSets(const RecordSets&) = delete;
    RecordSets& operator=(const RecordSets&) = delete;

    // The zone's sets from `start`, read under the lock and answered once what it saw is
    // durable; NoSuchHostedZone.
    RecordPage records(const ZoneId& id, const RecordStart& start, std::size_t size);
    // Applies a change batch as one transaction recording one change; NoSuchHostedZone, the
    // batch's refusals and the record rules'. Alias targets' health is asked before the lock.
    ChangeInfo change_records(const ZoneId& id, const ChangeBatch& batch);

  private:
    HostedZones& zones_;
};

}  // namespace quoravin::services::route53::zones
