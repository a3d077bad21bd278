// DnsLookups: the answers of Route 53's public zones to the other services in process, from the
// snapshot the last change published, without waiting for the state lock or for durability.
// Part of the zones service (`HostedZones`, zones.hpp); safe from any thread.
#pragma once

#include <optional>
#include <vector>

#include "services/route53/zones.hpp"

namespace quoravin::services::route53::zones {

class DnsLookups {
  public:
    explicit DnsLookups(const HostedZones& zones) : zones_(zones) {}
    DnsLookups(const DnsLookups&) = delete;
    DnsLookups& operator=(const DnsLookups&) = delete;

    // The sets at exactly `name` in the most specific public zone holding it, in key order; none
    // when no public zone does. Of several public zones of that name the oldest answers (by
    // creation time, then id); every public zone of the account is trusted alike.
    std::optional<std::vector<RecordSet>> public_records(const DnsName& name) const;
    // The failover choice among one name's sets.
    std::vector<RecordSet> select_records(std::vector<RecordSet> records) const;

  private:
    const HostedZones& zones_;
};

}  // namespace quoravin::services::route53::zones
