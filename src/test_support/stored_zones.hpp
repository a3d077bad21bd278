// Route 53 hosted zones started on a stored document, as the server finds them after a restart:
// public or private zones with their apex sets and the given record sets, in key order, and a
// change log in a directory the caller owns. For tests and fuzz targets that read zones which the
// API would refuse to make (two public zones of one name, negative TTLs, values that are no
// addresses). The result is shared like the server's; stop() it before the directory goes.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "models/route53/document.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/alias_health.hpp"
#include "services/route53/records.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::test_support {

struct StoredZone {
    std::string name;
    std::vector<models::route53::RecordSet> records;
    bool is_private = false;
};

inline std::shared_ptr<services::route53::zones::HostedZones> stored_zones(
    const std::vector<StoredZone>& zones, const std::filesystem::path& log_directory,
    std::weak_ptr<const services::invocation::AliasHealth> alias_health = {}) {
    using models::route53::DnsName;
    nlohmann::json stored = nlohmann::json::object();
    int n = 0;
    for (const auto& fixture : zones) {
        models::route53::HostedZone zone;
        zone.id = models::route53::ZoneId::parse(fmt::format("Z{:017X}", ++n));
        zone.name = DnsName::parse(fixture.name);
        zone.caller_reference = zone.id.text();
        zone.is_private = fixture.is_private;
        if (fixture.is_private) zone.vpcs.push_back({"us-east-1", "vpc-1"});
        zone.name_servers = services::route53::records::name_servers();
        zone.records = services::route53::records::apex_records(zone.name);
        zone.records.insert(zone.records.end(), fixture.records.begin(), fixture.records.end());
        std::sort(zone.records.begin(), zone.records.end(), [](const auto& a, const auto& b) {
            return services::route53::records::key(a) < services::route53::records::key(b);
        });
        stored[zone.id.text()] = models::route53::to_json(zone);
    }
    const std::string name_space = "000000000000/route53";
    auto hosted = std::make_shared<services::route53::zones::HostedZones>(
        std::make_shared<services::clock::SystemClock>(),
        std::make_shared<services::ids::RandomIds>(), name_space);
    hosted->with_alias_health(std::move(alias_health));
    hosted->start(
        std::make_shared<clients::catalog::MemorySnapshotStore>(
            false,
            nlohmann::json{
                {"schema", 1},
                {"state", {{"zones", std::move(stored)}, {"changes", nlohmann::json::object()}}}}),
        std::make_shared<clients::catalog::ChangeLog>(log_directory, "route53", name_space, nullptr,
                                                      clients::catalog::ChangeLog::Options{}));
    return hosted;
}

}  // namespace quoravin::test_support
