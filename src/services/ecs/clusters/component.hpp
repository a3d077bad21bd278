// Clusters: the clusters of ECS: their names and ARNs, creation, description, deletion and
// listing, and the counts a cluster's view carries over the region's tasks and services.
// A component of the ECS service, which owns it (one per service, never copied); safe to use from
// any thread: its state is the ECS state's, reached through its edits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"
#include "services/ecs/faces.hpp"
#include "services/ecs/shared.hpp"
#include "services/ecs/state/state.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::ecs::clusters {

using models::ecs::Cluster;
using models::ecs::ClusterView;
using models::ecs::Failure;
using models::region::Region;
using models::tag::Tag;

// The cluster name a reference gives: the text after the last "/" of a reference longer than
// three bytes that begins with "arn:" (the whole reference when it has no "/"); any other
// reference is the name itself.
std::string cluster_name(std::string_view reference);

// The view of `cluster` with its counts over the region's tasks and active services.
ClusterView view(const state::RegionState& region, const Cluster& cluster, std::string status);

// Throws "ClusterContainsServicesException" while an active service of the cluster exists, then
// "ClusterContainsTasksException" while one of its tasks is not "STOPPED".
void removable(const state::RegionState& region, const Cluster& cluster);

struct ClusterDescription {
    std::vector<ClusterView> clusters;
    std::vector<Failure> failures;
};

class Clusters final : public ClusterLookup, engine::Component<Shared> {
  public:
    // `tasks` refreshes a region's tasks before a deletion.
    Clusters(Shared& shared, TaskRefresh& tasks) : Component(shared), tasks_(tasks) {}

    // ClusterLookup (faces.hpp).
    Cluster cluster(const Region& region, std::string_view reference) const override;
    // The failure entry of a reference that names no cluster.
    Failure missing(const Region& region, std::string_view reference) const;
    // Creates the cluster (name "default" when none is given) or returns the existing one
    // unchanged. Throws "InvalidParameterException" for a bad name.
    ClusterView create_cluster(const Region& region, const std::optional<std::string>& name,
                               std::vector<Tag> tags);
    // One view per found reference and one failure per missing one, in request order; no
    // references describe "default".
    ClusterDescription describe_clusters(const Region& region,
                                         const std::vector<std::string>& references) const;
    // Refreshes the region's tasks, then removes the cluster with its (stopped) tasks and its
    // deleted services; answers its view "INACTIVE". Throws "ClusterNotFoundException",
    // "ClusterContainsServicesException", "ClusterContainsTasksException".
    ClusterView delete_cluster(const Region& region, std::string_view reference);
    // The ARNs of the region's clusters, by name in byte order.
    std::vector<std::string> list_clusters(const Region& region) const;

  private:
    TaskRefresh& tasks_;
};

}  // namespace quoravin::services::ecs::clusters
