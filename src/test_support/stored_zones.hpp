// Route 53 hosted zones started on a stored document, as the server finds them after a restart:
// public or private zones with their apex sets and the given record sets, in key order, and a
// change log in a directory the caller owns. For tests and fuzz targets that read zones which the
// API would refuse to make (two public zones of one name, negative TTLs, values that are no
// addresses), or still loading them. The result is shared like the server's; stop() it before the
// directory goes.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <future>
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

// The stored document of `zones`.
inline nlohmann::json stored_document(const std::vector<StoredZone>& zones) {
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
    return nlohmann::json{
        {"schema", 1},
        {"state", {{"zones", std::move(stored)}, {"changes", nlohmann::json::object()}}}};
}

inline constexpr const char* stored_name_space = "000000000000/route53";

inline std::shared_ptr<services::route53::zones::HostedZones> unstarted_zones(
    std::weak_ptr<const services::invocation::AliasHealth> alias_health) {
    auto hosted = std::make_shared<services::route53::zones::HostedZones>(
        std::make_shared<services::clock::SystemClock>(),
        std::make_shared<services::ids::RandomIds>(), stored_name_space);
    hosted->with_alias_health(std::move(alias_health));
    return hosted;
}

inline std::shared_ptr<clients::catalog::ChangeLog> zones_log(
    const std::filesystem::path& log_directory) {
    return std::make_shared<clients::catalog::ChangeLog>(log_directory, "route53",
                                                         stored_name_space, nullptr,
                                                         clients::catalog::ChangeLog::Options{});
}

inline std::shared_ptr<services::route53::zones::HostedZones> stored_zones(
    const std::vector<StoredZone>& zones, const std::filesystem::path& log_directory,
    std::weak_ptr<const services::invocation::AliasHealth> alias_health = {}) {
    auto hosted = unstarted_zones(std::move(alias_health));
    hosted->start(std::make_shared<clients::catalog::MemorySnapshotStore>(false,
                                                                          stored_document(zones)),
                  zones_log(log_directory));
    return hosted;
}

// A store whose document reads only once `release` is made ready: a load held by the test.
class HeldSnapshotStore final : public clients::catalog::SnapshotStore {
  public:
    HeldSnapshotStore(nlohmann::json document, std::shared_future<void> release)
        : inner_(false, std::move(document)), release_(std::move(release)) {}
    bool encrypted() const override { return inner_.encrypted(); }
    std::optional<nlohmann::json> load() override {
        release_.wait();
        return inner_.load();
    }
    void save(const nlohmann::json& state) override { inner_.save(state); }

  private:
    clients::catalog::MemorySnapshotStore inner_;
    std::shared_future<void> release_;
};

// The same zones loading in the background (`start_loading`) until `release` is ready.
inline std::shared_ptr<services::route53::zones::HostedZones> loading_zones(
    const std::vector<StoredZone>& zones, const std::filesystem::path& log_directory,
    std::shared_future<void> release,
    std::weak_ptr<const services::invocation::AliasHealth> alias_health = {}) {
    auto hosted = unstarted_zones(std::move(alias_health));
    hosted->start_loading(
        std::make_shared<HeldSnapshotStore>(stored_document(zones), std::move(release)),
        zones_log(log_directory), [](std::exception_ptr) {});
    return hosted;
}

}  // namespace quoravin::test_support
