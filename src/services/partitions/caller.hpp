// CallerRegion: finds the region a client works from: the region it declares in
// "x-quoravin-source-region", else the region of its source address, else the region of the
// workload session its access key belongs to. Immutable after start; safe to share between
// threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/ip_network.hpp"
#include "models/region.hpp"
#include "services/invocation/workload_regions.hpp"
#include "services/partitions/sources.hpp"

namespace quoravin::services::partitions::caller {

// Where the caller's region was found.
enum class Origin { Header, SourceAddress, WorkloadSession };

struct ResolvedRegion {
    Region region;
    Origin origin;
};

class CallerRegion {
  public:
    // `workloads` may be null: no caller is then placed by its workload session.
    CallerRegion(RegionCatalog regions, sources::SourceMap sources,
                 std::shared_ptr<const invocation::WorkloadRegions> workloads);

    // The first rule that applies; none when no rule does. Throws "InvalidSourceRegion" (400)
    // "Unknown source region '<value>'" when the header names a region that is not configured.
    std::optional<ResolvedRegion> resolve(
        const std::map<std::string, std::string, std::less<>>& headers,
        const std::optional<models::ip_network::IpNetwork>& peer,
        const std::optional<std::string_view>& access_key) const;

  private:
    RegionCatalog regions_;
    sources::SourceMap sources_;
    std::shared_ptr<const invocation::WorkloadRegions> workloads_;
};

}  // namespace quoravin::services::partitions::caller
