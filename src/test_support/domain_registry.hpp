// A domain registry over hosted zones on a store in memory and a change log in a temporary
// directory, with a manual clock and sequential identifiers, for the registry's and its
// endpoint's tests. One per test; not shared between threads.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "models/route53/records.hpp"
#include "services/clock/clock.hpp"
#include "services/domains/registry/registry.hpp"
#include "services/ids/id_source.hpp"
#include "services/route53/zone_operations.hpp"
#include "services/route53/zones.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::test_support {

class DomainRegistryWorld {
  public:
    DomainRegistryWorld() {
        zones->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                     std::make_shared<clients::catalog::ChangeLog>(
                         directory.path(), "route53", "123456789012/route53", nullptr,
                         clients::catalog::ChangeLog::Options{}));
    }
    ~DomainRegistryWorld() { zones->stop(); }

    // The public zones named `name` ("example.org.").
    std::vector<models::route53::HostedZone> public_zones(const std::string& name) const {
        std::vector<models::route53::HostedZone> out;
        const auto dns_name = models::route53::DnsName::parse(name);
        for (const auto& zone : zones->zones().zones_by_name(dns_name, std::nullopt, 100).zones) {
            if (zone.name == dns_name && !zone.is_private) out.push_back(zone);
        }
        return out;
    }
    models::route53::HostedZone make_zone(const std::string& name, const std::string& reference) {
        models::route53::NewHostedZone input;
        input.name = models::route53::DnsName::parse(name);
        input.caller_reference = reference;
        return zones->zones().create_zone(input).zone;
    }

    TempDirectory directory;
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::seconds(1'714'564'800)));
    std::shared_ptr<services::ids::SequentialIds> ids =
        std::make_shared<services::ids::SequentialIds>();
    std::shared_ptr<services::route53::zones::HostedZones> zones =
        std::make_shared<services::route53::zones::HostedZones>(clock, ids, "123456789012/route53");
    std::shared_ptr<services::domains::registry::DomainRegistry> registry =
        std::make_shared<services::domains::registry::DomainRegistry>(
            ids, clock,
            std::shared_ptr<services::invocation::RegistrarZones>(zones, &zones->zones()));
};

}  // namespace quoravin::test_support
