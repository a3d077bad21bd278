/*
 * Keeps the clusters of a region as records found by name, and works out their task and service
 * counts afresh for each view instead of storing them. A reference, whether a name or an ARN, is
 * first reduced to a name, which is then looked up in the region of the request. Each operation
 * does its lookup, its checks and its change inside a single read or edit of the region's state,
 * so a view agrees with the state it was taken from. Deletion also needs the region's tasks
 * refreshed beforehand, since its checks rely on their recorded statuses.
 */
#include <map>
#include <utility>

#include "models/error.hpp"
#include "services/ecs/catalog/catalog.hpp"
#include "services/ecs/clusters/component.hpp"

namespace quoravin::services::ecs::clusters {

namespace {

namespace status = models::ecs::status;

bool is_arn(std::string_view reference) {
    return reference.size() > 3 && reference.substr(0, 4) == "arn:";
}

// Cluster names follow the rule of task-definition families.
bool valid_cluster_name(std::string_view name) { return catalog::valid_name(name); }

AwsError cluster_not_found() {
    return AwsError("ClusterNotFoundException", "Cluster not found.", 400);
}

// Runs `visit` on each record of the cluster in a map keyed by ARN. The ARNs of a cluster's
// services share the prefix "service/{cluster name}/", so only the cluster's own range of the map
// is walked, not the whole region.
template <class Record, class Visit>
void each_in_cluster(const std::map<std::string, Record>& records, const Cluster& cluster,
                     std::string_view kind, Visit visit) {
    // The service prefix is built from the cluster's own ARN: one ending in ":cluster/web" gives
    // the same start followed by ":service/web/" when `kind` is "service". The closing slash keeps
    // the services of "web2" out. An ARN without ":cluster/" visits nothing.
    const auto head = cluster.cluster_arn.rfind(":cluster/");
    if (head == std::string::npos) {
        return;
    }
    const std::string prefix = cluster.cluster_arn.substr(0, head + 1) + std::string(kind) + "/" +
                               cluster.cluster_name + "/";
    // The map is sorted, so keys with a common prefix lie next to each other and the walk can stop
    // at the first one that differs.
    for (auto it = records.lower_bound(prefix);
         it != records.end() && it->first.starts_with(prefix); ++it) {
        if (it->second.cluster_arn == cluster.cluster_arn) {
            visit(it->second);
        }
    }
}

}  // namespace

std::string cluster_name(std::string_view reference) {
    if (is_arn(reference)) {
        return std::string(models::ecs::last_segment(reference));
    }
    return std::string(reference);
}

ClusterView view(const state::RegionState& region, const Cluster& cluster,
                 std::string status_text) {
    ClusterView result;
    result.cluster = cluster;
    result.status = std::move(status_text);
    const auto& arn = cluster.cluster_arn;
    result.running_tasks_count =
        region.indexes().count_in_cluster(arn, std::string(status::running));
    // Tasks still being provisioned count as pending: two "PROVISIONING" and one "PENDING" give 3.
    // A task in a status other than these two or "RUNNING" appears in neither count.
    result.pending_tasks_count =
        region.indexes().count_in_cluster(arn, std::string(status::provisioning)) +
        region.indexes().count_in_cluster(arn, std::string(status::pending));
    each_in_cluster(region.services(), cluster, "service",
                    [&](const models::ecs::Service&) { ++result.active_services_count; });
    return result;
}

void removable(const state::RegionState& region, const Cluster& cluster) {
    // The first service visited ends the walk by throwing. Services are checked before tasks, so a
    // cluster that has both reports its services.
    each_in_cluster(region.services(), cluster, "service", [](const models::ecs::Service&) {
        throw AwsError("ClusterContainsServicesException",
                       "The Cluster cannot be deleted while Services are active.", 400);
    });
    const auto& arn = cluster.cluster_arn;
    // More tasks than stopped tasks means at least one has not stopped: three tasks with two
    // stopped refuse the deletion, while a cluster without tasks compares 0 with 0 and passes.
    if (region.indexes().tasks_in_cluster(arn).size() >
        region.indexes().count_in_cluster(arn, std::string(status::stopped))) {
        throw AwsError("ClusterContainsTasksException",
                       "The Cluster cannot be deleted while Tasks are active.", 400);
    }
}

Cluster Clusters::cluster(const Region& region, std::string_view reference) const {
    const std::string name = cluster_name(reference);
    auto found =
        state_.state.read(region, [&](const state::RegionState& r) -> std::optional<Cluster> {
            // The pointer leads into the region's state, so the record is copied out before the
            // read ends.
            const Cluster* cluster = r.cluster(name);
            if (cluster == nullptr) {
                return std::nullopt;
            }
            return *cluster;
        });
    if (!found) {
        throw cluster_not_found();
    }
    return std::move(*found);
}

Failure Clusters::missing(const Region& region, std::string_view reference) const {
    Failure failure;
    failure.arn = is_arn(reference)
                      ? std::string(reference)
                      : models::ecs::cluster_arn(region.name(), state_.account, reference);
    return failure;
}

ClusterView Clusters::create_cluster(const Region& region, const std::optional<std::string>& name,
                                     std::vector<Tag> tags) {
    // Only an absent name becomes "default"; an empty string that was given goes on to the name
    // check.
    const std::string chosen = name.value_or("default");
    if (!valid_cluster_name(chosen)) {
        throw AwsError("InvalidParameterException",
                       "Cluster name must be 1-255 letters, numbers, hyphens and underscores.",
                       400);
    }
    Cluster record{chosen, models::ecs::cluster_arn(region.name(), state_.account, chosen),
                   std::move(tags)};
    return state_.state.with(region, [&](state::RegionState& r) {
        // Looking up and inserting in the same edit keeps two simultaneous creations from both
        // adding the name. When the cluster exists, the tags of this request are dropped.
        if (const Cluster* existing = r.cluster(chosen)) {
            return view(r, *existing, std::string(models::ecs::status::active));
        }
        r.put_cluster(record);
        return view(r, record, std::string(models::ecs::status::active));
    });
}

ClusterDescription Clusters::describe_clusters(const Region& region,
                                               const std::vector<std::string>& references) const {
    const std::vector<std::string> named =
        references.empty() ? std::vector<std::string>{"default"} : references;
    // One read covers the whole request, so all the views show the same moment. A reference given
    // twice is answered twice. `missing` can be called in here because it builds its entry without
    // reading the region's state.
    return state_.state.read(region, [&](const state::RegionState& r) {
        ClusterDescription description;
        for (const auto& reference : named) {
            if (const Cluster* found = r.cluster(cluster_name(reference))) {
                description.clusters.push_back(
                    view(r, *found, std::string(models::ecs::status::active)));
            } else {
                description.failures.push_back(missing(region, reference));
            }
        }
        return description;
    });
}

ClusterView Clusters::delete_cluster(const Region& region, std::string_view reference) {
    tasks_.refresh(region);
    const std::string name = cluster_name(reference);
    return state_.state.with(region, [&](state::RegionState& r) {
        const Cluster* found = r.cluster(name);
        if (found == nullptr) {
            throw cluster_not_found();
        }
        // Erasing the cluster ends the life of the record `found` points to, so the answer is
        // built from a copy. `removable` throws before anything is erased, which leaves a refused
        // cluster as it was.
        const Cluster removed = *found;
        removable(r, removed);
        r.erase_cluster(name);
        return view(r, removed, std::string(models::ecs::status::inactive));
    });
}

std::vector<std::string> Clusters::list_clusters(const Region& region) const {
    return state_.state.read(region, [](const state::RegionState& r) {
        std::vector<std::string> arns;
        arns.reserve(r.clusters().size());
        for (const auto& entry : r.clusters()) {
            arns.push_back(entry.second.cluster_arn);
        }
        return arns;
    });
}

}  // namespace quoravin::services::ecs::clusters
