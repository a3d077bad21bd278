/*
 * Tries the header, the source address and the workload session in turn and returns the first
 * region found, together with its origin.
 */
#include "services/partitions/caller.hpp"

#include "models/error.hpp"

namespace quoravin::services::partitions::caller {

CallerRegion::CallerRegion(RegionCatalog regions, sources::SourceMap sources,
                           std::shared_ptr<const invocation::WorkloadRegions> workloads)
    : regions_(std::move(regions)),
      sources_(std::move(sources)),
      workloads_(std::move(workloads)) {}

std::optional<ResolvedRegion> CallerRegion::resolve(
    const std::map<std::string, std::string, std::less<>>& headers,
    const std::optional<models::ip_network::IpNetwork>& peer,
    const std::optional<std::string_view>& access_key) const {
    // A declared region is final: when it is unknown the call fails and doesn't fall back to the
    // address or the session.
    if (const auto declared = headers.find("x-quoravin-source-region"); declared != headers.end()) {
        try {
            return ResolvedRegion{regions_.resolve(declared->second), Origin::Header};
        } catch (const AwsError&) {
            // Replaces the catalogue's own error, so clients can tell a bad source region from a
            // bad target.
            throw AwsError("InvalidSourceRegion",
                           "Unknown source region '" + declared->second + "'", 400);
        }
    }
    if (auto region = sources_.region(peer)) {
        return ResolvedRegion{std::move(*region), Origin::SourceAddress};
    }
    // Needs both a key and a lookup; either may be absent, and the caller then stays unplaced.
    if (access_key && workloads_) {
        if (auto region = workloads_->region(*access_key)) {
            return ResolvedRegion{std::move(*region), Origin::WorkloadSession};
        }
    }
    return std::nullopt;
}

}  // namespace quoravin::services::partitions::caller
