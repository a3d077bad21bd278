/*
 * Hands the ELBv2 components references into the catalog of each region and builds resource ARNs.
 * `read` and `write` take no lock themselves, so the caller must already hold `shared()` or
 * `exclusive()` and keep it while using the reference.
 */
#include "services/elbv2/shared.hpp"

#include <algorithm>

#include "models/elbv2/arns.hpp"

namespace quoravin::services::elbv2 {

Shared::Shared(std::string account_id, ids::IdSourceHandle id_source,
               std::shared_ptr<const clock::Clock> clock_handle,
               std::shared_ptr<const invocation::VpcNetworks> networks, std::uint16_t http)
    : account(std::move(account_id)),
      ids(std::move(id_source)),
      clock(std::move(clock_handle)),
      ec2(std::move(networks)),
      http_port(http) {}

std::optional<std::uint16_t> Shared::tls_port() const {
    if (!certificates) return std::nullopt;
    return tls_listen_port;
}

std::string Shared::arn(const Region& region, std::string_view kind, std::string_view name) const {
    // A new identifier is drawn on each call, so asking twice for one name gives two different
    // ARNs.
    auto unique = ids->uuid();
    std::erase(unique, '-');
    return models::elbv2::resource_arn(region.name(), account, kind, name, unique);
}

const State& Shared::read(const Region& region) const {
    // The callback gives out an address, so the state is not copied.
    return *regions.read(region, [](const State& state) { return &state; });
}

State& Shared::write(const Region& region) {
    return *regions.update(region, [](auto& change) { return &change.state(); });
}

}  // namespace quoravin::services::elbv2
